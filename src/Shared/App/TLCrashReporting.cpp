#include "Shared/App/TLCrashReporting.h"

#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "ArborFoundation/Crash/ZCrashLogLines.h"
#include "ArborFoundation/Crash/ZCrashText.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborModules/Crash/ZCrashReportUploader.h"
#include "Platform/Crash/ZCrashHandler.h"

namespace {

constexpr const char* kLogTag = "CrashStackWalker";

std::mutex s_lock;          // guards the two below
std::string s_folder;       // where install put the reports, "" before
// The posting thread until finish joins it. Never destroyed otherwise: a
// program that ends by exit while it runs must not end in std::terminate.
std::thread* s_sender = nullptr;

}  // namespace

ZResult TLCrashReporting::install(const std::string& logsFolder) {
    ZCrashHandler::setReportCallback(&TLCrashReporting::appendLog);
    if (logsFolder.empty()) {
        ZLog(kLogTag, nullptr, kZLogInfo, "no log folder: crash reports are not written");
        return kZErrFileIO;
    }
    const std::string folder = logsFolder + "/" + kFolderName;
    const ZResult installed = ZCrashHandler::install(folder.c_str());
    if (installed.failed()) {
        ZLog(kLogTag, nullptr, kZLogInfo, "crash reports are not written to %s: %d", folder.c_str(), installed.code());
        return installed;
    }
    ZLog(kLogTag, nullptr, kZLogDebug, "crash reports go to %s", folder.c_str());
    std::lock_guard<std::mutex> guard(s_lock);
    s_folder = folder;
    return kZOK;
}

void TLCrashReporting::appendLog(ZCrashText& report) {
    if (!ZCrashLogLines::isKept())
        return;
    report.append("\nLog:\n");
    ZCrashLogLines::copyTo(report);
}

std::string TLCrashReporting::reportAddress() {
    const char* value = std::getenv(kReportAddressVariable);
    return value ? value : kDefaultReportAddress;
}

void TLCrashReporting::sendLeftoverReports() {
    std::lock_guard<std::mutex> guard(s_lock);
    if (s_folder.empty() || s_sender)
        return;
    s_sender = new std::thread([folder = s_folder, address = reportAddress()] {
        size_t sent = 0;
        const ZResult result =
            ZCrashReportUploader::uploadLeftoverReports(folder, ZString::stringWithUTF8String(address.c_str()).get(), sent);
        if (result.failed())
            ZLog(kLogTag, nullptr, kZLogInfo, "crash reports not sent to %s: %d", address.c_str(), result.code());
        else if (sent > 0)
            ZLog(kLogTag, nullptr, kZLogInfo, "crash reports sent to %s: %d", address.c_str(), static_cast<int>(sent));
    });
}

void TLCrashReporting::finish() {
    std::unique_ptr<std::thread> sender;
    {
        std::lock_guard<std::mutex> guard(s_lock);
        sender.reset(std::exchange(s_sender, nullptr));
    }
    if (sender && sender->joinable())
        sender->join();
}
