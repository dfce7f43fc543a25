#include "PlatformBackends/ArborMedia/FileIcons/ZFileIconExtractorLinux.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborMedia/Imaging/ZBitmapGeneric.h"
#include "ArborMedia/Imaging/ZImageDecoder.h"
#include "ArborMedia/Imaging/ZImageEncoder.h"
#include "ArborMedia/Imaging/ZImageEncoderPNG.h"

Z_DEFINE_CLASS_NAME(ZFileIconExtractorLinux);
Z_REGISTER_IMPLEMENTATION(ZFileIconExtractorLinux, ZFileIconExtractor, &ZFileIconExtractorLinux::create, 1);

namespace {

constexpr const char* kLogTag = "FileIconExtractor";
// Shortcuts and icon files larger than this are not read.
constexpr off_t kMaxFileSize = 4 * 1024 * 1024;
constexpr int kGenericSize = 48;

const char* const kThemes[] = {"Adwaita", "hicolor"};
const char* const kSizes[] = {"48x48", "64x64", "96x96", "32x32", "128x128", "256x256", "24x24", "22x22", "16x16", "512x512"};
const char* const kContexts[] = {"apps", "mimetypes", "places", "devices", "legacy", "status", "categories", "actions", "emblems"};

// The folders holding icon themes, most specific first.
std::vector<std::string> dataFolders() {
    std::vector<std::string> folders;
    const char* home = std::getenv("XDG_DATA_HOME");
    const char* user = std::getenv("HOME");
    if (home && *home == '/')
        folders.push_back(home);
    else if (user && *user == '/')
        folders.push_back(std::string(user) + "/.local/share");
    const char* dirs = std::getenv("XDG_DATA_DIRS");
    std::string list = dirs && *dirs ? dirs : "/usr/local/share:/usr/share";
    std::stringstream stream(list);
    std::string folder;
    while (std::getline(stream, folder, ':')) {
        // Relative entries are not folders of the system.
        if (!folder.empty() && folder[0] == '/')
            folders.push_back(folder);
    }
    return folders;
}

bool isRegularFile(const std::string& path, off_t* size = nullptr) {
    struct stat info;
    if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    if (size)
        *size = info.st_size;
    return true;
}

// A regular file's bytes, when it is not too large.
bool readSmallFile(const std::string& path, std::string& out) {
    off_t size = 0;
    if (!isRegularFile(path, &size) || size > kMaxFileSize)
        return false;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return out.size() <= static_cast<size_t>(kMaxFileSize);
}

// A theme icon name: no folders, no climbing out, nothing odd.
bool isIconName(const std::string& name) {
    if (name.empty() || name.size() > 255 || name[0] == '.')
        return false;
    return std::all_of(name.begin(), name.end(), [](unsigned char c) {
        return c > 0x20 && c != '/' && c != '\\' && c != 0x7F;
    });
}

}  // namespace

std::string ZFileIconExtractorLinux::desktopEntryIcon(const std::string& text) {
    std::stringstream lines(text);
    std::string line;
    bool isInEntry = false;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty() && line[0] == '[') {
            isInEntry = line == "[Desktop Entry]";
            continue;
        }
        if (!isInEntry || line.compare(0, 4, "Icon") != 0)
            continue;
        size_t at = 4;
        while (at < line.size() && line[at] == ' ')
            ++at;
        if (at >= line.size() || line[at] != '=')
            continue;
        std::string value = line.substr(at + 1);
        value.erase(0, value.find_first_not_of(' '));
        while (!value.empty() && value.back() == ' ')
            value.pop_back();
        return value;
    }
    return "";
}

namespace {

// A name without a picture extension (".png", ".svg", ".xpm").
std::string withoutImageExtension(const std::string& name) {
    for (const char* extension : {".png", ".svg", ".xpm"}) {
        const size_t length = std::char_traits<char>::length(extension);
        if (name.size() > length && name.compare(name.size() - length, length, extension) == 0)
            return name.substr(0, name.size() - length);
    }
    return name;
}

std::string lowercase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c);
    });
    return text;
}

// The pixels as RGBA PNG, or null.
ZRef<ZData> encodePNG(ZBitmap* bitmap) {
    ZRef<ZImageEncoder> encoder = ZImageEncoder::encoderForType(kZImageTypePNG);
    if (ZImageEncoderPNG* png = ZConformsTo<ZImageEncoderPNG>(encoder.get()))
        png->setHasAlpha(true);
    ZRef<ZMutableData> output = ZMutableData::data();
    if (!encoder || !output || encoder->encode(bitmap, output.get()).failed())
        return nullptr;
    return ZRef<ZData>(output.get());
}

