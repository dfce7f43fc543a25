// TLDesktopEntry: what the application list needs of a desktop entry file
// (".desktop"): its [Desktop Entry] group's Type, Name, Icon, NoDisplay,
// Hidden and the arguments of its Exec line (ZDesktopEntryExec).
//
// The text is outside input: any bytes; a name that is not UTF-8 is dropped
// by the caller when it makes a string of it.
#pragma once

#include <string>
#include <vector>

class TLDesktopEntry {
public:
    // The entry of the text; every field empty or false when absent.
    static TLDesktopEntry parse(const std::string& text);

    // An application the menus show: Type "Application", not NoDisplay or
    // Hidden, with a name and a program to start.
    bool isShownApplication() const;

    std::string type;
    std::string name;
    std::string icon;
    std::vector<std::string> arguments;
    bool isNoDisplay = false;
    bool isHidden = false;
};
