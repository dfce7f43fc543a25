// ZAptUpgradeSimulation: asks apt which installed packages an upgrade would
// change, without changing anything: "apt-get -s upgrade" run from an
// argument vector (no shell), without apt's lock (a simulation needs none
// and must not wait behind a running install), in the C locale, with
// standard input and error on /dev/null.
//
// Any thread; nothing is kept between calls.
#pragma once

#include <cstdint>
#include <string>

#include "ArborFoundation/Core/ZResult.h"

class ZAptUpgradeSimulation {
public:
    static constexpr char kAptGet[] = "/usr/bin/apt-get";
    // The most output read; more ends the run as a failure.
    static constexpr size_t kOutputLimit = 16u << 20;
    // How long the run may take.
    static constexpr int kTimeoutMilliseconds = 120000;

    // Runs the simulation against the apt tree at aptRoot ("" for the
    // system's own, else apt's Dir option) and collects its standard
    // output. kZOK; kZErrFail when apt cannot be started or exits with a
    // failure, kZErrOverflow for too much output, kZErrTimeout when it takes
    // too long (the run is ended then).
    static ZResult run(const std::string& aptRoot, std::string& output);

    // The number of install lines ("Inst ...") of a simulation's output,
    // when the output is a complete one: its summary line ("N upgraded, M
    // newly installed, ...") is there and agrees with the lines. False for
    // any other text.
    static bool installCount(const std::string& output, uint32_t& out);
};