// A generic document: a white page with a grey edge and a folded corner on a
// transparent ground.
ZRef<ZData> drawnGenericIcon() {
    ZRef<ZBitmapGeneric> bitmap = ZBitmapGeneric::bitmapWithFormat(kZBitmapFormatRGBA32);
    if (!bitmap)
        return nullptr;
    bitmap->setSize(ZIntSize{kGenericSize, kGenericSize});
    if (bitmap->size().width != kGenericSize || !bitmap->data())
        return nullptr;
    constexpr int kLeft = 8, kRight = 39, kTop = 4, kBottom = 43, kFold = 10;
    for (int y = 0; y < kGenericSize; ++y) {
        uint8_t* row = bitmap->rowAddress(y);
        for (int x = 0; x < kGenericSize; ++x) {
            uint8_t* pixel = row + 4 * x;
            const bool isInside = x >= kLeft && x <= kRight && y >= kTop && y <= kBottom;
            const bool isCut = x > kRight - kFold + (y - kTop);  // above the fold's diagonal
            uint8_t value = 0, alpha = 0;
            if (isInside && !isCut) {
                const bool isEdge = x == kLeft || x == kRight || y == kTop || y == kBottom ||
                                    x == kRight - kFold + (y - kTop) || (y == kTop + kFold && x >= kRight - kFold);
                value = isEdge ? 0x80 : 0xFA;
                alpha = 0xFF;
            }
            pixel[0] = pixel[1] = pixel[2] = value;
            pixel[3] = alpha;
        }
    }
    return encodePNG(bitmap.get());
}

}  // namespace

// The file-type tables of shared-mime-info.
struct ZFileIconExtractorLinux::Types {
    bool isLoaded = false;
    std::map<std::string, std::string> typeOfExtension;  // lower-case extension to MIME type
    std::map<std::string, std::string> genericIcon;      // MIME type to generic icon name
};

ZRef<ZObject> ZFileIconExtractorLinux::create() { return ZRef<ZObject>(new ZFileIconExtractorLinux()); }

ZFileIconExtractorLinux::ZFileIconExtractorLinux() : m_types(std::make_unique<Types>()) {}

ZFileIconExtractorLinux::~ZFileIconExtractorLinux() = default;

void* ZFileIconExtractorLinux::conformsTo(ZClassName name) {
    return ZConformsToChain<ZFileIconExtractorLinux, ZFileIconExtractor>(this, name);
}

std::string ZFileIconExtractorLinux::iconFileForName(const std::string& name) {
    if (!isIconName(name))
        return "";
    {
        std::lock_guard<std::mutex> guard(m_lock);
        auto known = m_fileForName.find(name);
        if (known != m_fileForName.end())
            return known->second;
    }
    std::string found;
    const std::vector<std::string> folders = dataFolders();
    for (size_t t = 0; t < std::size(kThemes) && found.empty(); ++t) {
        for (const std::string& folder : folders) {
            for (const char* size : kSizes) {
                for (const char* context : kContexts) {
                    std::string path =
                        folder + "/icons/" + kThemes[t] + "/" + size + "/" + context + "/" + name + ".png";
                    if (isRegularFile(path)) {
                        found = std::move(path);
                        break;
                    }
                }
                if (!found.empty())
                    break;
            }
            if (!found.empty())
                break;
        }
    }
    for (size_t f = 0; f < folders.size() && found.empty(); ++f) {
        std::string path = folders[f] + "/pixmaps/" + name + ".png";
        if (isRegularFile(path))
            found = std::move(path);
    }
    std::lock_guard<std::mutex> guard(m_lock);
    m_fileForName[name] = found;
    return found;
}

ZRef<ZData> ZFileIconExtractorLinux::pngOfFile(const std::string& path) {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        auto known = m_pngOfFile.find(path);
        if (known != m_pngOfFile.end())
            return known->second;
    }
    ZRef<ZData> png;
    std::string bytes;
    if (readSmallFile(path, bytes)) {
        ZRef<ZData> data = ZData::dataWithBytes(bytes.data(), bytes.size());
        ZRef<ZBitmapGeneric> bitmap = ZBitmapGeneric::bitmapWithFormat(kZBitmapFormatRGBA32);
        if (data && bitmap && ZImageDecoder::decodeData(data.get(), bitmap.get()).ok())
            png = encodePNG(bitmap.get());
    }
    if (!png)
        ZLog(kLogTag, this, kZLogDebug, "icon file %s does not decode.", path.c_str());
    std::lock_guard<std::mutex> guard(m_lock);
    m_pngOfFile[path] = png;
    return png;
}

ZRef<ZData> ZFileIconExtractorLinux::pngOfName(const std::string& name) {
    std::string file = iconFileForName(name);
    return file.empty() ? nullptr : pngOfFile(file);
}

