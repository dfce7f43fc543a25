#include "ArborModules/ZUDP/ZUDPCC.h"

#include <algorithm>
#include <new>

Z_DEFINE_CLASS_NAME(MZUDPCC);
Z_DEFINE_CLASS_NAME(ZUDPCC);

ZRef<ZUDPCC> ZUDPCC::create() { return ZRef<ZUDPCC>(new ZUDPCC); }

void* ZUDPCC::conformsTo(ZClassName name) {
    if (name == kClassName)
        return static_cast<ZUDPCC*>(this);
    if (name == MZUDPCC::kClassName)
        return static_cast<MZUDPCC*>(this);
    return ZObject::conformsTo(name);
}

void ZUDPCC::init(int64_t peerReceiveSpace, int64_t datagramSize) {
    m_datagramSize = datagramSize;
    m_window = 4 * mss();
    m_threshold = peerReceiveSpace / 2;
    m_acknowledgedBytes = 0;
}

void ZUDPCC::setThresholdFromWindow(int64_t bytes) { m_threshold = bytes / 2; }

void ZUDPCC::resetWindow() { m_window = 4 * mss(); }

void ZUDPCC::onAck(int64_t acknowledged, int64_t inFlight, double smoothedRTT, double now) {
    if (m_threshold < m_window) {
        // Congestion avoidance: one MSS per window's worth of acknowledged
        // bytes, and only while the sender filled the window.
        m_acknowledgedBytes += acknowledged;
        if (m_acknowledgedBytes < m_window || acknowledged + inFlight < m_window)
            return;
        m_acknowledgedBytes -= m_window;
        m_window += mss();
    } else if (acknowledged + inFlight >= m_window) {
        // Slow start.
        m_window += acknowledged;
    }
}

void ZUDPCC::onLoss(int64_t lostCount) {
    int64_t cut = lostCount > 20 ? m_window / 4 : m_window / 2;
    m_window = std::max(cut, 4 * mss());
    m_threshold = m_window;
    m_acknowledgedBytes = 0;
}

int64_t ZUDPCC::window() { return m_window; }

int64_t ZUDPCC::slowStartThreshold() { return m_threshold; }

void ZUDPCC::resetAckCounter() { m_acknowledgedBytes = 0; }
