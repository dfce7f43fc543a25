#include "ArborFoundation/System/ZDebugTextOutput.h"

#include <new>
#include <string>

#include "ArborFoundation/Core/ZDebug.h"
#include "ArborFoundation/Text/ZUnicode.h"

Z_DEFINE_CLASS_NAME(ZDebugTextOutput);

namespace {
// Appends the units as UTF-8; an unpaired surrogate becomes U+FFFD so the rest
// of the line still shows.
void appendUTF8(std::string& out, const ZChar* units, uint64_t count) {
    uint64_t i = 0;
    while (i < count) {
        // One code point at a time: a surrogate pair, or a single unit.
        const bool isHighSurrogate = units[i] >= 0xD800 && units[i] <= 0xDBFF;
        const uint64_t n = isHighSurrogate && i + 1 < count ? 2 : 1;
        char bytes[6];
        uint64_t written = 0;
        if (ZUTF16ToUTF8(bytes, units + i, n, nullptr, &written, /*isUTF8=*/true)) {
            out.append(bytes, static_cast<size_t>(written));
            i += n;
        } else {
            out.append("\xEF\xBF\xBD");
            i += 1;
        }
    }
}
}  // namespace

ZDebugTextOutput::ZDebugTextOutput() : m_pending(ZMutableString::string()) {}

ZDebugTextOutput::~ZDebugTextOutput() = default;

ZRef<MTextOutput> ZDebugTextOutput::shared() {
    // Made once (thread-safe static initialisation) and never released, so
    // writes made while other statics are destroyed at exit still find it.
    static ZDebugTextOutput* const s_shared = [] {
        ZDebugTextOutput* output = new ZDebugTextOutput();
        output->retain();
        return output;
    }();
    return ZRef<MTextOutput>(s_shared);
}

ZRef<ZDebugTextOutput> ZDebugTextOutput::create() {
    return ZRef<ZDebugTextOutput>(new ZDebugTextOutput());
}

void* ZDebugTextOutput::conformsTo(ZClassName name) {
    if (name == kClassName)
        return static_cast<ZDebugTextOutput*>(this);
    if (name == MTextOutput::kClassName)
        return static_cast<MTextOutput*>(this);
    return ZObject::conformsTo(name);
}

ZResult ZDebugTextOutput::writeCString(const char* cString, ZStringEncoding encoding) {
    if (!cString)
        return kZOK;
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (!m_pending)
        return kZOK;
    m_pending->appendCString(cString, encoding == kZStringEncodingUTF16 ? encoding : kZStringEncodingUTF8);
    emitCompleteLinesLocked();
    return kZOK;
}

ZResult ZDebugTextOutput::writeCharacters(const ZChar* units, uint64_t count) {
    if (!units || count == 0)
        return kZOK;
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (!m_pending)
        return kZOK;
    m_pending->appendCharacters(units, count);
    emitCompleteLinesLocked();
    return kZOK;
}

void ZDebugTextOutput::emitCompleteLinesLocked() {
    const ZChar* units = m_pending->characters();
    uint64_t end = m_pending->length();
    while (end > 0 && units[end - 1] != u'\n')
        --end;
    if (end == 0)
        return;
    // Take the complete lines out of the buffer before writing them, so a
    // writer that writes here again only ever sees a consistent buffer.
    std::string lines;
    appendUTF8(lines, units, end);
    m_pending->deleteCharactersInRange(ZMakeRange(0, end));
    size_t start = 0;
    while (start < lines.size()) {
        const size_t lineFeed = lines.find('\n', start);
        ZDebugWrite(lines.data() + start, lineFeed + 1 - start);
        start = lineFeed + 1;
    }
}
