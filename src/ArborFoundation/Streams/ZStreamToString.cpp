#include "ArborFoundation/Streams/ZStreamToString.h"

#include <new>

#include "ArborFoundation/Streams/ZInputStream.h"
#include "ArborFoundation/Text/ZUnicode.h"

Z_DEFINE_CLASS_NAME(ZStreamToString);

namespace {

// The longest sequence a lead byte can announce.
constexpr int kMaxSequenceLength = 6;

}  // namespace

ZStreamToString::ZStreamToString() : m_pendingBytes(kZByteVectorPowerOfTwo) {}

ZStreamToString::~ZStreamToString() = default;

ZRef<ZStreamToString> ZStreamToString::create() { return ZRef<ZStreamToString>(new ZStreamToString); }

void* ZStreamToString::conformsTo(ZClassName name) {
    return ZConformsToChain<ZStreamToString, ZObject, MTextInput>(this, name);
}

ZResult ZStreamToString::setStream(ZInputStream* stream) {
    m_stream.reset(stream);
    return kZOK;
}

ZResult ZStreamToString::fillSequence() {
    if (!m_stream)
        return kZErrFail;
    if (m_pendingBytes.length() == 0) {
        ZResult grown = m_pendingBytes.resize(1);
        if (grown.failed())
            return grown;
        uint64_t got = 0;
        ZResult result = m_stream->readFully(m_pendingBytes.bytes(), 1, &got);
        if (result.failed() || got != 1) {
            (void)m_pendingBytes.resize(0);  // shrinking cannot fail
            return ZCheckResult(result.failed() ? result : ZResult(kZErrFail));
        }
    }
    const int sequenceLength = ZUTF8SequenceLength(m_pendingBytes.bytes()[0]);
    if (sequenceLength < 1 || sequenceLength > kMaxSequenceLength) {
        (void)m_pendingBytes.resize(0);  // drop the byte, or every later read would fail on it
        return kZErrFail;
    }
    const size_t have = m_pendingBytes.length();
    const size_t wanted = static_cast<size_t>(sequenceLength);
    if (have < wanted) {
        ZResult grown = m_pendingBytes.resize(wanted);
        if (grown.failed())
            return grown;
        uint64_t got = 0;
        ZResult result = m_stream->readFully(m_pendingBytes.bytes() + have, wanted - have, &got);
        // Only the bytes that arrived are pending, so a later read completes
        // the sequence instead of decoding what was never read.
        if (got > wanted - have)
            got = 0;
        // Shrinking within the size set above cannot fail.
        (void)m_pendingBytes.resize(have + static_cast<size_t>(got));
        if (result.failed())
            return ZCheckResult(result);
        if (m_pendingBytes.length() != wanted)
            return kZErrFail;
    }
    return kZOK;
}

ZResult ZStreamToString::readCharacter(ZChar& unit) {
    if (m_hasPendingUnit) {
        m_hasPendingUnit = false;
        unit = m_pendingUnit;
        return kZOK;
    }
    ZResult filled = fillSequence();
    if (filled.failed())
        return filled;
    ZChar units[kMaxSequenceLength];
    uint64_t count = 0;
    const bool converted = ZUTF8ToUTF16(units, reinterpret_cast<const char*>(m_pendingBytes.bytes()),
                                        m_pendingBytes.length(), &count);
    (void)m_pendingBytes.resize(0);  // shrinking cannot fail
    if (!converted || count == 0 || count > 2)
        return kZErrFail;
    if (count == 2) {
        m_pendingUnit = units[1];
        m_hasPendingUnit = true;
    }
    unit = units[0];
    return kZOK;
}

ZResult ZStreamToString::readCodePoint(uint32_t& codePoint) {
    ZResult filled = fillSequence();
    if (filled.failed())
        return filled;
    uint32_t codePoints[kMaxSequenceLength];
    uint64_t count = 0;
    const bool converted = ZUTF8ToUTF32(codePoints, reinterpret_cast<const char*>(m_pendingBytes.bytes()),
                                        m_pendingBytes.length(), &count);
    (void)m_pendingBytes.resize(0);  // shrinking cannot fail
    if (!converted || count != 1)
        return kZErrFail;
    codePoint = codePoints[0];
    return kZOK;
}
