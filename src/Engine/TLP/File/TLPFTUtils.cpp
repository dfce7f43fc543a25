#include "Engine/TLP/File/TLPFTUtils.h"

#include "ArborFoundation/Text/ZString.h"
#include "Engine/TLP/File/TLPFileProto.h"

int32_t TLPFTUtils::fileErrorFromSystemError(ZResult result) {
    switch (result.code()) {
    case kZOK: return TLPFileErrorNone;
    case kZErrCancelled: return TLPFileErrorCancelled;
    case kZErrInvalidArguments: return TLPFileErrorInvalidArguments;
    case kZErrNotImplemented: return TLPFileErrorNotImplemented;
    case kZErrNoPermission: return TLPFileErrorAccessDenied;
    case kZErrNotFound: return TLPFileErrorNotFound;
    case -14: return TLPFileErrorNoSuchHandle;
    case kZErrSharingViolation: return TLPFileErrorBusy;
    case kZErrEOF: return TLPFileErrorEnd;
    case kZErrFileAccessDenied: return TLPFileErrorAccessDenied;
    case kZErrFileExists: return TLPFileErrorExists;
    case kZErrFileNotFound: return TLPFileErrorNoSuchFile;
    case -507: return TLPFileErrorMapped507;
    case -509: return TLPFileErrorMapped509;
    default: return TLPFileErrorFailure;
    }
}

bool TLPFTUtils::isValidItemName(const ZString* name) {
    if (!name)
        return false;
    ZRef<ZString> trimmed = name->stringByTrimmingWhitespace();
    if (!trimmed || trimmed->length() == 0)
        return false;
    if (name->isEqual(ZString::constant(".").get()) || name->isEqual(ZString::constant("..").get()))
        return false;
    for (uint64_t i = 0; i < trimmed->length(); ++i)
        if (trimmed->characterAtIndex(i) == u'\\')
            return false;
    return true;
}
