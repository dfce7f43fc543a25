#include "Platform/Process/ZSystemActionsCmd.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <new>
#include <vector>

#include "ArborFoundation/Files/ZFileHandle.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Sessions/ZSystemSession.h"
#include "ArborFoundation/Sessions/ZSystemSessionsManager.h"
#include "ArborFoundation/System/ZSystemDirectories.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "Platform/Process/ZUserProcessPosix.h"
#include "Platform/Registry/ZFileManagerRegistry.h"
#include "Platform/Sessions/ZAccessToken.h"
#include "Platform/Sessions/ZWTSApiHelper.h"

Z_DEFINE_CLASS_NAME(ZSystemActionsCmd);

namespace {

constexpr const char* kTag = "SystemActionsCmd";
constexpr const char* kPlainShell = "/bin/sh";
// Where the private script folders are made: a folder every user can reach.
constexpr const char* kScriptFolderPattern = "/tmp/telvane-command-XXXXXX";
// How long teardown waits for a killed command to be collected.
constexpr double kReapSeconds = 5.0;

void replaceAll(std::string& text, const std::string& target, const std::string& replacement) {
    size_t at = 0;
    while ((at = text.find(target, at)) != std::string::npos) {
        text.replace(at, target.size(), replacement);
        at += replacement.size();
    }
}

bool writeAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// The folder of the program's own executable, "" when it cannot be found.
std::string executableFolder() {
    ZRef<ZSystemDirectories> directories = ZSystemDirectories::create();
    ZRef<ZString> path = directories ? directories->executablePath() : nullptr;
    ZRef<ZString> folder = path ? path->stringByDeletingLastPathComponent() : nullptr;
    const char* utf8 = folder ? folder->UTF8String() : nullptr;
    return utf8 ? utf8 : "";
}

}  // namespace

ZRef<ZSystemActionsCmd> ZSystemActionsCmd::commandForSession(const ZString* sessionID, const ZString* command,
                                                             const ZString* shell) {
    if (!sessionID || !command)
        return nullptr;
    ZRef<ZSystemSessionsManager> manager = ZSystemSessionsManager::sharedManager();
    ZRef<ZSystemSession> session = manager ? manager->sessionWithID(sessionID) : nullptr;
    if (!session)
        return nullptr;
    ZRef<ZWTSApiHelper> helper = ZWTSApiHelper::sharedInstance();
    if (!helper)
        return nullptr;
    ZRef<ZAccessToken> sessionToken = helper->sessionUserToken(session.get(), /*useProcessToken=*/false);
    ZRef<ZAccessToken> token = helper->duplicateToken(sessionToken, /*closeSource=*/true, /*allAccess=*/true,
                                                      /*impersonation=*/false);
    if (!token) {
        ZLog(kTag, nullptr, kZLogDebug, "cannot duplicate user token.");
        return nullptr;
    }
    if (command->length() == 0)
        return nullptr;
    std::string display;
    ZSessionEntry entry;
    if (token->hasSessionID() && helper->sessionEntry(token->sessionID(), entry).ok())
        display = entry.display;
    ZRef<ZString> powerShell = ZString::constant("powershell");
    bool isPowerShell = shell && shell->isEqual(powerShell.get());
    return commandWithToken(token.get(), command, isPowerShell, display);
}

ZRef<ZSystemActionsCmd> ZSystemActionsCmd::commandWithToken(ZAccessToken* token, const ZString* command,
                                                            bool isPowerShell, const std::string& display) {
    if (!token || !command || command->length() == 0)
        return nullptr;
    ZRef<ZSystemActionsCmd> runner(new ZSystemActionsCmd);
    runner->m_token.reset(token);
    runner->m_command.reset(const_cast<ZString*>(command));
    runner->m_isPowerShell = isPowerShell;
    runner->m_display = display;
    return runner;
}

std::string ZSystemActionsCmd::scriptText(const std::string& command, bool isPowerShell) {
    std::string text = command;
    if (isPowerShell)
        return text;
    // A caret before the line break continues the line.
    replaceAll(text, "^\r\n", "");
    replaceAll(text, "^\n", "");
    replaceAll(text, "\r\n", "\n");
    return text;
}

