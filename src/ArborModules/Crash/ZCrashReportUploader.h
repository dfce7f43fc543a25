// ZCrashReportUploader: sends the crash reports a previous run left behind,
// from an ordinary context at start-up, as an HTTP form of five text parts
// ("comment", "product", "email", "hardware-info", "report") posted to the
// configured report address only. Peers of an https address are checked.
// A report is removed once the collector answered with a success status;
// one that is damaged or too large is removed with a log line; one whose
// sending failed stays for the next start.
#pragma once

#include <cstddef>
#include <string>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Core/ZResult.h"

class ZMutableHTTPRequest;
class ZString;
class ZURL;
struct ZCrashReportFields;

class ZCrashReportUploader {
public:
    // Sends every report in the folder to the address; sent counts the
    // reports the collector took. kZErrInvalidArguments for an address that
    // is not http or https; the failure of the last report that could not
    // be sent otherwise.
    static ZResult uploadLeftoverReports(const std::string& folder, const ZString* reportURL, size_t& sent);

    // The form request for one report.
    static ZRef<ZMutableHTTPRequest> requestForReport(ZURL* url, const ZCrashReportFields& fields);

    // The report with the mangled symbol names of its frame lines replaced
    // by their readable form (the handler cannot demangle without allocating).
    static std::string demangledReport(const std::string& report);
};
