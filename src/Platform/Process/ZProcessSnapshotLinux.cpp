#include "Platform/Process/ZProcessSnapshotLinux.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

namespace {

// The most of one process file that is read: a command line longer than
// this is cut (the system's own limit on one is far below it).
constexpr size_t kMaximumFileBytes = 256 * 1024;

// The file's text, at most kMaximumFileBytes; false when it cannot be opened
// or read.
bool readText(const std::string& path, std::string& text) {
    text.clear();
    int file = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0)
        return false;
    char chunk[4096];
    bool isRead = true;
    while (text.size() < kMaximumFileBytes) {
        ssize_t n = read(file, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            isRead = false;
        if (n <= 0)
            break;
        text.append(chunk, static_cast<size_t>(n));
    }
    close(file);
    if (text.size() > kMaximumFileBytes)
        text.resize(kMaximumFileBytes);
    return isRead;
}

// A decimal number filling the whole field.
bool parseNumber(const std::string& field, uint64_t& value) {
    if (field.empty() || field.size() > 20)
        return false;
    for (char c : field)
        if (c < '0' || c > '9')
            return false;
    errno = 0;
    char* end = nullptr;
    unsigned long long parsed = std::strtoull(field.c_str(), &end, 10);
    if (errno != 0 || end != field.c_str() + field.size())
        return false;
    value = parsed;
    return true;
}

std::vector<std::string> fieldsOf(const std::string& text, size_t from) {
    std::vector<std::string> fields;
    size_t at = from;
    while (at < text.size()) {
        while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n'))
            ++at;
        size_t end = at;
        while (end < text.size() && text[end] != ' ' && text[end] != '\t' && text[end] != '\n')
            ++end;
        if (end > at)
            fields.push_back(text.substr(at, end - at));
        at = end;
    }
    return fields;
}

uint32_t countDescriptors(const std::string& folder) {
    DIR* directory = opendir(folder.c_str());
    if (!directory)
        return 0;
    uint32_t count = 0;
    while (dirent* entry = readdir(directory)) {
        if (entry->d_name[0] != '.')
            ++count;
    }
    closedir(directory);
    return count;
}

bool parsePID(const char* name, pid_t& pid) {
    uint64_t value = 0;
    if (!parseNumber(name, value) || value == 0 || value > 0x7fffffff)
        return false;
    pid = static_cast<pid_t>(value);
    return true;
}

}  // namespace

bool ZProcessSnapshotLinux::parseStat(const std::string& text, ZProcessStat& stat) {
    // "pid (name) state ppid ...": the name may hold anything, ")" included,
    // so it ends at the last ")".
    const size_t open = text.find('(');
    const size_t close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open)
        return false;
    std::vector<std::string> fields = fieldsOf(text, close + 1);
    // From the state (field 3) on: utime 14, stime 15, threads 20, start 22.
    constexpr size_t kUser = 14 - 3, kSystem = 15 - 3, kThreads = 20 - 3, kStart = 22 - 3;
    if (fields.size() <= kStart)
        return false;
    uint64_t threads = 0;
    if (!parseNumber(fields[kUser], stat.userTicks) || !parseNumber(fields[kSystem], stat.systemTicks) ||
        !parseNumber(fields[kThreads], threads) || !parseNumber(fields[kStart], stat.startTicks))
        return false;
    stat.threadCount = threads > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(threads);
    stat.name = text.substr(open + 1, close - open - 1);
    return true;
}

bool ZProcessSnapshotLinux::parseEffectiveUID(const std::string& text, uid_t& uid) {
    // "Uid:\treal\teffective\tsaved\tfilesystem"
    size_t at = text.compare(0, 4, "Uid:") == 0 ? 0 : text.find("\nUid:");
    if (at == std::string::npos)
        return false;
    if (text[at] == '\n')
        ++at;
    size_t end = text.find('\n', at);
    std::vector<std::string> fields = fieldsOf(text.substr(at, end == std::string::npos ? end : end - at), 4);
    uint64_t value = 0;
    if (fields.size() < 2 || !parseNumber(fields[1], value) || value > UINT32_MAX)
        return false;
    uid = static_cast<uid_t>(value);
    return true;
}

