// Whether a descriptor number still names the file it named before. After a
// close, another thread of the process (the sanitizers' runtime included)
// may open something that takes the freed number, so "the number is open"
// does not tell whether our file is still open; its device and inode do.
#pragma once

#include <sys/stat.h>

struct ZOpenFileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    bool isValid = false;
};

inline ZOpenFileIdentity ZOpenFileIdentityOf(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return {};
    return {info.st_dev, info.st_ino, true};
}

// True while fd still refers to the file identified before.
inline bool ZStillNamesFile(int fd, const ZOpenFileIdentity& identity) {
    const ZOpenFileIdentity now = ZOpenFileIdentityOf(fd);
    return identity.isValid && now.isValid && now.device == identity.device && now.inode == identity.inode;
}