std::string ZSystemActionsCmd::powerShellPath() {
    std::string path;
    if (ZUserProcessPosix::resolveProgram("pwsh", &path))
        return path;
    for (const char* candidate : {"/opt/microsoft/powershell/7/pwsh", "/snap/bin/pwsh"}) {
        if (access(candidate, X_OK) == 0)
            return candidate;
    }
    return "";
}

bool ZSystemActionsCmd::isPowerShellInstalled() {
    if (ZRef<ZFileManagerRegistry> registry = ZFileManagerRegistry::manager()) {
        for (const char* path : {"HKEY_LOCAL_MACHINE\\Software\\Microsoft\\PowerShell\\3\\Install",
                                 "HKEY_LOCAL_MACHINE\\Software\\Microsoft\\PowerShell\\1\\Install"}) {
            ZRef<ZObject> value = registry->valueAtPath(ZString::constant(path).get());
            if (ZNumber* number = ZConformsTo<ZNumber>(value))
                return number->longLongValue() == 1;
        }
    }
    return !powerShellPath().empty();
}

ZSystemActionsCmd::~ZSystemActionsCmd() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_token = nullptr;
    if (m_outputRead >= 0) {
        close(m_outputRead);
        m_outputRead = -1;
    }
    // The reap below reports a command that did not end.
    (void)stopLocked();
    (void)waitForTerminationLocked(nullptr);
    if (m_process && m_process->reap(kReapSeconds).failed())
        ZLog(kTag, this, kZLogWarn, "the stopped command could not be collected.");
    m_process = nullptr;
    removeScriptLocked();
}

void* ZSystemActionsCmd::conformsTo(ZClassName name) {
    return ZConformsToChain<ZSystemActionsCmd, ZObject>(this, name);
}

