#include "Platform/Elevation/ZWinHelper.h"

#include <errno.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/System/ZSystemDirectories.h"
#include "ArborFoundation/Text/ZString.h"
#include "Platform/Power/ZPowerLogind.h"
#include "Platform/Process/ZUserProcessPosix.h"

extern char** environ;

namespace {
constexpr const char* kTag = "WinHelper";
}  // namespace

ZResult ZWinHelper::isUserAdmin(bool* isAdmin) {
    if (!isAdmin)
        return kZErrInvalidArguments;
    *isAdmin = geteuid() == 0;
    return kZOK;
}

ZResult ZWinHelper::relaunchElevated(const ZArray* arguments) {
    ZLog(kTag, nullptr, kZLogDebug, "asking for elevation.");
    ZRef<ZSystemDirectories> directories = ZSystemDirectories::create();
    ZRef<ZString> executable = directories ? directories->executablePath() : nullptr;
    const char* path = executable ? executable->UTF8String() : nullptr;
    if (!path || !*path) {
        ZLog(kTag, nullptr, kZLogDebug, "failed to get exe path.");
        return kZErrFail;
    }
    ZSpawnRequest request;
    request.arguments = {"pkexec", path};
    if (arguments) {
        for (uint64_t i = 0, n = arguments->count(); i < n; ++i) {
            const char* argument = nullptr;
            if (ZString* text = ZConformsTo<ZString>(arguments->objectAtIndexUnretained(i)))
                argument = text->UTF8String();
            if (argument)
                request.arguments.push_back(argument);
        }
    }
    // The program's own environment: it is this program, only with more
    // rights (pkexec keeps what it allows of it).
    for (char** entry = environ; entry && *entry; ++entry)
        request.environment.push_back(*entry);
    ZRef<ZPowerLogind> power = ZPowerLogind::create();
    ZResult result = power ? power->launch(request) : ZResult(kZErrFail);
    if (result.failed()) {
        ZLog(kTag, nullptr, kZLogDebug, "failed to execute as admin with error [%lu].", static_cast<uint32_t>(-result.code()));
        return kZErrFail;
    }
    ZLog(kTag, nullptr, kZLogDebug, "executed elevation.");
    return kZOK;
}

ZRef<ZString> ZWinHelper::formatGUID(const ZWinGUID& guid) {
    return ZString::stringWithFormat("%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", guid.data1,
                                     static_cast<uint32_t>(guid.data2), static_cast<uint32_t>(guid.data3),
                                     static_cast<uint32_t>(guid.data4[0]), static_cast<uint32_t>(guid.data4[1]),
                                     static_cast<uint32_t>(guid.data4[2]), static_cast<uint32_t>(guid.data4[3]),
                                     static_cast<uint32_t>(guid.data4[4]), static_cast<uint32_t>(guid.data4[5]),
                                     static_cast<uint32_t>(guid.data4[6]), static_cast<uint32_t>(guid.data4[7]));
}
