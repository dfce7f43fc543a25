// ZDefenderReportLinux: the anti-malware area of the inventory report. One
// dictionary telling whether the anti-malware client's real-time protection
// is on, with the fixed "uid" "kZSystemReportDefenderUID".
//
// The client library is loaded once, when the object is made, and only from
// an absolute path: a bare name would let the library search order pick a
// planted file in a process that runs as root. Without the library or one of
// its functions ("WDStatus", "MpManagerOpen", "MpHandleClose") the report is
// null on every call, after one log line at construction.
//
// The library's functions, as C functions: int32_t WDStatus(int32_t*
// enabled), int32_t MpManagerOpen(uint32_t flags, void** handle) and int32_t
// MpHandleClose(void* handle); a negative result is a failure.
#pragma once

#include "ArborFoundation/Core/ZObject.h"
#include "ArborModules/Reports/MReport.h"

class ZDLL;
class ZString;

class ZDefenderReportLinux : public ZObject, public ZDefenderReport {
    Z_DECLARE_CLASS();

public:
    // Where the system's anti-malware client library is looked for.
    static constexpr char kLibraryPath[] = "/usr/lib/telvane/antimalware/libmpclient.so";

    // A report on the system's library (registered creator).
    static ZRef<ZObject> create();
    // A report on the library at the path; a path that is not absolute is
    // not loaded.
    static ZRef<ZDefenderReportLinux> createWithLibrary(const ZString* path);
    void* conformsTo(ZClassName name) override;

    ZRef<ZObject> report() override;

    // Whether the library and its three functions are there.
    bool isLoaded() const;

protected:
    ZDefenderReportLinux() = default;
    ~ZDefenderReportLinux() override;

private:
    void init(const ZString* path);

    using StatusFunction = int32_t (*)(int32_t* isEnabled);
    using OpenFunction = int32_t (*)(uint32_t flags, void** handle);
    using CloseFunction = int32_t (*)(void* handle);

    ZRef<ZDLL> m_library;  // keeps the loaded library's holder
    StatusFunction m_status = nullptr;
    OpenFunction m_open = nullptr;
    CloseFunction m_close = nullptr;
};
