#include "Engine/TLP/Video/TLPVideoPacing.h"

#include <algorithm>

void TLPVideoPacing::checkWindow() {
    if (m_mayTakeFrame)
        return;
    // The check runs before the new frame is sent, so up to window + 2
    // frames can be unacknowledged at once.
    if (kWindow > 0 && static_cast<int64_t>(m_inFlight.size()) > kWindow)
        ++m_blockedCount;
    else
        m_mayTakeFrame = true;
}

void TLPVideoPacing::frameSent(const InFlight& frame) { m_inFlight.push_back(frame); }

bool TLPVideoPacing::acknowledge(InFlight& out) {
    if (m_inFlight.empty())
        return false;
    out = m_inFlight.front();
    m_inFlight.pop_front();
    return true;
}

TLPVideoPacing::Change TLPVideoPacing::adapt(Control control, int64_t now) {
    Change change;
    // Subtracting keeps the comparison right whatever the clock's origin.
    const bool isIntervalOver = now - m_lastAdaptation > kAdaptationInterval;
    if (control == Control::kQuality) {
        if (!isIntervalOver)
            return change;
        if (m_blockedCount > kBlockedLimit && m_quality >= kMinQuality + kQualityDown) {
            m_quality -= kQualityDown;
            change.isQualityChanged = true;
        } else if (m_blockedCount == 0 && m_quality < 1.0) {
            m_quality += kQualityUp;
            change.isQualityChanged = true;
        }
        m_blockedCount = 0;
        m_lastAdaptation = now;
        return change;
    }
    if (control != Control::kRate)
        return change;
    int64_t candidate = m_bitrate;
    if (isIntervalOver) {
        if (m_blockedCount > kBlockedLimit)
            candidate = static_cast<int64_t>(static_cast<double>(m_bitrate) * kBitrateBackoff);
        else
            candidate = m_bitrate + kBitrateStep;
        m_blockedCount = 0;
        m_lastAdaptation = now;
    }
    candidate = std::clamp(candidate, kMinBitrate, kMaxBitrate);
    if (candidate != m_bitrate) {
        m_bitrate = candidate;
        change.isBitrateChanged = true;
    }
    return change;
}
