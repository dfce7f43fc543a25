#include "Platform/Crash/ZCrashHandler.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <new>
#include <string>

#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Crash/ZCrashReportFile.h"
#include "ArborFoundation/Crash/ZCrashText.h"
#include "ArborFoundation/Text/ZStringToUTF8.h"

namespace {

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
// How long the whole handler may take before the alarm ends the process,
// how long a thread gets to answer a dump request, and how long a dumped
// thread waits to be released.
constexpr unsigned kHandlerSeconds = 30;
constexpr long kThreadAnswerMilliseconds = 500;
constexpr long kThreadParkMilliseconds = 5000;
constexpr size_t kMaxThreads = 256;
constexpr size_t kReportCapacity = 1u << 20;
constexpr size_t kAlternateStackSize = 256u << 10;

// Settings, written at start-up.
// The texts, never destroyed: a crash during the program's exit (an abort
// from a destructor) still finds them.
struct Texts {
    std::string productName;
    std::string identifier;
    std::string version;
    std::string email = "N/A";  // until the program gives its own
    std::string hardware = "N/A";
    std::string folder;
};
Texts& s_texts = *new Texts;
int32_t s_buildNumber = 0;
ZCrashHandler::ReportCallback s_callback = nullptr;
bool s_isSuppressed = false;
long s_utcOffsetSeconds = 0;  // local time minus UTC, read at install
int s_dumpSignal = 0;

// Storage reserved by install.
alignas(16) char s_alternateStack[kAlternateStackSize];
char s_reportStorage[kReportCapacity];
ZCrashText s_report(s_reportStorage, sizeof s_reportStorage);
alignas(ZCrashHandler) unsigned char s_handlerStorage[sizeof(ZCrashHandler)];
ZCrashHandler* s_handler = nullptr;
struct sigaction s_previous[65];
pid_t s_threads[kMaxThreads];

// The thread that is writing the report (0: none), and how far it got.
std::atomic<pid_t> s_owner{0};
std::atomic<int> s_isSaved{0};
// The thread asked for its context, and that context once it answered.
std::atomic<pid_t> s_dumpTarget{0};
std::atomic<int> s_hasDumpContext{0};
ucontext_t s_dumpContext;

pid_t currentThreadId() {
    return static_cast<pid_t>(syscall(SYS_gettid));
}

void sleepMilliseconds(long milliseconds) {
    timespec delay{milliseconds / 1000, (milliseconds % 1000) * 1000000L};
    while (nanosleep(&delay, &delay) != 0 && errno == EINTR) {
    }
}

void writeToStandardError(const char* text, size_t length) {
    while (length > 0) {
        ssize_t n = ::write(STDERR_FILENO, text, length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        text += n;
        length -= static_cast<size_t>(n);
    }
}

// Ends the process with the signal's default action.
[[noreturn]] void dieWith(int signal) {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    (void)sigaction(signal, &action, nullptr);  // on failure _exit below still ends the process
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    (void)sigprocmask(SIG_UNBLOCK, &set, nullptr);  // as above
    (void)raise(signal);                             // as above
    _exit(128 + signal);
}

// Date and time from days since 1970-01-01 (proleptic Gregorian calendar).
void civilFromDays(long days, long& year, unsigned& month, unsigned& day) {
    days += 719468;
    const long era = (days >= 0 ? days : days - 146096) / 146097;
    const unsigned dayOfEra = static_cast<unsigned>(days - era * 146097);
    const unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const unsigned monthIndex = (5 * dayOfYear + 2) / 153;
    day = dayOfYear - (153 * monthIndex + 2) / 5 + 1;
    month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
    year = static_cast<long>(yearOfEra) + era * 400 + (month <= 2 ? 1 : 0);
}

}  // namespace

ZCrashHandler::ZCrashHandler() = default;
ZCrashHandler::~ZCrashHandler() = default;

void ZCrashHandler::setProductInfo(const ZString* name, const ZString* identifier, int32_t buildNumber,
                                   const ZString* version) {
    s_texts.productName = ZStringToUTF8(name);
    s_texts.identifier = ZStringToUTF8(identifier);
    s_buildNumber = buildNumber;
    s_texts.version = ZStringToUTF8(version);
}

void ZCrashHandler::setEmail(const ZString* text) { s_texts.email = ZStringToUTF8(text); }
void ZCrashHandler::setHardwareInfo(const ZString* text) { s_texts.hardware = ZStringToUTF8(text); }
void ZCrashHandler::setReportCallback(ReportCallback callback) { s_callback = callback; }
void ZCrashHandler::setSuppressed(bool isSuppressed) { s_isSuppressed = isSuppressed; }
const char* ZCrashHandler::reportText() { return s_report.text(); }

uint32_t ZCrashHandler::exceptionCode(int signal, int signalCode) {
    switch (signal) {
    case SIGSEGV:
    case SIGBUS:
        return 0xC0000005;
    case SIGILL:
        return 0xC000001D;
    case SIGFPE:
        if (signalCode == FPE_INTDIV)
            return 0xC0000094;
        return signalCode == FPE_INTOVF ? 0xC0000095 : 0xC0000090;
    default:
        return 0x40000015;  // a fatal exit the program asked for (abort)
    }
}

const char* ZCrashHandler::exceptionName(uint32_t code) {
    switch (code) {
    case 0xC0000005:
        return "EXCEPTION_ACCESS_VIOLATION";
    case 0xC000001D:
        return "EXCEPTION_ILLEGAL_INSTRUCTION";
    case 0xC0000094:
        return "EXCEPTION_INT_DIVIDE_BY_ZERO";
    default:
        return "N/A";
    }
}

ZResult ZCrashHandler::install(const char* reportFolder) {
    if (!reportFolder || reportFolder[0] != '/')
        return kZErrInvalidArguments;
    if (mkdir(reportFolder, 0700) != 0 && errno != EEXIST)
        return kZErrFileIO;
    struct stat info {};
    if (lstat(reportFolder, &info) != 0 || !S_ISDIR(info.st_mode))
        return kZErrFileIO;
    // Reports hold the device identifier and log lines: only a folder of our
    // own that nobody else can read or write will do.
    if (info.st_uid != geteuid() || (info.st_mode & 0077) != 0)
        return kZErrNoPermission;
    s_texts.folder = reportFolder;
    if (s_handler)
        return kZOK;

    time_t now = time(nullptr);
    struct tm local {};
    if (localtime_r(&now, &local))
        s_utcOffsetSeconds = local.tm_gmtoff;
    s_handler = new (s_handlerStorage) ZCrashHandler;
    (void)s_handler->loadModules();  // read now so that the handler finds the list; it retries when empty

    stack_t alternate{};
    alternate.ss_sp = s_alternateStack;
    alternate.ss_size = sizeof s_alternateStack;
    if (sigaltstack(&alternate, nullptr) != 0)
        return kZErrFail;

    s_dumpSignal = SIGRTMIN + 4;
    struct sigaction dump {};
    dump.sa_sigaction = &ZCrashHandler::handleThreadDump;
    dump.sa_flags = SA_SIGINFO | SA_RESTART | SA_ONSTACK;
    sigemptyset(&dump.sa_mask);
    if (sigaction(s_dumpSignal, &dump, nullptr) != 0)
        return kZErrFail;

    struct sigaction action {};
    action.sa_sigaction = &ZCrashHandler::handleSignal;
    // No deferral: a fault inside the handler comes back here and is
    // recognised, instead of killing the process silently.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    for (int signal : kFatalSignals) {
        if (sigaction(signal, &action, &s_previous[signal]) != 0)
            return kZErrFail;
    }
    return kZOK;
}

