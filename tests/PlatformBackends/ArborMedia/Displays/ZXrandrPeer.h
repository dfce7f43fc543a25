// The xrandr program as the display tests' peer: runs it on a given display
// and reads its monitor list and mode ids.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "Support/ZPeerCommand.h"

struct ZXrandrMonitor {
    std::string name;
    int64_t x = 0, y = 0, width = 0, height = 0;
};

// xrandr with the arguments on the display; true when it succeeded.
inline bool ZRunXrandr(const std::string& display, const std::string& arguments) {
    return ZRunPeerCommand("DISPLAY=" + display + " /usr/bin/xrandr " + arguments + " 2>&1").ok;
}

// `xrandr --listmonitors`: lines " 0: +*screen 1920/508x1080/286+0+0  screen".
inline std::vector<ZXrandrMonitor> ZXrandrMonitors(const std::string& display) {
    std::vector<ZXrandrMonitor> monitors;
    ZPeerOutput output = ZRunPeerCommand("DISPLAY=" + display + " /usr/bin/xrandr --listmonitors");
    for (const std::string& line : output.lines()) {
        const size_t colon = line.find(": ");
        if (line.rfind("Monitors:", 0) == 0 || colon == std::string::npos)
            continue;
        std::string rest = line.substr(colon + 2);
        while (!rest.empty() && (rest[0] == '+' || rest[0] == '*'))
            rest.erase(0, 1);
        ZXrandrMonitor monitor;
        monitor.name = rest.substr(0, rest.find(' '));
        const std::string geometry = rest.substr(rest.find(' ') + 1);
        long width = 0, widthMM = 0, height = 0, heightMM = 0, x = 0, y = 0;
        if (sscanf(geometry.c_str(), "%ld/%ldx%ld/%ld+%ld+%ld", &width, &widthMM, &height, &heightMM, &x, &y) == 6) {
            monitor.width = width;
            monitor.height = height;
            monitor.x = x;
            monitor.y = y;
        }
        monitors.push_back(monitor);
    }
    return monitors;
}

// The RandR id of the named mode from `xrandr --verbose` ("  name (0x4a) ..."),
// 0 when it is not listed.
inline uint32_t ZXrandrModeId(const std::string& display, const std::string& mode) {
    ZPeerOutput output = ZRunPeerCommand("DISPLAY=" + display + " /usr/bin/xrandr --verbose");
    const std::string key = "  " + mode + " (0x";
    for (const std::string& line : output.lines()) {
        if (line.rfind(key, 0) == 0)
            return static_cast<uint32_t>(std::strtoul(line.c_str() + key.size(), nullptr, 16));
    }
    return 0;
}

// Adds a mode of the size at 60 Hz (CVT-like timings) to the output.
inline bool ZXrandrAddMode(const std::string& display, const std::string& name, int width, int height) {
    const std::string timings = std::to_string(width) + " " + std::to_string(width + 110) + " " +
                                std::to_string(width + 150) + " " + std::to_string(width + 370) + " " +
                                std::to_string(height) + " " + std::to_string(height + 5) + " " +
                                std::to_string(height + 10) + " " + std::to_string(height + 30);
    const double clock = (width + 370) * (height + 30) * 60.0 / 1e6;
    return ZRunXrandr(display, "--newmode " + name + " " + std::to_string(clock) + " " + timings) &&
           ZRunXrandr(display, "--addmode screen " + name);
}
