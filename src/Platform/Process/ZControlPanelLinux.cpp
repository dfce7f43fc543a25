#include "Platform/Process/ZControlPanelLinux.h"

#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Text/ZString.h"

ZResult ZControlPanelLinux::runAndWait(const ZString* command) {
    if (!command)
        return kZErrInvalidArguments;
    ZLog(kLogTag, nullptr, kZLogInfo, "no control panel here; would run \"%s\".", command->UTF8String());
    return kZErrNotImplemented;
}
