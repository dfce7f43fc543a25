// ZFileIconExtractorLinux: file icons from the desktop icon theme, the stand-in
// for the shell's icons. Routes, in order, until one gives an icon that
// decodes:
// 1. the shortcut (a .desktop file): its Icon entry, a theme name or a path;
// 2. the program: a theme icon named after the program's file (without its
//    extension), then the icon of its file type (shared-mime-info: globs2,
//    then generic-icons);
// 3. a generic theme icon: folder, executable or text document;
// 4. a generic icon drawn here, so that every existing path has an icon.
// Theme icons are looked up in $XDG_DATA_HOME and $XDG_DATA_DIRS under
// icons/, themes Adwaita then hicolor, 48 pixels first, then pixmaps/; the
// SVG sizes are not used. Icon files are decoded and written again as RGBA
// PNG; a file that does not decode counts as no icon. Decoded icons are
// cached by file. Registered as the implementation of "ZFileIconExtractor".
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "ArborFoundation/System/ZFileIconExtractor.h"

class ZFileIconExtractorLinux : public ZFileIconExtractor {
    Z_DECLARE_CLASS();

public:
    static ZRef<ZObject> create();

    void* conformsTo(ZClassName name) override;

    ZRef<ZData> iconForPath(const ZString* shortcutPath, const ZString* programPath) override;

    // The icon file for a theme icon name, or "" (tests, benchmarks).
    std::string iconFileForName(const std::string& name);

    // The Icon value of a desktop entry file's [Desktop Entry] group, or "".
    // The text is outside input: any bytes.
    static std::string desktopEntryIcon(const std::string& text);

protected:
    ZFileIconExtractorLinux();
    ~ZFileIconExtractorLinux() override;

private:
    // The PNG of an icon file, or null when it does not decode (cached).
    ZRef<ZData> pngOfFile(const std::string& path);
    // The PNG of a theme icon name, or null.
    ZRef<ZData> pngOfName(const std::string& name);
    // The icon names for a file's type, best first.
    void typeIconNames(const std::string& path, std::string& specific, std::string& generic);
    // Loads the file-type tables once.
    void loadTypesLocked();

    std::mutex m_lock;  // guards every member below
    std::map<std::string, std::string> m_fileForName;  // theme name to icon file ("" when none)
    std::map<std::string, ZRef<ZData>> m_pngOfFile;    // icon file to its PNG (null when it does not decode)
    struct Types;
    std::unique_ptr<Types> m_types;  // file-type tables, loaded on first use
};