void ZCrashHandler::handleThreadDump(int, siginfo_t*, void* context) {
    const int savedErrno = errno;
    const pid_t self = currentThreadId();
    if (s_dumpTarget.load() == self && context) {
        memcpy(&s_dumpContext, context, sizeof s_dumpContext);
        s_hasDumpContext.store(1);
        // Stay here, with the stack as it is, until the walk is done.
        for (long waited = 0; s_dumpTarget.load() == self && waited < kThreadParkMilliseconds; ++waited)
            sleepMilliseconds(1);
    }
    errno = savedErrno;
}

void ZCrashHandler::handleSignal(int signal, siginfo_t* info, void* context) {
    const pid_t self = currentThreadId();
    pid_t expected = 0;
    if (!s_owner.compare_exchange_strong(expected, self)) {
        if (expected == self) {
            // A fault inside the handler: keep what was written, then end.
            if (!s_isSaved.exchange(1) && s_handler) {
                s_report.append("\nThe crash handler stopped at a fault of its own.\n");
                s_handler->saveReport();
            }
            dieWith(signal);
        }
        // Another thread is writing the report and will end the process.
        for (unsigned waited = 0; waited < kHandlerSeconds * 2; ++waited)
            sleepMilliseconds(1000);
        dieWith(signal);
    }

    // Whatever happens below, the process ends within the bound.
    struct sigaction alarmAction {};
    alarmAction.sa_handler = SIG_DFL;
    sigemptyset(&alarmAction.sa_mask);
    (void)sigaction(SIGALRM, &alarmAction, nullptr);  // best effort: the handler goes on without its bound
    alarm(kHandlerSeconds);

    static const char kFilterLine[] = "CrashStackWalker: CRASH HANDLER EXC FILTER\n";
    writeToStandardError(kFilterLine, sizeof kFilterLine - 1);
    if (s_handler) {
        s_report.clear();
        auto* ucontext = static_cast<const ucontext_t*>(context);
        s_handler->appendReportHeader(signal, info);
        s_handler->appendRegistersAndImages(ucontext);
        s_handler->invokeReportCallback();
        writeToStandardError("\n\n", 2);
        writeToStandardError(s_report.text(), s_report.length());
        if (!s_isSaved.exchange(1))
            s_handler->saveReport();
    }

    if (s_isSuppressed) {
        // Hand the signal on to whoever handled it before.
        const struct sigaction& previous = s_previous[signal];
        if ((previous.sa_flags & SA_SIGINFO) && previous.sa_sigaction) {
            alarm(0);
            previous.sa_sigaction(signal, info, context);
            return;
        }
        if (!(previous.sa_flags & SA_SIGINFO) && previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
            alarm(0);
            previous.sa_handler(signal);
            return;
        }
    }
    dieWith(signal);
}

