#include "ArborModules/Crash/ZCrashReportUploader.h"

#include <cxxabi.h>
#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "ArborFoundation/Crash/ZCrashReportFile.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Errors/ZError.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/URL/ZURL.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "ArborModules/HTTPProto/ZHTTPConnection.h"
#include "ArborModules/HTTPProto/ZHTTPRequest.h"
#include "ArborModules/HTTPProto/ZHTTPResponse.h"
#include "ArborModules/HTTPProto/ZMIMENode.h"

namespace {

constexpr const char kTag[] = "CrashStackWalker";

ZRef<ZString> textOf(const std::string& utf8) {
    ZRef<ZString> text = ZString::stringWithBytes(utf8.data(), utf8.size(), kZStringEncodingUTF8);
    if (text)
        return text;
    // Bytes that are not UTF-8 (a damaged symbol name) are sent as "?".
    std::string ascii = utf8;
    for (char& c : ascii) {
        if (static_cast<unsigned char>(c) >= 0x80)
            c = '?';
    }
    return ZString::stringWithBytes(ascii.data(), ascii.size(), kZStringEncodingASCII);
}

bool hasSuffix(const std::string& name, const char* suffix) {
    const size_t length = strlen(suffix);
    return name.size() > length && name.compare(name.size() - length, length, suffix) == 0;
}

}  // namespace

std::string ZCrashReportUploader::demangledReport(const std::string& report) {
    std::string out;
    out.reserve(report.size());
    size_t at = 0;
    while (at < report.size()) {
        // A symbol name stands after " : " in a frame line.
        size_t found = report.find(" : _Z", at);
        if (found == std::string::npos) {
            out.append(report, at, std::string::npos);
            break;
        }
        const size_t start = found + 3;
        size_t end = start;
        while (end < report.size() && report[end] != ' ' && report[end] != '\n')
            ++end;
        out.append(report, at, start - at);
        const std::string mangled = report.substr(start, end - start);
        int status = -1;
        char* readable = abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status);
        out.append(status == 0 && readable ? readable : mangled.c_str());
        free(readable);
        at = end;
    }
    return out;
}

ZRef<ZMutableHTTPRequest> ZCrashReportUploader::requestForReport(ZURL* url, const ZCrashReportFields& fields) {
    ZRef<ZMutableHTTPRequest> request = ZHTTPRequest::requestWithURL(url);
    if (!request)
        return {};
    request->setMethod(ZString::stringWithUTF8String("POST").get());
    const std::pair<const char*, std::string> parts[] = {
        {"comment", "immediate reporter"},
        {"product", fields.product},
        {"email", fields.email},
        {"hardware-info", fields.hardware},
        {"report", demangledReport(fields.report)},
    };
    for (const auto& [name, value] : parts) {
        ZRef<ZMIMENode> node = ZMIMENode::nodeWithString(ZString::stringWithUTF8String(name).get(), textOf(value).get());
        if (!node)
            return {};
        request->addMIMEPart(node.get());
    }
    return request;
}

ZResult ZCrashReportUploader::uploadLeftoverReports(const std::string& folder, const ZString* reportURL, size_t& sent) {
    sent = 0;
    ZRef<ZURL> url = reportURL ? ZURL::URLWithString(reportURL) : ZRef<ZURL>();
    ZRef<ZString> scheme = url ? url->scheme() : ZRef<ZString>();
    const std::string schemeText = scheme && scheme->UTF8String() ? scheme->UTF8String() : "";
    if (schemeText != "http" && schemeText != "https")
        return kZErrInvalidArguments;

    std::vector<std::string> names;
    if (DIR* directory = opendir(folder.c_str())) {
        while (dirent* entry = readdir(directory)) {
            if (hasSuffix(entry->d_name, ZCrashReportFile::kSuffix))
                names.emplace_back(entry->d_name);
        }
        closedir(directory);
    }

    ZResult result = kZOK;
    for (const std::string& name : names) {
        const std::string path = folder + "/" + name;
        ZCrashReportFields fields;
        ZResult read = ZCrashReportFile::read(path, fields);
        if (read.failed()) {
            ZLog(kTag, nullptr, kZLogDebug, "skipping crash report %s: %s", name.c_str(),
                 read.code() == kZErrOverflow ? "too large" : "damaged");
            if (unlink(path.c_str()) != 0)
                ZLog(kTag, nullptr, kZLogDebug, "crash report %s could not be removed", name.c_str());
            continue;
        }
        // The handler could only write it to standard error: the log gets it now.
        ZLog(kTag, nullptr, kZLogDebug, "crash report %s:\n\n%s", name.c_str(), demangledReport(fields.report).c_str());
        ZLog(kTag, nullptr, kZLogDebug, "preparing to send");
        ZRef<ZMutableHTTPRequest> request = requestForReport(url.get(), fields);
        if (!request) {
            result = kZErrFail;
            continue;
        }
        ZLog(kTag, nullptr, kZLogDebug, "sending crash report");
        ZRef<ZHTTPResponse> response;
        ZRef<ZError> error;
        ZRef<ZData> body = ZHTTPConnection::sendSynchronousRequest(request.get(), response, error);
        if (body) {
            ZRef<ZString> reply = ZString::stringWithData(body.get(), kZStringEncodingUTF8);
            ZLog(kTag, nullptr, kZLogDebug, "crash report sent, server response: %s.",
                 reply && reply->UTF8String() ? reply->UTF8String() : "NULL");
        } else {
            ZLog(kTag, nullptr, kZLogDebug, "crash report null reply.");
        }
        const int32_t status = response ? response->statusCode() : 0;
        if (status < 200 || status > 299) {
            // Kept for the next start.
            result = error ? error->code() : ZResult(kZErrFail);
            continue;
        }
        ++sent;
        if (unlink(path.c_str()) != 0)
            ZLog(kTag, nullptr, kZLogDebug, "crash report %s could not be removed", name.c_str());
    }
    return result;
}
