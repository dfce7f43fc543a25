// ZProcessSnapshotLinux: one pass over the process table (/proc), the
// stand-in for the system's process information query. Each record is read
// from the process's own files; a process that ends while it is read is left
// out. Nothing here follows a link but /proc/<pid>/exe, which is only read.
//
// The name in /proc/<pid>/stat is any text the process chose (spaces and
// parentheses included): the fields are taken after its last ")".
//
// Stateless; any thread.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ArborFoundation/Core/ZResult.h"

// The fields of /proc/<pid>/stat the process list uses.
struct ZProcessStat {
    std::string name;          // the kernel's name of the process (at most 15 bytes)
    uint64_t userTicks = 0;    // clock ticks
    uint64_t systemTicks = 0;
    uint32_t threadCount = 0;
    uint64_t startTicks = 0;   // clock ticks after boot
};

struct ZProcessRecord {
    pid_t pid = 0;
    ZProcessStat stat;
    bool hasUID = false;
    uid_t uid = 0;                // the effective user
    bool hasCommandLine = false;  // false for kernel threads and unreadable ones
    std::string commandLine;      // the arguments joined by single spaces
    std::string executablePath;   // "" when it cannot be read
    uint32_t descriptorCount = 0; // open descriptors; 0 when they cannot be listed
};

// Figures of the whole system.
struct ZProcessTotals {
    uint64_t idleTicks = 0;      // idle time of every processor, clock ticks
    int64_t bootTime = 0;        // seconds since 1970, UTC
    uint64_t ticksPerSecond = 100;
};

class ZProcessSnapshotLinux {
public:
    // Reads every process under procRoot ("/proc") in the table's order, and
    // the system figures. isCancelled is asked before each process; when it
    // answers true the walk stops (what was read stays in records).
    // kZOK, or the failure to list procRoot or to read its "stat" file.
    static ZResult read(const std::string& procRoot, std::vector<ZProcessRecord>& records, ZProcessTotals& totals,
                        const std::function<bool()>& isCancelled);
    // One process; false when it is gone or its stat file does not parse.
    static bool readProcess(const std::string& procRoot, pid_t pid, ZProcessRecord& record);

    // The text of /proc/<pid>/stat; false when it does not hold the fields.
    static bool parseStat(const std::string& text, ZProcessStat& stat);
    // The effective uid of a /proc/<pid>/status text.
    static bool parseEffectiveUID(const std::string& text, uid_t& uid);
    // The idle ticks and the boot time of a /proc/stat text.
    static bool parseSystemStat(const std::string& text, uint64_t& idleTicks, int64_t& bootTime);
    // The arguments of a /proc/<pid>/cmdline text joined by spaces; false for
    // an empty text. A name the kernel cut to 15 bytes is completed from the
    // program's file name when that begins with it.
    static bool joinCommandLine(const std::string& text, std::string& commandLine);
    static std::string fullName(const std::string& kernelName, const std::string& commandLineText);
};
