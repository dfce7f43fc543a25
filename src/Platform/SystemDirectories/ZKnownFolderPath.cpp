#include "Platform/SystemDirectories/ZKnownFolderPath.h"

#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>
#include <vector>

#include "ArborFoundation/Files/ZFileManager.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Text/ZString.h"

namespace {

struct FolderInfo {
    ZKnownFolder folder;
    // The folder's identifier where folders are known by GUID; it names the
    // folder in log lines.
    const char* guid;
    // The name in user-dirs.dirs (XDG_<name>_DIR), for the user's folders.
    const char* xdgName;
};

constexpr FolderInfo kFolders[] = {
    {ZKnownFolder::documents, "FDD39AD0-238F-46AF-ADB4-6C85480369C7", "DOCUMENTS"},
    {ZKnownFolder::roamingAppData, "3EB685DB-65F9-4CF6-A03A-E3EF65729F3D", nullptr},
    {ZKnownFolder::localAppData, "F1B32785-6FBA-4FCF-9D55-7B8E7F157091", nullptr},
    {ZKnownFolder::programData, "62AB5D82-FDC1-4DC3-A9DD-070D1D495D97", nullptr},
    {ZKnownFolder::profile, "5E6C858F-0E22-4760-9AFE-EA3317B67173", nullptr},
    {ZKnownFolder::desktop, "B4BFCC3A-DB2C-424C-B029-7FE99A87C641", "DESKTOP"},
    {ZKnownFolder::downloads, "374DE290-123F-4565-9164-39C4925E467B", "DOWNLOAD"},
    {ZKnownFolder::music, "4BD8D571-6D19-48D3-BE97-422220080E43", "MUSIC"},
    {ZKnownFolder::pictures, "33E28130-4E1E-4676-835A-98395C3BC3BB", "PICTURES"},
    {ZKnownFolder::videos, "18989B1D-99B5-455B-841C-AB7C74E4DDFC", "VIDEOS"},
};

const FolderInfo& infoOf(ZKnownFolder folder) {
    for (const FolderInfo& info : kFolders) {
        if (info.folder == folder)
            return info;
    }
    return kFolders[0];
}

bool isCurrentUser(uint32_t userID) { return userID == kZCurrentUserID || userID == geteuid(); }

// An environment variable that holds an absolute path; relative values are
// ignored, as the XDG rules ask.
std::string absoluteEnvironmentPath(const char* name) {
    const char* value = getenv(name);
    return value && value[0] == '/' ? std::string(value) : std::string();
}

std::string passwordHome(uid_t uid) {
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    struct passwd entry;
    struct passwd* found = nullptr;
    while (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == ERANGE && buffer.size() < (1u << 20))
        buffer.resize(buffer.size() * 2);
    return found && found->pw_dir && found->pw_dir[0] == '/' ? std::string(found->pw_dir) : std::string();
}

std::string homeOf(uint32_t userID) {
    if (isCurrentUser(userID)) {
        std::string home = absoluteEnvironmentPath("HOME");
        return home.empty() ? passwordHome(geteuid()) : home;
    }
    return passwordHome(static_cast<uid_t>(userID));
}

std::string configHomeOf(uint32_t userID, const std::string& home) {
    if (isCurrentUser(userID)) {
        std::string config = absoluteEnvironmentPath("XDG_CONFIG_HOME");
        if (!config.empty())
            return config;
    }
    return home + "/.config";
}

// The value of XDG_<name>_DIR in user-dirs.dirs: "$HOME/..." or an absolute
// path, in double quotes (backslash escapes the next character) or bare. The
// last assignment counts, as when the shell reads the file. Empty when the
// file or a usable entry is missing.
std::string userDirectoryEntry(const std::string& file, const std::string& name, const std::string& home) {
    std::ifstream in(file);
    std::string key = "XDG_" + name + "_DIR=";
    std::string result;
    for (std::string line; std::getline(in, line);) {
        size_t at = line.find_first_not_of(" \t");
        if (at == std::string::npos || line.compare(at, key.size(), key) != 0)
            continue;
        at += key.size();
        std::string value;
        if (at < line.size() && line[at] == '"') {
            for (size_t i = at + 1; i < line.size() && line[i] != '"'; ++i) {
                if (line[i] == '\\' && i + 1 < line.size())
                    ++i;
                value.push_back(line[i]);
            }
        } else {
            size_t end = line.find_first_of(" \t", at);
            value = line.substr(at, end == std::string::npos ? std::string::npos : end - at);
        }
        if (value.compare(0, 5, "$HOME") == 0 && (value.size() == 5 || value[5] == '/'))
            result = home + value.substr(5);
        else if (!value.empty() && value[0] == '/')
            result = value;
        else
            result.clear();
    }
    return result;
}

// The folder's path, or empty with the reason in err.
std::string locate(const FolderInfo& info, uint32_t userID, int& err) {
    if (info.folder == ZKnownFolder::programData)
        return "/var/lib";
    std::string home = homeOf(userID);
    if (home.empty()) {
        err = ENOENT;
        return std::string();
    }
    switch (info.folder) {
        case ZKnownFolder::profile:
            return home;
        case ZKnownFolder::roamingAppData:
            return configHomeOf(userID, home);
        case ZKnownFolder::localAppData: {
            std::string data = isCurrentUser(userID) ? absoluteEnvironmentPath("XDG_DATA_HOME") : std::string();
            return data.empty() ? home + "/.local/share" : data;
        }
        default: {
            std::string entry =
                userDirectoryEntry(configHomeOf(userID, home) + "/user-dirs.dirs", info.xdgName, home);
            if (!entry.empty())
                return entry;
            return info.folder == ZKnownFolder::desktop ? home + "/Desktop" : home;
        }
    }
}

}  // namespace

ZRef<ZString> ZKnownFolderPath(ZKnownFolder folder, bool create, uint32_t userID) {
    const FolderInfo& info = infoOf(folder);
    int err = 0;
    std::string path = locate(info, userID, err);
    ZRef<ZString> result = path.empty() ? nullptr : ZString::stringWithUTF8String(path.c_str());
    if (!path.empty() && !result)
        err = EILSEQ;
    if (result && create) {
        ZRef<ZFileManager> manager = ZFileManager::defaultManager();
        ZResult made = manager ? manager->createDirectoryAtPath(result.get(), /*withIntermediateDirectories=*/true)
                               : ZResult(kZErrFail);
        if (made.failed()) {
            err = made.code();
            result = nullptr;
        }
    }
    if (!result)
        ZLog("SystemDirectories", nullptr, kZLogInfo, "failed to get known folder [%s] path with error [0x%x].", info.guid,
             static_cast<unsigned>(err));
    return result;
}