bool ZProcessSnapshotLinux::parseSystemStat(const std::string& text, uint64_t& idleTicks, int64_t& bootTime) {
    bool hasIdle = false, hasBootTime = false;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        std::vector<std::string> fields = fieldsOf(line, 0);
        // "cpu user nice system idle ...": the sum over every processor.
        if (fields.size() >= 5 && fields[0] == "cpu")
            hasIdle = parseNumber(fields[4], idleTicks);
        uint64_t value = 0;
        if (fields.size() >= 2 && fields[0] == "btime" && parseNumber(fields[1], value) && value <= INT64_MAX) {
            bootTime = static_cast<int64_t>(value);
            hasBootTime = true;
        }
    }
    return hasIdle && hasBootTime;
}

bool ZProcessSnapshotLinux::joinCommandLine(const std::string& text, std::string& commandLine) {
    commandLine.clear();
    size_t end = text.size();
    while (end > 0 && text[end - 1] == '\0')
        --end;
    if (end == 0)
        return false;
    commandLine.assign(text, 0, end);
    for (char& c : commandLine)
        if (c == '\0')
            c = ' ';
    return true;
}

std::string ZProcessSnapshotLinux::fullName(const std::string& kernelName, const std::string& commandLineText) {
    constexpr size_t kKernelNameLimit = 15;
    if (kernelName.size() < kKernelNameLimit)
        return kernelName;
    std::string program = commandLineText.substr(0, commandLineText.find('\0'));
    size_t slash = program.rfind('/');
    if (slash != std::string::npos)
        program.erase(0, slash + 1);
    return program.compare(0, kernelName.size(), kernelName) == 0 ? program : kernelName;
}

bool ZProcessSnapshotLinux::readProcess(const std::string& procRoot, pid_t pid, ZProcessRecord& record) {
    const std::string folder = procRoot + "/" + std::to_string(pid);
    std::string text;
    record = ZProcessRecord();
    record.pid = pid;
    if (!readText(folder + "/stat", text) || !parseStat(text, record.stat))
        return false;
    if (readText(folder + "/status", text))
        record.hasUID = parseEffectiveUID(text, record.uid);
    if (readText(folder + "/cmdline", text)) {
        record.hasCommandLine = joinCommandLine(text, record.commandLine);
        record.stat.name = fullName(record.stat.name, text);
    }
    char target[4096];
    ssize_t length = readlink((folder + "/exe").c_str(), target, sizeof target - 1);
    if (length > 0)
        record.executablePath.assign(target, static_cast<size_t>(length));
    record.descriptorCount = countDescriptors(folder + "/fd");
    return true;
}

ZResult ZProcessSnapshotLinux::read(const std::string& procRoot, std::vector<ZProcessRecord>& records,
                                    ZProcessTotals& totals, const std::function<bool()>& isCancelled) {
    records.clear();
    std::string text;
    if (!readText(procRoot + "/stat", text))
        return ZResultFromLastError();
    if (!parseSystemStat(text, totals.idleTicks, totals.bootTime))
        return kZErrFail;
    long ticks = sysconf(_SC_CLK_TCK);
    totals.ticksPerSecond = ticks > 0 ? static_cast<uint64_t>(ticks) : 100;
    DIR* directory = opendir(procRoot.c_str());
    if (!directory)
        return ZResultFromLastError();
    while (dirent* entry = readdir(directory)) {
        if (isCancelled && isCancelled())
            break;
        pid_t pid = 0;
        if (!parsePID(entry->d_name, pid))
            continue;
        ZProcessRecord record;
        // A process that ended meanwhile is simply not listed.
        if (readProcess(procRoot, pid, record))
            records.push_back(std::move(record));
    }
    closedir(directory);
    return kZOK;
}
