#include "Engine/TLP/File/TLPFTUtils.h"

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Errors/ZError.h"
#include "ArborFoundation/Files/ZFileManager.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Runtime/ZThread.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "Engine/TLP/File/TLPFileProto.h"

Z_DEFINE_CLASS_NAME(MTLPFileCancellator);
Z_DEFINE_CLASS_NAME(MTLPFTUtilsStatsProgress);

namespace {

bool isCancelled(MObject* cancellator) {
    MTLPFileCancellator* check = cancellator ? ZConformsTo<MTLPFileCancellator>(cancellator) : nullptr;
    return check && check->isCancelled();
}

bool isThreadCancelled() {
    ZRef<ZThread> thread = ZThread::currentThread();
    return thread && thread->isCancelled();
}

}  // namespace

ZResult TLPFTUtils::pathStatistics(const ZArray* paths, TLPFTUtilsStats& stats, ZRef<ZString>& currentPath,
                                   MObject* cancellator) {
    for (uint64_t i = 0; paths && i < paths->count(); ++i) {
        if (isCancelled(cancellator))
            return ZCheckResult(kZErrCancelled);
        Z_RETURN_IF_FAILED(pathStatisticsOfItem(ZConformsTo<ZString>(paths->objectAtIndexUnretained(i)), stats,
                                                currentPath, cancellator));
    }
    return kZOK;
}

ZResult TLPFTUtils::pathStatisticsOfItem(const ZString* path, TLPFTUtilsStats& stats, ZRef<ZString>& currentPath,
                                         MObject* cancellator) {
    currentPath.reset(const_cast<ZString*>(path));
    if (isThreadCancelled())
        return kZErrCancelled;
    ZRef<ZFileManager> manager = ZFileManager::defaultManager();
    if (!manager || !path)
        return kZErrFail;
    if (manager->isSymbolicLinkAtPath(path)) {
        ++stats.links;
        return kZOK;
    }
    bool isFolder = false;
    if (!manager->fileExistsAtPath(path, &isFolder))
        return kZErrFail;
    if (isFolder) {
        ZRef<ZError> error;
        ZRef<ZArray> names = manager->contentsOfDirectoryAtPath(path, &error);
        if (!names)
            return error ? error->code() : ZResult(kZErrFail);
        for (uint64_t i = 0; i < names->count(); ++i) {
            if (isCancelled(cancellator))
                return kZErrCancelled;
            ZRef<ZString> entry =
                path->stringByAppendingPathComponent(ZConformsTo<ZString>(names->objectAtIndexUnretained(i)));
            Z_RETURN_IF_FAILED(pathStatisticsOfItem(entry.get(), stats, currentPath, cancellator));
        }
        ++stats.folders;
        return kZOK;
    }
    ZRef<ZError> error;
    ZRef<ZDictionary> attributes = manager->attributesOfItemAtPath(path, &error);
    if (!attributes) {
        ZRef<ZString> text = error ? error->description() : nullptr;
        ZLog("TLPFTUtils", nullptr, kZLogInfo, "attributes retrieving error: %s",
             text && text->UTF8String() ? text->UTF8String() : "(null)");
        return error ? error->code() : ZResult(kZErrFail);
    }
    ZRef<ZNumber> size = attributes->objectForKeyOfClass<ZNumber>(kZFileManagerFileSize().get());
    stats.bytes += size ? static_cast<int64_t>(size->unsignedLongLongValue()) : 0;
    ++stats.files;
    if (MTLPFTUtilsStatsProgress* progress =
            cancellator ? ZConformsTo<MTLPFTUtilsStatsProgress>(cancellator) : nullptr)
        progress->statsDidChange(stats);
    return kZOK;
}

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
    // A separator or a NUL would make the name a path: the item would land
    // elsewhere than in the current folder.
    for (uint64_t i = 0; i < name->length(); ++i) {
        const ZChar unit = name->characterAtIndex(i);
        if (unit == u'\\' || unit == u'/' || unit == 0)
            return false;
    }
    return true;
}
