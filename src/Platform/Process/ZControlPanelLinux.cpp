#include "Platform/Process/ZControlPanelLinux.h"

#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Text/ZString.h"

ZResult ZControlPanelLinux::runAndWait(const ZString* command) {
    if (!command)
        return kZErrInvalidArguments;
    ZLog(kLogTag, nullptr, 2, "no control panel here; would run \"%s\".", command->UTF8String());
    return kZErrNotImplemented;
}
