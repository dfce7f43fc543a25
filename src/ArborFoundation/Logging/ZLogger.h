// ZLogger: the process's logger. It takes entries from every thread, turns
// each into one line per output and hands it to its outputs in the order they
// were installed; each output decides by its own level what it writes.
//
// The shared logger starts with a debug output at level 3 showing the thread
// id and the tag, then (where the program asks for it, see
// setStdErrOutputByDefault) a standard-error output at level 3 showing the
// same, then a memory output of the last kDefaultMemoryCapacity lines. The
// shared logger's memory output also copies its lines to ZCrashLogLines, where
// a crash handler reads them.
//
// Once the program asks for it (setPeerLineLimit, as the service does with
// its log file), lines logged for a peer (logPeer) count against that peer's
// share for their kind (ZLogPeerLimiter): past it they are left out and
// summarised. A summary is written before the first entry logged, for any
// peer or none, once its window is over, and at the latest when the logger
// goes or the limit is lifted.
//
// Any thread. One recursive lock serialises the entries and every write to
// the outputs, so lines reach the outputs whole and in one order. Messages
// are formatted before the lock is taken.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ArborFoundation/Core/ZChar.h"
#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Core/ZResult.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Logging/ZLogPeerLimiter.h"

class MObject;
class ZArray;
class ZLoggerOutput;
class ZLoggerOutputMemory;
class ZString;

class ZLogger : public ZObject {
    Z_DECLARE_CLASS();

public:
    // Lines the memory output keeps unless the program sets another number.
    static constexpr uint64_t kDefaultMemoryCapacity = 500;

    // The process logger, made on first use with the outputs above.
    static ZRef<ZLogger> shared();
    // Lets go of the shared logger; the next use makes a new one. Prints
    // "[ZLogger] warn clean with retain count > 1" (debug level 3) when others
    // still hold it.
    static void cleanup();
    // Whether loggers made from now on start with a standard-error output
    // (off unless set; the service sets it before it first logs, so that a
    // service run from a console shows its log there).
    static void setStdErrOutputByDefault(bool isIncluded);

    // A new logger with the starting outputs (the shared one is made so).
    static ZRef<ZLogger> create();

    void* conformsTo(ZClassName name) override;

    // Formats the UTF-8 format with the format engine's conversions and hands
    // the entry to every output, unless its tag is muted. The object is only
    // printed.
    void log(int32_t level, const char* tag, const MObject* object, const char* format, ...);
    void logV(int32_t level, const char* tag, const MObject* object, const char* format, va_list args);
    // log at level 2.
    void logInfo(const char* tag, const MObject* object, const char* format, ...);
    // log for the peer (an address, a user; null or empty is no peer): the
    // entry is written only while the peer has lines left in its window,
    // and is not even formatted otherwise.
    void logPeer(const char* peer, int32_t level, const char* tag, const MObject* object, const char* format, ...);
    void logPeerV(const char* peer, int32_t level, const char* tag, const MObject* object, const char* format,
                  va_list args);
    // Lines of one kind a peer may have written per window (logPeer); 0,
    // the default, lifts the limit (after writing what was left out).
    void setPeerLineLimit(uint32_t linesPerWindow, double windowSeconds = ZLogPeerLimiter::kWindowSeconds);
    // The monotonic clock, in seconds, the peers' windows are measured on
    // (tests); the system's until set.
    void setClock(std::function<double()> clock);

    // Replace the output of that kind (the old one is removed and released);
    // a null output only removes. A new output goes to the end of the list.
    void setDebugOutput(ZLoggerOutput* output);
    void setStdErrOutput(ZLoggerOutput* output);
    void setStdOutOutput(ZLoggerOutput* output);
    // Appends a further output; kZOK, or kZErrInvalidArguments for null.
    ZResult addOutput(ZLoggerOutput* output);
    // Replaces the memory output by a new, empty one keeping n lines; 0
    // removes it.
    void setMemoryOutputCapacity(uint64_t n);
    // A new array of the memory output's lines, oldest first; null without a
    // memory output.
    ZRef<ZArray> memoryLog();
    // Entries with this tag are dropped from now on. Null or empty is ignored.
    void muteModule(const ZString* tag);

protected:
    ZLogger();
    ~ZLogger() override;

private:
    // Whether the memory output's lines also go to ZCrashLogLines (the
    // shared logger's do); a change empties that copy.
    void setFeedsCrashLog(bool isFed);
    // Swaps the output in slot for output, keeping m_outputs in step.
    void replaceOutputLocked(ZRef<ZLoggerOutput>& slot, ZLoggerOutput* output);
    bool isMutedLocked(const char* tag) const;
    // Writes the entry to every output; false when it was dropped (muted, or
    // logged from inside an output's write).
    bool writeLocked(int32_t level, const char* tag, const MObject* object, const ZChar* message, uint64_t length);
    // Writes the summaries of the peers' windows that are over (all with
    // isEveryWindow).
    void writePeerSummariesLocked(bool isEveryWindow);
    void writeSummariesLocked(const std::vector<ZLogPeerLimiter::Summary>& summaries);
    double nowLocked() const;

    std::recursive_mutex m_lock;                   // guards everything below
    std::vector<ZRef<ZLoggerOutput>> m_outputs;    // every installed output, in writing order
    ZRef<ZLoggerOutput> m_debugOutput;             // also in m_outputs, or null
    ZRef<ZLoggerOutput> m_stdErrOutput;            // also in m_outputs, or null
    ZRef<ZLoggerOutput> m_stdOutOutput;            // also in m_outputs, or null
    ZRef<ZLoggerOutputMemory> m_memoryOutput;      // also in m_outputs, or null
    std::vector<std::string> m_mutedTags;          // UTF-8 tags dropped
    // Set while this logger writes an entry; an entry logged from inside an
    // output's write (on the writing thread) is dropped, so an output whose
    // writes log cannot recurse without end.
    bool m_isWriting = false;
    bool m_feedsCrashLog = false;  // this is the shared logger
    std::unique_ptr<ZLogPeerLimiter> m_peerLimiter;  // the peers' windows; null: not limited
    std::function<double()> m_clock;                 // null: the system's monotonic clock
};
