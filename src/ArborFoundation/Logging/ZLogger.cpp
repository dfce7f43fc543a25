#include "ArborFoundation/Logging/ZLogger.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Core/ZDebug.h"
#include "ArborFoundation/Crash/ZCrashLogLines.h"
#include "ArborFoundation/Dates/ZTime.h"
#include "ArborFoundation/Logging/ZLogEntry.h"
#include "ArborFoundation/Logging/ZLoggerOutput.h"
#include "ArborFoundation/Runtime/ZThread.h"
#include "ArborFoundation/Text/ZFormatEngine.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Threads/ZMonotonicClock.h"

Z_DEFINE_CLASS_NAME(ZLogger);

namespace {
std::mutex s_sharedLock;              // guards s_shared
ZLogger* s_shared = nullptr;          // holds one reference while set
std::atomic<bool> s_stdErrByDefault{false};

// The system id of the calling thread, asked for once per thread.
uint32_t currentThreadId() {
    thread_local uint32_t t_threadId = 0;
    if (t_threadId == 0)
        t_threadId = ZCurrentThreadId();
    return t_threadId;
}
}  // namespace

ZLogger::ZLogger() = default;

ZLogger::~ZLogger() {
    // What the peers' open windows left out is still told.
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    writePeerSummariesLocked(/*isEveryWindow=*/true);
}

ZRef<ZLogger> ZLogger::shared() {
    {
        std::lock_guard<std::mutex> guard(s_sharedLock);
        if (s_shared)
            return ZRef<ZLogger>(s_shared);
    }
    // Made without the lock, so that anything logged while the outputs are
    // made cannot wait for it (such entries find no logger and are dropped);
    // when two threads race, the first one installed wins and the other
    // logger is let go.
    thread_local bool t_isCreating = false;
    if (t_isCreating)
        return nullptr;
    t_isCreating = true;
    ZRef<ZLogger> made = create();
    t_isCreating = false;
    std::lock_guard<std::mutex> guard(s_sharedLock);
    if (!s_shared) {
        if (!made)
            return nullptr;
        made->setFeedsCrashLog(true);
        s_shared = made.leakRef();
    }
    return ZRef<ZLogger>(s_shared);
}

void ZLogger::cleanup() {
    ZRef<ZLogger> logger;
    {
        std::lock_guard<std::mutex> guard(s_sharedLock);
        logger = ZRef<ZLogger>::adopt(std::exchange(s_shared, nullptr));
    }
    // Its lines stay in the copy until the next shared logger starts it anew.
    if (logger)
        logger->setFeedsCrashLog(false);
    if (logger && logger->retainCount() > 1 && ZDebugLevel() >= 3)
        ZDebugPrint("[ZLogger] warn clean with retain count > 1");
}

void ZLogger::setStdErrOutputByDefault(bool isIncluded) {
    s_stdErrByDefault.store(isIncluded, std::memory_order_relaxed);
}

ZRef<ZLogger> ZLogger::create() {
    ZRef<ZLogger> logger(new ZLogger());
    ZRef<ZLoggerOutputDebug> debug = ZLoggerOutputDebug::create(kZLogDebug, /*showsThreadId=*/true, /*showsTag=*/true);
    logger->setDebugOutput(debug.get());
    if (s_stdErrByDefault.load(std::memory_order_relaxed)) {
        ZRef<ZLoggerOutputStdErr> stdErr = ZLoggerOutputStdErr::create(kZLogDebug);
        if (stdErr) {
            stdErr->setShowsThreadId(true);
            stdErr->setShowsTag(true);
        }
        logger->setStdErrOutput(stdErr.get());
    }
    logger->setMemoryOutputCapacity(kDefaultMemoryCapacity);
    return logger;
}

void* ZLogger::conformsTo(ZClassName name) { return ZConformsToChain<ZLogger, ZObject>(this, name); }

void ZLogger::log(int32_t level, const char* tag, const MObject* object, const char* format, ...) {
    va_list args;
    va_start(args, format);
    logV(level, tag, object, format, args);
    va_end(args);
}

void ZLogger::logInfo(const char* tag, const MObject* object, const char* format, ...) {
    va_list args;
    va_start(args, format);
    logV(kZLogInfo, tag, object, format, args);
    va_end(args);
}

void ZLogger::logV(int32_t level, const char* tag, const MObject* object, const char* format, va_list args) {
    // Formatting may call out (descriptions of objects); it runs before the
    // lock so that other threads' entries do not wait for it.
    ZFormatBufferSink message;
    if (format)
        ZFormatEngineUTF8(message, format, args);

    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (m_isWriting)
        return;
    writePeerSummariesLocked(/*isEveryWindow=*/false);
    (void)writeLocked(level, tag, object, message.units(), message.length());  // a dropped entry is no failure
}

void ZLogger::logPeer(const char* peer, int32_t level, const char* tag, const MObject* object, const char* format,
                      ...) {
    va_list args;
    va_start(args, format);
    logPeerV(peer, level, tag, object, format, args);
    va_end(args);
}

void ZLogger::logPeerV(const char* peer, int32_t level, const char* tag, const MObject* object, const char* format,
                       va_list args) {
    if (!peer || !*peer) {
        logV(level, tag, object, format, args);
        return;
    }
    {
        // Decided before formatting: a line left out costs no more than this.
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        if (m_isWriting)
            return;
        std::vector<ZLogPeerLimiter::Summary> ended;
        const bool isAdmitted = !m_peerLimiter || m_peerLimiter->admit(peer, format, level, tag, nowLocked(), ended);
        writeSummariesLocked(ended);
        if (!isAdmitted)
            return;
    }
    logV(level, tag, object, format, args);
}

