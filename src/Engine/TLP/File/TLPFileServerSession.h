// TLPFileServerSession: a receive session, which rebuilds a tree the viewer
// sends inside one destination folder. It holds a descriptor of every
// folder it has entered and creates each item relative to the current one
// without following links (O_NOFOLLOW, O_EXCL, mkdirat, symlinkat), so a
// link swapped in meanwhile cannot redirect a write; a link it makes must
// point within the destination's share.
//
// Used on the module's lock only (the file server's transport thread).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Core/ZResult.h"

class TLPFileServerShare;
class ZDictionary;
class ZString;

class TLPFileServerSession : public ZObject {
    Z_DECLARE_CLASS();

public:
    // A session into the destination folder (relative beneath the share's
    // folder); destinationPath is its file-system path, used in statuses.
    static ZResult create(int64_t sessionID, TLPFileServerShare* share, const std::string& relative,
                          ZString* destinationPath, ZRef<TLPFileServerSession>& out);
    void* conformsTo(ZClassName name) override;

    int64_t sessionID() const { return m_sessionID; }
    bool isCancelled() const { return m_isCancelled; }
    void markCancelled() { m_isCancelled = true; }
    // The current folder's file-system path.
    ZRef<ZString> currentFolderPath() const;
    // The path of a name in the current folder.
    ZRef<ZString> pathInCurrentFolder(const std::string& name) const;
    bool hasOpenFile() const { return m_openFile >= 0; }

    // True when anything, a dangling link included, has the name in the
    // current folder.
    bool existsInCurrentFolder(const std::string& name) const;
    // A new empty file that becomes the open file (the one before is closed
    // and kept), announced with size bytes; the attributes that Linux can
    // set (mode bits, modification and access times) are applied when it
    // closes.
    ZResult createFile(const std::string& name, int64_t size, const ZDictionary* attributes);
    // A link to target; kZErrNoPermission when the target leads outside the
    // share, kZErrFail when nothing is there.
    ZResult createLink(const std::string& name, const ZString* target, const ZDictionary* attributes);
    // A new folder that becomes the current one.
    ZResult createFolder(const std::string& name, const ZDictionary* attributes);
    // Appends to the open file; kZErrIncomplete for a short write. The file
    // closes once it holds its announced size. isComplete tells whether it
    // did.
    ZResult writeData(const uint8_t* data, uint64_t length, bool& isComplete);
    // Back to the parent folder, giving the folder left its mode and times;
    // false at the destination itself.
    bool levelUp();
    // Leaves every folder entered, as level-ups would (at the finish).
    void leaveAllFolders();
    // Whether the open file holds fewer bytes than announced.
    bool isOpenFileShort() const { return hasOpenFile() && m_written < m_announced; }
    // Closes the open file; removes it when asked. Its path, for logs.
    ZRef<ZString> closeOpenFile(bool remove);

protected:
    TLPFileServerSession() = default;
    ~TLPFileServerSession() override;

private:
    ZResult applyAttributes(int fd, const std::string& name, const ZDictionary* attributes, bool isLink);

    int64_t m_sessionID = 0;
    ZRef<TLPFileServerShare> m_share;
    int m_root = -1;                  // the share's folder (O_PATH); owned
    std::vector<int> m_folders;       // the destination, then each folder entered; owned
    std::vector<std::string> m_names; // the names of the folders entered
    std::vector<ZRef<ZDictionary>> m_folderAttributes;  // theirs, applied when each is left
    std::string m_relative;           // the destination beneath the share's folder
    ZRef<ZString> m_destinationPath;
    int m_openFile = -1;              // the file being received; owned
    std::string m_openFileName;       // its name in the folder that holds it
    int m_openFileFolder = -1;        // a descriptor of that folder; owned
    ZRef<ZDictionary> m_openFileAttributes;  // applied when it closes
    int64_t m_written = 0;
    int64_t m_announced = 0;
    bool m_isCancelled = false;
};
