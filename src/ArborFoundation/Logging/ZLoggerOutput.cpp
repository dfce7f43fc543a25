#include "ArborFoundation/Logging/ZLoggerOutput.h"

#include <unistd.h>

#include <cstring>
#include <new>
#include <vector>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Crash/ZCrashLogLines.h"
#include "ArborFoundation/Logging/ZLogFileOutputStream.h"
#include "ArborFoundation/Streams/ZOutputStream.h"
#include "ArborFoundation/System/ZDebugTextOutput.h"
#include "ArborFoundation/Text/ZFormatEngine.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Text/ZTextToStream.h"

Z_DEFINE_CLASS_NAME(ZLoggerOutput);
Z_DEFINE_CLASS_NAME(ZLoggerOutputStream);
Z_DEFINE_CLASS_NAME(ZLoggerOutputStdErr);
Z_DEFINE_CLASS_NAME(ZLoggerOutputStdOut);
Z_DEFINE_CLASS_NAME(ZLoggerOutputDebug);
Z_DEFINE_CLASS_NAME(ZLoggerOutputMemory);

namespace {
constexpr ZLogLineFields kStreamFields{.showsTime = true, .showsObject = true};
constexpr ZLogLineFields kAllFields{true, true, true, true, true};
}  // namespace

// ZLoggerOutput

ZLoggerOutput::ZLoggerOutput(int32_t level, const ZLogLineFields& fields) : m_level(level), m_fields(0) {
    setFields(fields);
}

ZLoggerOutput::~ZLoggerOutput() = default;

void* ZLoggerOutput::conformsTo(ZClassName name) { return ZConformsToChain<ZLoggerOutput, ZObject>(this, name); }

ZLogLineFields ZLoggerOutput::fields() const {
    uint8_t bits = m_fields.load(std::memory_order_relaxed);
    return ZLogLineFields{(bits & kTime) != 0, (bits & kDate) != 0, (bits & kThreadId) != 0, (bits & kTag) != 0,
                          (bits & kObject) != 0};
}

void ZLoggerOutput::setFields(const ZLogLineFields& fields) {
    uint8_t bits = (fields.showsTime ? kTime : 0) | (fields.showsDate ? kDate : 0) |
                   (fields.showsThreadId ? kThreadId : 0) | (fields.showsTag ? kTag : 0) |
                   (fields.showsObject ? kObject : 0);
    m_fields.store(bits, std::memory_order_relaxed);
}

void ZLoggerOutput::setField(Field field, bool isShown) {
    if (isShown)
        m_fields.fetch_or(field, std::memory_order_relaxed);
    else
        m_fields.fetch_and(static_cast<uint8_t>(~field), std::memory_order_relaxed);
}

// ZLoggerOutputStream

ZLoggerOutputStream::ZLoggerOutputStream(int32_t level, const ZLogLineFields& fields, ZRef<MTextOutput> text)
    : ZLoggerOutput(level, fields), m_text(std::move(text)) {}

ZLoggerOutputStream::~ZLoggerOutputStream() = default;

ZRef<MTextOutput> ZLoggerOutputStream::textOutputWithStream(ZRef<ZOutputStream> stream) {
    if (!stream)
        return nullptr;
    return ZRef<MTextOutput>(ZTextToStream::create(std::move(stream)));
}

ZRef<ZLoggerOutputStream> ZLoggerOutputStream::outputWithStream(int32_t level, ZRef<ZOutputStream> stream) {
    ZRef<MTextOutput> text = textOutputWithStream(std::move(stream));
    if (!text)
        return nullptr;
    return ZRef<ZLoggerOutputStream>(new ZLoggerOutputStream(level, kStreamFields, std::move(text)));
}

ZRef<ZLoggerOutputStream> ZLoggerOutputStream::outputWithFile(int32_t level, const ZString* path) {
    const char* utf8 = path ? path->UTF8String() : nullptr;
    ZRef<ZLogFileOutputStream> file;
    if (!utf8 || ZLogFileOutputStream::openForAppending(utf8, /*truncate=*/false, file).failed())
        return nullptr;
    return outputWithStream(level, std::move(file));
}

void* ZLoggerOutputStream::conformsTo(ZClassName name) {
    return ZConformsToChain<ZLoggerOutputStream, ZLoggerOutput>(this, name);
}

