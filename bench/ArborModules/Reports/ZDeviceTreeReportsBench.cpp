// The USB and video reports on a made-up machine of 200 devices each (USB
// devices with an interface on one root hub; display cards with a monitor
// and its EDID), against `cat` reading the same files in the same run: the
// floor of any reader of these files. The counters give our time per device
// and the ratio of our time to cat's (below 1 means faster).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Logging/ZLogger.h"
#include "PlatformBackends/ArborModules/Reports/ZUSBReportLinux.h"
#include "PlatformBackends/ArborModules/Reports/ZVideoReportLinux.h"
#include "Platform/GPU/ZDisplayAdaptersLinux.h"
#include "Support/ZTemporaryDirectory.h"

extern char** environ;

namespace {

constexpr int kDevices = 200;

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// cat of the files, its output thrown away; aborts when it fails, since the
// figures would then time nothing.
void catFiles(const std::vector<std::string>& files) {
    std::vector<char*> argv{const_cast<char*>("/bin/cat")};
    for (const std::string& file : files)
        argv.push_back(const_cast<char*>(file.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    if (spawned != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        abort();
}

// Writes the attributes into the folder and notes their paths.
void writeAll(const std::string& folder, const std::map<std::string, std::string>& attributes,
              std::vector<std::string>& files) {
    std::filesystem::create_directories(folder);
    for (const auto& [name, value] : attributes) {
        ZWriteFile(folder + "/" + name, value);
        files.push_back(folder + "/" + name);
    }
}

struct USBMachine {
    ZTemporaryDirectory root;
    std::vector<std::string> files;

    USBMachine() {
        const std::string sys = root.path() + "/sys";
        const std::string hub = sys + "/devices/pci0000:00/0000:00:14.0/usb1";
        std::filesystem::create_directories(sys + "/bus/usb/devices");
        writeAll(hub, {{"bDeviceClass", "09\n"}, {"maxchild", std::to_string(kDevices) + "\n"}, {"version", " 2.00\n"},
                       {"product", "xHCI Host Controller\n"}, {"uevent", ""}},
                 files);
        symlink("../../../devices/pci0000:00/0000:00:14.0/usb1", (sys + "/bus/usb/devices/usb1").c_str());
        for (int port = 1; port <= kDevices; ++port) {
            const std::string name = "1-" + std::to_string(port);
            const std::string device = hub + "/" + name;
            writeAll(device, {{"idVendor", "046d\n"}, {"idProduct", "c52b\n"}, {"bcdDevice", "1201\n"},
                              {"version", " 2.00\n"}, {"speed", "12\n"}, {"bDeviceClass", "00\n"},
                              {"manufacturer", "Logitech\n"}, {"product", "USB Receiver\n"},
                              {"serial", "SN" + std::to_string(port) + "\n"}, {"uevent", ""}},
                     files);
            symlink("/sys/bus/usb", (device + "/subsystem").c_str());
            writeAll(device + "/" + name + ":1.0", {{"uevent", ""}}, files);
            symlink("/sys/bus/usb", (device + "/" + name + ":1.0/subsystem").c_str());
        }
    }
};

struct VideoMachine {
    ZTemporaryDirectory root;
    std::vector<std::string> files;

    VideoMachine() {
        const std::string sys = root.path() + "/sys";
        std::filesystem::create_directories(sys + "/class/drm");
        std::string edid(128, '\0');
        const char header[8] = {0, '\xff', '\xff', '\xff', '\xff', '\xff', '\xff', 0};
        edid.replace(0, 8, header, 8);
        edid.replace(72, 18, std::string("\0\0\0\xfc\0Studio 27\n   ", 18));
        edid.replace(54, 8, std::string("\x56\x5e\x00\xa0\xa0\xa0\x29\x50", 8));
        files.push_back(ZDisplayAdaptersLinux::kPCIIDsPath);
        for (int n = 0; n < kDevices; ++n) {
            char address[32];
            snprintf(address, sizeof address, "0000:%02x:%02x.0", n / 32 + 1, n % 32);
            const std::string path = std::string("devices/pci0000:00/") + address;
            const std::string card = "card" + std::to_string(n);
            writeAll(sys + "/" + path, {{"vendor", "0x1002\n"}, {"device", "0x73bf\n"},
                                        {"mem_info_vram_total", "17163091968\n"}},
                     files);
            symlink("../../../bus/pci", (sys + "/" + path + "/subsystem").c_str());
            const std::string folder = path + "/drm/" + card;
            writeAll(sys + "/" + folder, {{"uevent", "DEVNAME=dri/" + card + "\n"}}, files);
            symlink("../..", (sys + "/" + folder + "/device").c_str());
            symlink(("../../" + folder).c_str(), (sys + "/class/drm/" + card).c_str());
            writeAll(sys + "/" + folder + "/" + card + "-DP-1",
                     {{"status", "connected\n"}, {"modes", "2560x1440\n"}, {"edid", edid}}, files);
        }
    }
};

// Times the report's runs and cat's reading of the files, turn about;
// aborts when a run does not list the expected number of entries.
void timeAgainstCat(benchmark::State& state, MReport& report, const std::vector<std::string>& files, uint64_t entries) {
    ZLogger::shared()->setDebugOutput(nullptr);
    double ours = 0, theirs = 0;
    for (auto _ : state) {
        const double t0 = now();
        ZRef<ZObject> result = report.report();
        const double t1 = now();
        catFiles(files);
        const double t2 = now();
        ZArray* list = ZConformsTo<ZArray>(result.get());
        if (!list || list->count() != entries)
            abort();
        ours += t1 - t0;
        theirs += t2 - t1;
    }
    state.counters["us_per_device"] = ours * 1e6 / static_cast<double>(state.iterations()) / kDevices;
    state.counters["ratio_to_cat"] = theirs > 0 ? ours / theirs : 0;
}

void BM_USBReportAgainstCat(benchmark::State& state) {
    USBMachine machine;
    ZRef<ZUSBReportLinux> report = ZUSBReportLinux::createWithRoot(machine.root.path());
    timeAgainstCat(state, *report, machine.files, 1);
}
BENCHMARK(BM_USBReportAgainstCat)->Unit(benchmark::kMillisecond);

void BM_VideoReportAgainstCat(benchmark::State& state) {
    VideoMachine machine;
    ZRef<ZVideoReportLinux> report = ZVideoReportLinux::createWithRoot(
        machine.root.path(), ZDisplayAdaptersLinux::kPCIIDsPath, {"/nonexistent/nvapi.so", "/nonexistent/adl.so", ""});
    timeAgainstCat(state, *report, machine.files, kDevices);
}
BENCHMARK(BM_VideoReportAgainstCat)->Unit(benchmark::kMillisecond);

}  // namespace