void ZFileIconExtractorLinux::loadTypesLocked() {
    Types& types = *m_types;
    if (types.isLoaded)
        return;
    types.isLoaded = true;
    for (const std::string& folder : dataFolders()) {
        // globs2: "weight:type:pattern[:flags]", heaviest first; the first
        // type given for an extension wins.
        std::string text;
        if (readSmallFile(folder + "/mime/globs2", text)) {
            std::stringstream lines(text);
            std::string line;
            while (std::getline(lines, line)) {
                if (line.empty() || line[0] == '#')
                    continue;
                const size_t first = line.find(':');
                const size_t second = first == std::string::npos ? first : line.find(':', first + 1);
                if (second == std::string::npos)
                    continue;
                std::string type = line.substr(first + 1, second - first - 1);
                std::string pattern = line.substr(second + 1);
                pattern = pattern.substr(0, pattern.find(':'));
                // Only plain "*.ext" patterns.
                if (pattern.size() < 3 || pattern.compare(0, 2, "*.") != 0 ||
                    pattern.find_first_of("*?[", 2) != std::string::npos)
                    continue;
                types.typeOfExtension.emplace(lowercase(pattern.substr(2)), std::move(type));
            }
        }
        if (readSmallFile(folder + "/mime/generic-icons", text)) {
            std::stringstream lines(text);
            std::string line;
            while (std::getline(lines, line)) {
                const size_t colon = line.find(':');
                if (colon == std::string::npos || line[0] == '#')
                    continue;
                types.genericIcon.emplace(line.substr(0, colon), line.substr(colon + 1));
            }
        }
    }
}

void ZFileIconExtractorLinux::typeIconNames(const std::string& path, std::string& specific, std::string& generic) {
    struct stat info;
    const bool exists = stat(path.c_str(), &info) == 0;
    if (exists && S_ISDIR(info.st_mode)) {
        specific = "inode-directory";
        generic = "folder";
        return;
    }
    const size_t slash = path.find_last_of('/');
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = base.find_last_of('.');
    std::string type;
    if (dot != std::string::npos && dot > 0) {
        std::lock_guard<std::mutex> guard(m_lock);
        loadTypesLocked();
        auto found = m_types->typeOfExtension.find(lowercase(base.substr(dot + 1)));
        if (found != m_types->typeOfExtension.end()) {
            type = found->second;
            auto icon = m_types->genericIcon.find(type);
            if (icon != m_types->genericIcon.end())
                generic = icon->second;
        }
    }
    if (!type.empty()) {
        specific = type;
        std::replace(specific.begin(), specific.end(), '/', '-');
    }
    if (generic.empty()) {
        const bool isExecutable = exists && S_ISREG(info.st_mode) && (info.st_mode & 0111) != 0;
        generic = isExecutable ? "application-x-executable" : "text-x-generic";
    }
}

ZRef<ZData> ZFileIconExtractorLinux::iconForPath(const ZString* shortcutPath, const ZString* programPath) {
    const char* shortcut = shortcutPath ? shortcutPath->UTF8String() : nullptr;
    const char* program = programPath ? programPath->UTF8String() : nullptr;
    if (shortcut) {
        std::string text;
        std::string icon = readSmallFile(shortcut, text) ? desktopEntryIcon(text) : "";
        ZRef<ZData> png;
        if (!icon.empty())
            png = icon[0] == '/' ? pngOfFile(icon) : pngOfName(withoutImageExtension(icon));
        if (png)
            return png;
        ZLog(kLogTag, this, kZLogDebug, "couldn't obtain lnk icon for %s.", shortcut);
    }
    // Without a program the shortcut's own file type decides.
    const char* subject = program ? program : shortcut;
    if (!subject)
        return nullptr;
    const std::string path = subject;
    if (program) {
        const size_t slash = path.find_last_of('/');
        std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
        const size_t dot = name.find_last_of('.');
        if (dot != std::string::npos && dot > 0)
            name.erase(dot);
        if (ZRef<ZData> png = pngOfName(name))
            return png;
        ZLog(kLogTag, this, kZLogDebug, "couldn't obtain app icon for %s.", program);
    }
    std::string specific, generic;
    typeIconNames(path, specific, generic);
    for (const std::string& name : {specific, generic}) {
        if (ZRef<ZData> png = name.empty() ? nullptr : pngOfName(name))
            return png;
    }
    ZLog(kLogTag, this, kZLogDebug, "couldn't obtain a theme icon for %s.", path.c_str());
    std::lock_guard<std::mutex> guard(m_lock);
    static const std::string kDrawn = "";  // the drawn icon's cache key
    auto known = m_pngOfFile.find(kDrawn);
    if (known != m_pngOfFile.end())
        return known->second;
    ZRef<ZData> drawn = drawnGenericIcon();
    m_pngOfFile[kDrawn] = drawn;
    return drawn;
}
