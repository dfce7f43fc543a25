// The inventory reports against the tools a Linux administrator would run for
// the same facts, on the same files in the same run: the processor report
// against `lscpu -J` on this machine, the memory and system reports against
// `dmidecode --from-dump` of the SMBIOS tables the benchmark writes (the
// reports read the same tables as a made-up machine). A tool is a process of
// its own, so its figure is the floor of a fact-gathering step that starts
// one. The ratio counter is our time over the tool's (below 1 means faster).
//
// Also one answered inventory query against reading its files directly: the
// price of the query form.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Device/ZDeviceInfo.h"
#include "ArborFoundation/Logging/ZLogger.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborModules/Reports/ZDrive.h"
#include "ArborModules/Reports/ZDrivesDB.h"
#include "PlatformBackends/ArborModules/Reports/ZMemoryReportLinux.h"
#include "PlatformBackends/ArborModules/Reports/ZProcessorReportLinux.h"
#include "PlatformBackends/ArborModules/Reports/ZSystemReportLinux.h"
#include "Platform/Device/ZDeviceFactsFake.h"
#include "Platform/Device/ZSystemFactFile.h"
#include "Platform/Firmware/ZSMBIOSBuilder.h"
#include "Platform/Firmware/ZSMBIOSTable.h"
#include "Platform/WMI/ZWbemAccessor.h"
#include "Support/ZTemporaryDirectory.h"

extern char** environ;

namespace {

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// Runs the program with its output thrown away; aborts when it does not exit
// with the status expected of it, since the figures would then time nothing.
void runTool(const std::vector<std::string>& arguments, int expectedStatus = 0) {
    std::vector<char*> argv;
    for (const std::string& a : arguments)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    if (spawned != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) != expectedStatus) {
        fprintf(stderr, "%s failed\n", argv[0]);
        abort();
    }
}

// A made-up machine: DMI values, eight memory devices and their array, the
// same table as dmidecode's dump file.
struct Machine {
    ZTemporaryDirectory root;
    std::string dumpPath;
    std::vector<uint8_t> raw;

    Machine() {
        // The reports' debug lines would be timed with them.
        ZLogger::shared()->setDebugOutput(nullptr);
        ZSMBIOSBuilder b;
        b.memoryArray(0x10, 3);
        for (uint16_t i = 0; i < 8; ++i)
            b.memoryDevice(static_cast<uint16_t>(0x20 + i), 0x10, 8192, 0, 24, 3200,
                           {"DIMM " + std::to_string(i), "BANK " + std::to_string(i), "Maker", "S" + std::to_string(i),
                            "P" + std::to_string(i)});
        b.end();
        raw = b.raw(3, 2);
        const ZBytes entry = b.entryPoint(3, 2, 0);
        const ZBytes dump = b.dump(3, 2);
        dumpPath = root / "dump.bin";
        const std::pair<const char*, std::string> files[] = {
            {"sys/firmware/dmi/tables/smbios_entry_point", std::string(entry.begin(), entry.end())},
            {"sys/firmware/dmi/tables/DMI", std::string(b.table.begin(), b.table.end())},
            {"sys/class/dmi/id/product_uuid", "4C4C4544-0000-1010-8000-B2C04F313233\n"},
            {"sys/class/dmi/id/board_vendor", "Boards Ltd\n"},
            {"sys/class/dmi/id/board_name", "X1\n"},
            {"sys/class/dmi/id/board_serial", "MB-1\n"},
            {"sys/class/dmi/id/board_version", "1.0\n"},
            {"sys/class/dmi/id/bios_version", "1.2.3\n"},
            {"proc/stat", "cpu 1 2 3 4\nbtime 1672907400\n"},
        };
        for (const auto& [path, text] : files) {
            if (!ZWriteMachineFile(root, path, text))
                abort();
        }
        if (!ZWriteFile(dumpPath, std::string(dump.begin(), dump.end())))
            abort();
    }
};

// Runs ours and the peer in turn each iteration and sets the counter to our
// time over theirs.
template <typename Ours, typename Theirs>
void timeAgainst(benchmark::State& state, const char* counter, Ours ours, Theirs theirs) {
    double oursSeconds = 0, theirsSeconds = 0;
    for (auto _ : state) {
        const double t0 = now();
        ours();
        const double t1 = now();
        theirs();
        const double t2 = now();
        oursSeconds += t1 - t0;
        theirsSeconds += t2 - t1;
    }
    state.counters[counter] = theirsSeconds > 0 ? oursSeconds / theirsSeconds : 0;
}

