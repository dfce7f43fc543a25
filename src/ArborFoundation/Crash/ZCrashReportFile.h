// ZCrashReportFile: the file a crash leaves for the next start. It holds the
// product name, the e-mail and hardware texts and the report, each as
// "<decimal length>\n<bytes>\n" after the first line "TelvaneCrashReport 1".
// write runs inside a signal handler (no allocation, no lock); read checks
// every length against what is left and refuses files above kMaxBytes.
#pragma once

#include <cstddef>
#include <string>

#include "ArborFoundation/Core/ZResult.h"

struct ZCrashReportFields {
    std::string product;
    std::string email;
    std::string hardware;
    std::string report;
};

class ZCrashReportFile {
public:
    static constexpr size_t kMaxBytes = 4u << 20;
    static constexpr const char kSuffix[] = ".report";

    // Writes the four texts to a new file at path (mode 0600, never over an
    // existing one). Async-signal-safe.
    static ZResult write(const char* path, const char* product, const char* email, const char* hardware,
                         const char* report, size_t reportLength);
    // Reads a file at path: kZErrOverflow above kMaxBytes, kZErrInvalidArguments
    // when damaged.
    static ZResult read(const std::string& path, ZCrashReportFields& fields);
    // Decodes the bytes of such a file.
    static ZResult decode(const char* bytes, size_t length, ZCrashReportFields& fields);
};
