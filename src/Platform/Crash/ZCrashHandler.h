// ZCrashHandler: turns a fatal signal anywhere in the process (SIGSEGV,
// SIGBUS, SIGILL, SIGFPE, SIGABRT) into a plain-text crash report and leaves
// it as a 0600 file in a private folder, for ZCrashReportUploader to post on
// the next start.
//
// The process-wide settings are written at start-up, before or shortly after
// install, and read only by the handler (no lock). The handler runs on an
// alternate stack, allocates nothing and takes no lock: the report, the walk
// and the module list live in storage reserved by install. One report at
// most is written per process: a second crashing thread waits for the first
// to end the process, a crash inside the handler writes what is there, and
// an alarm ends a handler that hangs.
#pragma once

#include <signal.h>

#include <cstdint>

#include "ArborFoundation/Core/ZResult.h"
#include "Platform/Crash/ZStackWalker.h"

class ZCrashText;
class ZString;

class ZCrashHandler : public ZStackWalker {
public:
    // Called by the handler with the report; it may append to it. It runs
    // inside the signal handler: it must only copy text it already has.
    using ReportCallback = void (*)(ZCrashText& report);

    static void setProductInfo(const ZString* name, const ZString* identifier, int32_t buildNumber,
                               const ZString* version);
    static void setEmail(const ZString* text);
    static void setHardwareInfo(const ZString* text);
    static void setReportCallback(ReportCallback callback);
    // Suppressed: the report is still written, then the signal goes on to
    // the handler that was installed before.
    static void setSuppressed(bool isSuppressed);

    // Creates the report folder (0700) when missing, refuses one that others
    // can write or that is not ours, reserves the storage and installs the
    // handler for the fatal signals on an alternate stack of the calling
    // thread. Once per process; later calls change the folder only.
    static ZResult install(const char* reportFolder);

    // The exception code and name the report gives a signal.
    static uint32_t exceptionCode(int signal, int signalCode);
    static const char* exceptionName(uint32_t code);

    // The report built so far (the storage install reserved).
    static const char* reportText();

protected:
    void frameFound(FrameKind kind, const Frame& frame) override;
    void writeText(const char* text) override;

private:
    ZCrashHandler();
    ~ZCrashHandler() override;

    static void handleSignal(int signal, siginfo_t* info, void* context);
    static void handleThreadDump(int signal, siginfo_t* info, void* context);

    void appendReportHeader(int signal, const siginfo_t* info);
    void appendRegistersAndImages(const ucontext_t* context);
    void appendOtherThreads(pid_t self);
    void invokeReportCallback();
    void saveReport();
};
