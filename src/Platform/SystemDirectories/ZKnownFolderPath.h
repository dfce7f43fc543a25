// The known folders of the user and of the machine, found the way freedesktop
// programs find them:
// - the user's home: $HOME (when absolute), else the password database;
// - roaming application data: $XDG_CONFIG_HOME, else ~/.config;
// - local application data: $XDG_DATA_HOME, else ~/.local/share;
// - documents, desktop, downloads, music, pictures and videos: the
//   XDG_*_DIR entries of user-dirs.dirs in the configuration folder, else
//   the home folder (the desktop: ~/Desktop), as xdg-user-dir answers;
// - the machine's application data: /var/lib.
// Environment variables count only for the current user; another user's
// folders come from that user's home.
#pragma once

#include <cstdint>

#include "ArborFoundation/Core/ZObject.h"

class ZString;

enum class ZKnownFolder {
    documents,
    roamingAppData,
    localAppData,
    programData,
    profile,
    desktop,
    downloads,
    music,
    pictures,
    videos,
};

// The user id that stands for the user running the process.
inline constexpr uint32_t kZCurrentUserID = 0xFFFFFFFF;

// The folder's path, or null with a log line (tag "SystemDirectories",
// level 2) when it cannot be found or, with create set, cannot be made along
// with its missing parents.
ZRef<ZString> ZKnownFolderPath(ZKnownFolder folder, bool create, uint32_t userID = kZCurrentUserID);