void BM_ProcessorReportAgainstLscpu(benchmark::State& state) {
    timeAgainst(
        state, "ratio_to_lscpu",
        [] {
            ZRef<ZWbemAccessor> inventory = ZWbemAccessor::create();
            if (!ZProcessorReportLinux::reportFrom(inventory.get()))
                abort();
        },
        [] { runTool({"lscpu", "-J"}); });
}
BENCHMARK(BM_ProcessorReportAgainstLscpu)->Unit(benchmark::kMicrosecond);

void BM_MemoryReportAgainstDmidecode(benchmark::State& state) {
    Machine machine;
    const uint64_t total = 64ull << 30;
    timeAgainst(
        state, "ratio_to_dmidecode",
        [&] {
            std::vector<uint8_t> raw;
            if (!ZSMBIOSTable::readRaw(machine.root.path(), raw))
                abort();
            ZRef<ZMutableArray> modules = ZMemoryReportLinux::reportFrom(raw.data(), raw.size(), nullptr, &total);
            if (!modules || modules->count() != 8)
                abort();
        },
        [&] { runTool({"dmidecode", "--from-dump", machine.dumpPath, "-t", "16,17"}); });
}
BENCHMARK(BM_MemoryReportAgainstDmidecode)->Unit(benchmark::kMicrosecond);

void BM_SystemReportAgainstDmidecode(benchmark::State& state) {
    Machine machine;
    ZRef<ZDeviceInfo> info = ZDeviceInfo::sharedInstance();
    timeAgainst(
        state, "ratio_to_dmidecode",
        [&] {
            ZRef<ZWbemAccessor> inventory = ZWbemAccessor::createWithRoot(machine.root.path());
            if (!ZSystemReportLinux::reportFrom(info.get(), inventory.get()))
                abort();
        },
        [&] { runTool({"dmidecode", "--from-dump", machine.dumpPath, "-t", "0,1,2"}); });
}
BENCHMARK(BM_SystemReportAgainstDmidecode)->Unit(benchmark::kMicrosecond);

void BM_QueryAgainstReadingItsFiles(benchmark::State& state) {
    Machine machine;
    ZRef<ZWbemAccessor> inventory = ZWbemAccessor::createWithRoot(machine.root.path());
    ZRef<ZString> query = ZString::constant("select * from win32_baseboard");
    const std::string dmi = machine.root.path() + "/sys/class/dmi/id/";
    timeAgainst(
        state, "ratio_to_files",
        [&] {
            ZRef<ZArray> boards = inventory->executeQuery(query.get());
            if (!boards || boards->count() != 1)
                abort();
        },
        [&] {
            for (const char* name : {"board_vendor", "board_name", "board_serial", "board_version"})
                benchmark::DoNotOptimize(ZSystemFactFile::readValue(dmi + name).get());
        });
}
BENCHMARK(BM_QueryAgainstReadingItsFiles)->Unit(benchmark::kMicrosecond);

// One drive lookup against `smartctl -P showall` for the same model and
// firmware on the same database file (smartctl answers that query with exit
// status 1: no device was opened). Our database is compiled on first use,
// before the timing.
void BM_DriveLookupAgainstSmartctl(benchmark::State& state) {
    ZRef<ZString> model = ZString::stringWithUTF8String("WDC WD40EFRX-68N32N0");
    ZRef<ZString> firmware = ZString::stringWithUTF8String("82.00A82");
    if (ZDrivesDB::driveForModel(model.get(), firmware.get())->kind() != kZDriveKindDrive)
        abort();
    timeAgainst(
        state, "ratio_to_smartctl",
        [&] {
            if (ZDrivesDB::driveForModel(model.get(), firmware.get())->kind() != kZDriveKindDrive)
                abort();
        },
        [] {
            runTool({"smartctl", "-B", "/usr/share/smartmontools/drivedb.h", "-P", "showall", "WDC WD40EFRX-68N32N0",
                     "82.00A82"},
                    1);
        });
}
BENCHMARK(BM_DriveLookupAgainstSmartctl)->Unit(benchmark::kMicrosecond);

}  // namespace
