#include "Engine/TLP/File/TLPFileServerFileEntry.h"

#include "ArborFoundation/Files/ZFileHandle.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Text/ZString.h"
#include "Engine/TLP/File/TLPFileBeneath.h"
#include "Engine/TLP/File/TLPFileServerShare.h"

Z_DEFINE_CLASS_NAME(TLPFileServerFileEntry);

ZRef<TLPFileServerFileEntry> TLPFileServerFileEntry::create(ZString* path, ZFileHandle* file,
                                                            TLPFileServerShare* share) {
    ZRef<TLPFileServerFileEntry> entry(new TLPFileServerFileEntry);
    entry->m_path.reset(path);
    entry->m_file.reset(file);
    entry->m_share.reset(share);
    return entry;
}

TLPFileServerFileEntry::~TLPFileServerFileEntry() = default;

void* TLPFileServerFileEntry::conformsTo(ZClassName name) {
    return ZConformsToChain<TLPFileServerFileEntry, ZObject>(this, name);
}

void TLPFileServerFileEntry::applyOwner() {
    if (!m_share || !m_share->owner() || !m_file)
        return;
    // The open file itself, so that no later rename of its path misleads.
    ZResult result = TLPFileBeneath::setOwner(m_file->nativeHandle(), m_share->owner());
    if (result.failed())
        ZLog("TLPFileServerFileEntry", this, kZLogDebug, "failed to set file owner, err %d", result.code());
}