void ZLogger::setPeerLineLimit(uint32_t linesPerWindow, double windowSeconds) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    writePeerSummariesLocked(/*isEveryWindow=*/true);
    m_peerLimiter = linesPerWindow > 0 ? std::make_unique<ZLogPeerLimiter>(linesPerWindow, windowSeconds) : nullptr;
}

void ZLogger::setClock(std::function<double()> clock) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_clock = std::move(clock);
}

double ZLogger::nowLocked() const { return m_clock ? m_clock() : static_cast<double>(ZMonotonicNanoseconds()) / 1e9; }

void ZLogger::writePeerSummariesLocked(bool isEveryWindow) {
    if (!m_peerLimiter || m_peerLimiter->windowCount() == 0)
        return;
    std::vector<ZLogPeerLimiter::Summary> ended;
    if (isEveryWindow)
        m_peerLimiter->closeAll(ended);
    else if (const double now = nowLocked(); m_peerLimiter->hasEnded(now))
        m_peerLimiter->closeEnded(now, ended);
    writeSummariesLocked(ended);
}

void ZLogger::writeSummariesLocked(const std::vector<ZLogPeerLimiter::Summary>& summaries) {
    for (const ZLogPeerLimiter::Summary& summary : summaries) {
        ZFormatBufferSink line;
        line.writeCString(summary.line().c_str());
        (void)writeLocked(summary.level, summary.tag.empty() ? nullptr : summary.tag.c_str(), nullptr, line.units(),
                          line.length());  // a dropped entry is no failure
    }
}

bool ZLogger::writeLocked(int32_t level, const char* tag, const MObject* object, const ZChar* message,
                          uint64_t length) {
    if (m_isWriting)
        return false;
    if (!m_mutedTags.empty() && tag && isMutedLocked(tag))
        return false;
    ZLogEntry entry;
    entry.time = ZCurrentTime() - kZTimeIntervalBetween1970AndReferenceDate;
    entry.level = level;
    entry.tag = tag;
    entry.object = object;
    entry.message = message;
    entry.messageLength = length;
    entry.threadId = currentThreadId();
    entry.threadName = ZThread::currentThreadName();
    m_isWriting = true;
    // By index: the list is only changed under the lock, which this thread
    // holds, and entries logged from inside the writes are dropped above.
    for (size_t i = 0; i < m_outputs.size(); ++i)
        m_outputs[i]->writeEntry(entry);
    m_isWriting = false;
    return true;
}

void ZLogger::replaceOutputLocked(ZRef<ZLoggerOutput>& slot, ZLoggerOutput* output) {
    if (slot) {
        auto at = std::find(m_outputs.begin(), m_outputs.end(), slot);
        if (at != m_outputs.end())
            m_outputs.erase(at);
    }
    slot.reset(output);
    if (output)
        m_outputs.push_back(ZRef<ZLoggerOutput>(output));
}

void ZLogger::setDebugOutput(ZLoggerOutput* output) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    replaceOutputLocked(m_debugOutput, output);
}

void ZLogger::setStdErrOutput(ZLoggerOutput* output) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    replaceOutputLocked(m_stdErrOutput, output);
}

void ZLogger::setStdOutOutput(ZLoggerOutput* output) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    replaceOutputLocked(m_stdOutOutput, output);
}

ZResult ZLogger::addOutput(ZLoggerOutput* output) {
    if (!output)
        return kZErrInvalidArguments;
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_outputs.push_back(ZRef<ZLoggerOutput>(output));
    return kZOK;
}

void ZLogger::setMemoryOutputCapacity(uint64_t n) {
    ZRef<ZLoggerOutputMemory> memory = n > 0 ? ZLoggerOutputMemory::create(n) : nullptr;
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    ZRef<ZLoggerOutput> slot(m_memoryOutput.get());
    replaceOutputLocked(slot, memory.get());
    if (m_feedsCrashLog) {
        if (m_memoryOutput)
            m_memoryOutput->setFeedsCrashLog(false);
        ZCrashLogLines::reset(memory ? n : 0);
        if (memory)
            memory->setFeedsCrashLog(true);
    }
    m_memoryOutput = std::move(memory);
}

void ZLogger::setFeedsCrashLog(bool isFed) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_feedsCrashLog = isFed;
    if (isFed)
        ZCrashLogLines::reset(m_memoryOutput ? m_memoryOutput->capacity() : 0);
    if (m_memoryOutput)
        m_memoryOutput->setFeedsCrashLog(isFed);
}

ZRef<ZArray> ZLogger::memoryLog() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (!m_memoryOutput)
        return nullptr;
    return m_memoryOutput->lines();
}

void ZLogger::muteModule(const ZString* tag) {
    const char* utf8 = tag ? tag->UTF8String() : nullptr;
    if (!utf8 || !*utf8)
        return;
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (!isMutedLocked(utf8))
        m_mutedTags.emplace_back(utf8);
}

bool ZLogger::isMutedLocked(const char* tag) const {
    for (const std::string& muted : m_mutedTags)
        if (muted == tag)
            return true;
    return false;
}