void ZCrashHandler::appendReportHeader(int signal, const siginfo_t* info) {
    const ZStackWalker::Module* program = moduleCount() > 0 ? &module(0) : nullptr;
    const char* path = program ? program->imageName : "";
    s_report.append("Process:         ");
    s_report.append(path);
    s_report.append("[");
    s_report.appendSigned(getpid());
    s_report.append("]\nPath:            ");
    s_report.append(path);
    s_report.append("\nIdentifier:      ");
    s_report.append(s_texts.identifier.c_str());
    s_report.append("\nVersion:         ");
    s_report.append(s_texts.version.c_str());
    s_report.append(" (");
    s_report.appendSigned(s_buildNumber);
    s_report.append(")\nCode Type:       X86-64 (Native)\nParent process:  N/A[-1]\n\n");

    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const long local = static_cast<long>(now.tv_sec) + s_utcOffsetSeconds;
    long days = local / 86400;
    long seconds = local % 86400;
    if (seconds < 0) {
        seconds += 86400;
        --days;
    }
    long year = 0;
    unsigned month = 0;
    unsigned day = 0;
    civilFromDays(days, year, month, day);
    s_report.append("Date/Time: ");
    s_report.appendUnsigned(static_cast<uint64_t>(year), 4, /*zeroPadded=*/true);
    s_report.append("-");
    s_report.appendUnsigned(month, 2, /*zeroPadded=*/true);
    s_report.append("-");
    s_report.appendUnsigned(day, 2, /*zeroPadded=*/true);
    s_report.append(" ");
    s_report.appendUnsigned(static_cast<uint64_t>(seconds / 3600), 2, /*zeroPadded=*/true);
    s_report.append(":");
    s_report.appendUnsigned(static_cast<uint64_t>(seconds / 60 % 60), 2, /*zeroPadded=*/true);
    s_report.append(":");
    s_report.appendUnsigned(static_cast<uint64_t>(seconds % 60), 2, /*zeroPadded=*/true);
    s_report.append("\n\n");

    const uint32_t code = exceptionCode(signal, info ? info->si_code : 0);
    s_report.append("Exception type: ");
    s_report.appendHex(code, 8, /*zeroPadded=*/false, /*upperCase=*/true);
    s_report.append(" (");
    s_report.append(exceptionName(code));
    s_report.append(")\nException codes: 0\n\n");
}

void ZCrashHandler::appendRegistersAndImages(const ucontext_t* context) {
    writeText("Crashed thread registers:\n");
    static constexpr struct {
        const char* label;
        int index;
    } kRegisters[] = {{"RAX ", REG_RAX}, {"RBX ", REG_RBX}, {"RCX ", REG_RCX}, {"RDX ", REG_RDX},
                      {"RSP ", REG_RSP}, {"RBP ", REG_RBP}, {"RSI ", REG_RSI}, {"RDI ", REG_RDI},
                      {"R8  ", REG_R8},  {"R9  ", REG_R9},  {"RIP ", REG_RIP}};
    for (const auto& reg : kRegisters) {
        s_report.append(reg.label);
        s_report.appendHex(context ? static_cast<uint64_t>(context->uc_mcontext.gregs[reg.index]) : 0, 16);
        s_report.append("\n");
    }
    const pid_t self = currentThreadId();
    (void)showCallstack(self, context);  // a walk that cannot start has written its error line
    appendOtherThreads(self);

    writeText("\nBinary Images:\n");
    for (size_t i = 0; i < moduleCount(); ++i) {
        const Module& image = module(i);
        s_report.append("0x");
        s_report.appendHex(image.baseAddress, 8, /*zeroPadded=*/true);
        s_report.append(" - 0x");
        s_report.appendHex(image.baseAddress + image.size, 8, /*zeroPadded=*/true);
        s_report.append(" ");
        s_report.append(image.imageName[0] ? image.imageName : "null");
        s_report.append(" (ver. N/A)\n");
    }
}

