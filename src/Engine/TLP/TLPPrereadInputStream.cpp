#include "Engine/TLP/TLPPrereadInputStream.h"

#include <algorithm>
#include <cstring>

Z_DEFINE_CLASS_NAME(TLPPrereadInputStream);

ZRef<TLPPrereadInputStream> TLPPrereadInputStream::create(std::vector<uint8_t> saved, ZInputStream* stream) {
    if (!stream)
        return nullptr;
    return ZRef<TLPPrereadInputStream>(new TLPPrereadInputStream(std::move(saved), stream));
}

TLPPrereadInputStream::TLPPrereadInputStream(std::vector<uint8_t> saved, ZInputStream* stream)
    : m_stream(stream), m_saved(std::move(saved)) {}

TLPPrereadInputStream::~TLPPrereadInputStream() = default;

void* TLPPrereadInputStream::conformsTo(ZClassName name) {
    return ZConformsToChain<TLPPrereadInputStream, ZInputStream>(this, name);
}

ZResult TLPPrereadInputStream::waitForData(double seconds) {
    {
        std::lock_guard<std::mutex> guard(m_savedLock);
        if (m_savedOffset < m_saved.size())
            return kZOK;
    }
    return m_stream->waitForData(seconds);
}

ZResult TLPPrereadInputStream::read(void* buffer, uint64_t length, uint64_t& bytesRead) {
    {
        std::lock_guard<std::mutex> guard(m_savedLock);
        if (m_savedOffset < m_saved.size()) {
            bytesRead = std::min<uint64_t>(length, m_saved.size() - m_savedOffset);
            std::memcpy(buffer, m_saved.data() + m_savedOffset, bytesRead);
            m_savedOffset += bytesRead;
            if (m_savedOffset == m_saved.size()) {
                m_saved.clear();
                m_saved.shrink_to_fit();
                m_savedOffset = 0;
            }
            return kZOK;
        }
    }
    return m_stream->read(buffer, length, bytesRead);
}

ZRef<MRunLoopSource> TLPPrereadInputStream::socketInfo() {
    return m_stream->socketInfo();
}

void TLPPrereadInputStream::cancel() {
    ZInputStream::cancel();
    m_stream->cancel();
}
