// The logger's outputs. Each has a maximum level and its own choice of line
// fields (ZLogLineFields) and turns every entry it admits into one line:
//
//   ZLoggerOutputStream   an output stream, through a ZTextToStream; each line
//                         ends with a line feed
//     ZLoggerOutputStdErr   standard error
//     ZLoggerOutputStdOut   standard output
//     ZLoggerOutputDebug    the debug text output (standard error, or the
//                           writer tests install with ZDebugSetWriter)
//   ZLoggerOutputMemory   the most recent lines, kept as strings
//
// An output admits the entries whose level is at most its maximum level (0
// admits none of the levels 1 to 3); the memory output keeps every entry.
//
// Threads: the logger calls writeEntry under its own lock, one entry at a
// time. The level and the switches may be changed from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Logging/ZLogEntry.h"

class MTextOutput;
class ZArray;
class ZOutputStream;
class ZString;

class ZLoggerOutput : public ZObject {
    Z_DECLARE_CLASS();

public:
    void* conformsTo(ZClassName name) override;

    // Writes the entry's line when the output admits it.
    virtual void writeEntry(const ZLogEntry& entry) = 0;

    int32_t level() const { return m_level.load(std::memory_order_relaxed); }
    void setLevel(int32_t level) { m_level.store(level, std::memory_order_relaxed); }
    bool admits(int32_t level) const { return level <= this->level(); }

    ZLogLineFields fields() const;
    void setFields(const ZLogLineFields& fields);
    void setShowsTime(bool isShown) { setField(kTime, isShown); }
    void setShowsDate(bool isShown) { setField(kDate, isShown); }
    void setShowsThreadId(bool isShown) { setField(kThreadId, isShown); }
    void setShowsTag(bool isShown) { setField(kTag, isShown); }
    void setShowsObject(bool isShown) { setField(kObject, isShown); }

protected:
    ZLoggerOutput(int32_t level, const ZLogLineFields& fields);
    ~ZLoggerOutput() override;

private:
    enum Field : uint8_t { kTime = 1, kDate = 2, kThreadId = 4, kTag = 8, kObject = 16 };
    void setField(Field field, bool isShown);

    std::atomic<int32_t> m_level;  // the highest level written
    std::atomic<uint8_t> m_fields; // Field bits of the switches that are on
};

class ZLoggerOutputStream : public ZLoggerOutput {
    Z_DECLARE_CLASS();

public:
    // An output writing to the stream, with the time and the object shown.
    // Null for a null stream (or when memory is short).
    static ZRef<ZLoggerOutputStream> outputWithStream(int32_t level, ZRef<ZOutputStream> stream);
    // The same on the file at the path, opened for appending and created when
    // missing; null when it cannot be opened.
    static ZRef<ZLoggerOutputStream> outputWithFile(int32_t level, const ZString* path);

    void* conformsTo(ZClassName name) override;

    // The line and a line feed, in one write of the text output.
    void writeEntry(const ZLogEntry& entry) override;

protected:
    ZLoggerOutputStream(int32_t level, const ZLogLineFields& fields, ZRef<MTextOutput> text);
    ~ZLoggerOutputStream() override;

    // Makes the text output on the stream; null when memory is short.
    static ZRef<MTextOutput> textOutputWithStream(ZRef<ZOutputStream> stream);

private:
    ZRef<MTextOutput> m_text;  // where the lines go; set once at creation
};

class ZLoggerOutputStdErr : public ZLoggerOutputStream {
    Z_DECLARE_CLASS();

public:
    // Shows the time and the object, like any stream output.
    static ZRef<ZLoggerOutputStdErr> create(int32_t level);
    void* conformsTo(ZClassName name) override;

protected:
    using ZLoggerOutputStream::ZLoggerOutputStream;
    ~ZLoggerOutputStdErr() override;
};

class ZLoggerOutputStdOut : public ZLoggerOutputStream {
    Z_DECLARE_CLASS();

public:
    // Shows the time and the object, like any stream output.
    static ZRef<ZLoggerOutputStdOut> create(int32_t level);
    void* conformsTo(ZClassName name) override;

protected:
    using ZLoggerOutputStream::ZLoggerOutputStream;
    ~ZLoggerOutputStdOut() override;
};

class ZLoggerOutputDebug : public ZLoggerOutputStream {
    Z_DECLARE_CLASS();

public:
    // Shows the time and the object, and the thread id and the tag as asked.
    static ZRef<ZLoggerOutputDebug> create(int32_t level, bool showsThreadId, bool showsTag);
    void* conformsTo(ZClassName name) override;

protected:
    using ZLoggerOutputStream::ZLoggerOutputStream;
    ~ZLoggerOutputDebug() override;
};

class ZLoggerOutputMemory : public ZLoggerOutput {
    Z_DECLARE_CLASS();

public:
    // Keeps the last capacity lines (level 3, every field shown; the level is
    // not looked at: every entry is kept).
    static ZRef<ZLoggerOutputMemory> create(uint64_t capacity);

    void* conformsTo(ZClassName name) override;

    // Appends the line (without a line feed) and drops the oldest lines
    // beyond the capacity.
    void writeEntry(const ZLogEntry& entry) override;

    uint64_t capacity() const { return m_capacity; }
    // Whether each line also goes to ZCrashLogLines (the shared logger's
    // memory output does, so that a crash report can carry its lines).
    void setFeedsCrashLog(bool isFed) { m_feedsCrashLog.store(isFed, std::memory_order_relaxed); }
    // A new array of the lines kept, oldest first; later entries do not
    // change it. Null when memory is short.
    ZRef<ZArray> lines();

protected:
    ZLoggerOutputMemory(uint64_t capacity);
    ~ZLoggerOutputMemory() override;

private:
    const uint64_t m_capacity;
    std::atomic<bool> m_feedsCrashLog{false};
    std::mutex m_linesLock;               // guards m_lines
    std::deque<ZRef<ZString>> m_lines;    // oldest first, at most m_capacity
};