void ZCrashHandler::appendOtherThreads(pid_t self) {
    // The thread ids from /proc/self/task, read with plain system calls.
    size_t count = 0;
    int fd = open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    char buffer[4096];
    for (;;) {
        long n = syscall(SYS_getdents64, fd, buffer, sizeof buffer);
        if (n <= 0)
            break;
        for (long at = 0; at < n;) {
            // linux_dirent64: inode (8), offset (8), record length (2), type (1), name.
            unsigned short recordLength = 0;
            memcpy(&recordLength, buffer + at + 16, sizeof recordLength);
            const char* name = buffer + at + 19;
            long id = 0;
            bool isNumber = name[0] != '\0';
            for (const char* c = name; *c; ++c) {
                isNumber = isNumber && *c >= '0' && *c <= '9';
                id = id * 10 + (*c - '0');
            }
            if (isNumber && id != self && count < kMaxThreads)
                s_threads[count++] = static_cast<pid_t>(id);
            if (recordLength == 0)
                break;
            at += recordLength;
        }
    }
    close(fd);

    const pid_t process = getpid();
    for (size_t i = 0; i < count; ++i) {
        const pid_t thread = s_threads[i];
        s_hasDumpContext.store(0);
        s_dumpTarget.store(thread);
        if (syscall(SYS_tgkill, process, thread, s_dumpSignal) != 0) {
            s_dumpTarget.store(0);
            continue;
        }
        for (long waited = 0; !s_hasDumpContext.load() && waited < kThreadAnswerMilliseconds; ++waited)
            sleepMilliseconds(1);
        // A thread that does not answer (it blocks the signal) is left out.
        if (s_hasDumpContext.load())
            (void)showCallstack(thread, &s_dumpContext);  // a walk that cannot start has written its error line
        s_dumpTarget.store(0);
    }
}

void ZCrashHandler::invokeReportCallback() {
    if (s_callback)
        s_callback(s_report);
}

void ZCrashHandler::saveReport() {
    char storage[1024];
    ZCrashText path(storage, sizeof storage);
    path.append(s_texts.folder.c_str());
    path.append("/crash-");
    path.appendUnsigned(static_cast<uint64_t>(getpid()));
    // The time too: an unsent report of an earlier process with the same id
    // must not keep this one from being written.
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    path.append("-");
    path.appendUnsigned(static_cast<uint64_t>(now.tv_sec));
    path.append(ZCrashReportFile::kSuffix);
    if (path.isCut())
        return;
    if (ZCrashReportFile::write(path.text(), s_texts.productName.c_str(), s_texts.email.c_str(),
                                s_texts.hardware.c_str(), s_report.text(), s_report.length())
            .failed()) {
        static const char kLine[] = "CrashStackWalker: the crash report could not be saved\n";
        writeToStandardError(kLine, sizeof kLine - 1);
        return;
    }
    static const char kSaved[] = "CrashStackWalker: crash report saved to ";
    writeToStandardError(kSaved, sizeof kSaved - 1);
    writeToStandardError(path.text(), path.length());
    writeToStandardError("\n", 1);
}

void ZCrashHandler::frameFound(FrameKind kind, const Frame& frame) {
    if (kind == FrameKind::Last || frame.address == 0)
        return;
    const char* name = frame.undecoratedFullName[0] ? frame.undecoratedFullName
                       : frame.undecoratedName[0]   ? frame.undecoratedName
                       : frame.symbolName[0]        ? frame.symbolName
                                                    : "(null)";
    char indexStorage[16];
    ZCrashText index(indexStorage, sizeof indexStorage);
    index.appendUnsigned(frame.index);
    char storage[1024];
    ZCrashText line(storage, sizeof storage);
    line.appendLeft(index.text(), 3);
    line.append(" 0x");
    line.appendHex(frame.address, 8, /*zeroPadded=*/true);
    line.append(" ");
    line.append(frame.moduleName[0] ? frame.moduleName : "(MODULE N/A)");
    line.append(" : ");
    line.append(name);
    line.append(" + ");
    line.appendUnsigned(frame.offsetFromSymbol);
    line.append("\n");
    writeText(line.text());
}

void ZCrashHandler::writeText(const char* text) {
    s_report.append(text);
}