ZResult ZSystemActionsCmd::writeScriptLocked(const std::string& text, std::string* path) {
    std::string pattern = kScriptFolderPattern;
    char* folder = mkdtemp(pattern.data());
    if (!folder)
        return ZResultFromLastError();
    m_scriptDirectory = folder;
    m_scriptName = m_isPowerShell ? "command.ps1" : "command.sh";
    int directory = open(folder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (directory < 0)
        return ZResultFromLastError();
    ZResult result = kZOK;
    int file = openat(directory, m_scriptName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
    if (file < 0) {
        result = ZResultFromLastError();
    } else {
        if (!writeAll(file, text))
            result = ZResultFromLastError();
        // The folder is root's own (0700) until both belong to the user, so
        // nobody else can reach the file meanwhile.
        if (result.ok() && geteuid() == 0 && m_token->uid() != 0 &&
            (fchown(file, m_token->uid(), m_token->gid()) != 0 ||
             fchown(directory, m_token->uid(), m_token->gid()) != 0))
            result = ZResultFromLastError();
        close(file);
    }
    close(directory);
    if (result.ok() && path)
        *path = m_scriptDirectory + "/" + m_scriptName;
    return result;
}

void ZSystemActionsCmd::removeScriptLocked() {
    if (m_scriptDirectory.empty())
        return;
    // The folder may belong to the user by now: nothing in it is followed.
    int directory = open(m_scriptDirectory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (directory >= 0) {
        unlinkat(directory, m_scriptName.c_str(), 0);
        close(directory);
    }
    rmdir(m_scriptDirectory.c_str());
    m_scriptDirectory.clear();
}

ZResult ZSystemActionsCmd::run() {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_hasRun || !m_token || !m_command)
        return kZErrFail;
    m_hasRun = true;

    std::string shell = m_isPowerShell ? powerShellPath() : kPlainShell;
    if (shell.empty()) {
        ZLog(kTag, this, kZLogDebug, "failed to obtain shell path (is powershell %d).", m_isPowerShell ? 1 : 0);
        return kZErrFail;
    }
    const char* command = m_command->UTF8String();
    std::string scriptPath;
    ZResult written = command ? writeScriptLocked(scriptText(command, m_isPowerShell), &scriptPath)
                              : ZResult(kZErrFail);
    if (written.failed()) {
        ZLog(kTag, this, kZLogDebug, "cannot write the command's script with error 0x%x.",
             static_cast<uint32_t>(-written.code()));
        removeScriptLocked();
        return kZErrFail;
    }

    int pipeEnds[2] = {-1, -1};
    if (pipe2(pipeEnds, O_CLOEXEC) != 0) {
        ZLog(kTag, this, kZLogDebug, "cannot create pipes for stdout with error 0x%x.", static_cast<uint32_t>(errno));
        pipeEnds[0] = pipeEnds[1] = -1;
    }

    ZSpawnRequest request;
    if (m_isPowerShell)
        request.arguments = {shell, "-NoLogo", "-NoProfile", "-NonInteractive", "-File", scriptPath};
    else
        request.arguments = {shell, scriptPath};
    ZResult environment = ZUserProcessPosix::userEnvironment(*m_token, m_display, request.environment);
    if (environment.failed()) {
        ZLog(kTag, this, kZLogDebug, "failed to get environment variables for user (error 0x%x).",
             static_cast<uint32_t>(-environment.code()));
        request.environment = ZUserProcessPosix::minimalEnvironment(m_display);
    }
    request.token = m_token.get();
    request.standardOutput = pipeEnds[1];
    request.standardError = pipeEnds[1];
    request.workingDirectory = executableFolder();

    ZRef<ZUserProcessPosix> process;
    ZResult started = ZUserProcessPosix::spawn(request, process);
    // Closed here, the pipe reports its end once the command and everything
    // it started have let go of their copies.
    if (pipeEnds[1] >= 0)
        close(pipeEnds[1]);
    if (started.failed()) {
        ZLog(kTag, this, kZLogDebug, "cmd launch failed with error 0x%x, is powershell %d.",
             static_cast<uint32_t>(-started.code()), m_isPowerShell ? 1 : 0);
        if (pipeEnds[0] >= 0)
            close(pipeEnds[0]);
        (void)stopLocked();  // already failing with kZErrFail
        removeScriptLocked();
        return kZErrFail;
    }
    m_outputRead = pipeEnds[0];
    m_process = std::move(process);
    return kZOK;
}

ZRef<ZFileHandle> ZSystemActionsCmd::duplicateOutputReadHandle() {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_outputRead < 0)
        return nullptr;
    int copy = fcntl(m_outputRead, F_DUPFD_CLOEXEC, 3);
    if (copy < 0)
        return nullptr;
    ZRef<ZFileHandle> handle = ZFileHandle::fileHandleWithNativeHandle(copy, /*owns=*/true);
    if (!handle)
        close(copy);
    return handle;
}

ZResult ZSystemActionsCmd::waitForTermination(int32_t* exitCode) {
    std::lock_guard<std::mutex> lock(m_lock);
    return waitForTerminationLocked(exitCode);
}

ZResult ZSystemActionsCmd::waitForTerminationLocked(int32_t* exitCode) {
    if (!m_process || m_isCollected) {
        ZLog(kTag, this, kZLogDebug, "terminated.");
        return kZOK;
    }
    ZLog(kTag, this, kZLogDebug, "waiting for termination");
    int32_t code = -1;
    ZResult status = m_process->exitStatus(&code);
    if (status == kZErrInProgress) {
        ZLog(kTag, this, kZLogDebug, "process is still active.");
        if (exitCode)
            *exitCode = kZCommandStillActive;
        return kZErrFail;
    }
    if (status.failed()) {
        ZLog(kTag, this, kZLogDebug, "waiting failed with error 0x%x.", static_cast<uint32_t>(-status.code()));
        if (exitCode)
            *exitCode = -1;
        return kZErrFail;
    }
    if (exitCode)
        *exitCode = code;
    // The ended command stays uncollected by the system until teardown: it
    // keeps its process group's id reserved for a later stop.
    m_isCollected = true;
    ZLog(kTag, this, kZLogDebug, "terminated.");
    return kZOK;
}

ZResult ZSystemActionsCmd::stop() {
    std::lock_guard<std::mutex> lock(m_lock);
    return stopLocked();
}

ZResult ZSystemActionsCmd::stopLocked() {
    if (!m_process || m_process->isReaped())
        return kZOK;
    ZLog(kTag, this, kZLogDebug, "stopping job.");
    ZResult result = m_process->killTree();
    if (result.failed())
        ZLog(kTag, this, kZLogDebug, "failed to terminate job object with error 0x%x.", static_cast<uint32_t>(-result.code()));
    return kZOK;
}