void ZLoggerOutputStream::writeEntry(const ZLogEntry& entry) {
    if (!admits(entry.level) || !m_text)
        return;
    ZFormatBufferSink line;
    entry.format(line, fields());
    line.writeCharacter(u'\n');
    // Results are not reported: a failing output never stops logging.
    (void)m_text->writeCharacters(line.units(), line.length());
}

// Standard error, standard output, debug output

ZLoggerOutputStdErr::~ZLoggerOutputStdErr() = default;

ZRef<ZLoggerOutputStdErr> ZLoggerOutputStdErr::create(int32_t level) {
    ZRef<MTextOutput> text = textOutputWithStream(ZLogFileOutputStream::streamWithDescriptor(STDERR_FILENO));
    if (!text)
        return nullptr;
    return ZRef<ZLoggerOutputStdErr>(new ZLoggerOutputStdErr(level, kStreamFields, std::move(text)));
}

void* ZLoggerOutputStdErr::conformsTo(ZClassName name) {
    return ZConformsToChain<ZLoggerOutputStdErr, ZLoggerOutputStream>(this, name);
}

ZLoggerOutputStdOut::~ZLoggerOutputStdOut() = default;

ZRef<ZLoggerOutputStdOut> ZLoggerOutputStdOut::create(int32_t level) {
    ZRef<MTextOutput> text = textOutputWithStream(ZLogFileOutputStream::streamWithDescriptor(STDOUT_FILENO));
    if (!text)
        return nullptr;
    return ZRef<ZLoggerOutputStdOut>(new ZLoggerOutputStdOut(level, kStreamFields, std::move(text)));
}

void* ZLoggerOutputStdOut::conformsTo(ZClassName name) {
    return ZConformsToChain<ZLoggerOutputStdOut, ZLoggerOutputStream>(this, name);
}

ZLoggerOutputDebug::~ZLoggerOutputDebug() = default;

ZRef<ZLoggerOutputDebug> ZLoggerOutputDebug::create(int32_t level, bool showsThreadId, bool showsTag) {
    ZRef<MTextOutput> text = ZDebugTextOutput::shared();
    if (!text)
        return nullptr;
    ZLogLineFields fields = kStreamFields;
    fields.showsThreadId = showsThreadId;
    fields.showsTag = showsTag;
    return ZRef<ZLoggerOutputDebug>(new ZLoggerOutputDebug(level, fields, std::move(text)));
}

void* ZLoggerOutputDebug::conformsTo(ZClassName name) {
    return ZConformsToChain<ZLoggerOutputDebug, ZLoggerOutputStream>(this, name);
}

// ZLoggerOutputMemory

ZLoggerOutputMemory::ZLoggerOutputMemory(uint64_t capacity) : ZLoggerOutput(3, kAllFields), m_capacity(capacity) {}

ZLoggerOutputMemory::~ZLoggerOutputMemory() = default;

ZRef<ZLoggerOutputMemory> ZLoggerOutputMemory::create(uint64_t capacity) {
    return ZRef<ZLoggerOutputMemory>(new ZLoggerOutputMemory(capacity));
}

void* ZLoggerOutputMemory::conformsTo(ZClassName name) {
    return ZConformsToChain<ZLoggerOutputMemory, ZLoggerOutput>(this, name);
}

void ZLoggerOutputMemory::writeEntry(const ZLogEntry& entry) {
    ZFormatBufferSink line;
    entry.format(line, fields());
    ZRef<ZString> text = ZString::stringWithCharacters(line.units(), line.length());
    if (!text)
        return;
    std::lock_guard<std::mutex> guard(m_linesLock);
    if (m_feedsCrashLog.load(std::memory_order_relaxed)) {
        if (const char* utf8 = text->UTF8String())
            ZCrashLogLines::appendLine(utf8, strlen(utf8));
    }
    m_lines.push_back(std::move(text));
    while (m_lines.size() > m_capacity)
        m_lines.pop_front();
}

ZRef<ZArray> ZLoggerOutputMemory::lines() {
    std::vector<ZRef<ZObject>> copy;
    {
        std::lock_guard<std::mutex> guard(m_linesLock);
        copy.assign(m_lines.begin(), m_lines.end());
    }
    return ZArray::arrayWithVector(copy);
}
