#include "Agent/Tasks/TLDesktopEntry.h"

#include "Platform/Power/ZDesktopEntryExec.h"

TLDesktopEntry TLDesktopEntry::parse(const std::string& text) {
    TLDesktopEntry entry;
    entry.type = ZDesktopEntryExec::value(text, "Type");
    entry.name = ZDesktopEntryExec::value(text, "Name");
    entry.icon = ZDesktopEntryExec::value(text, "Icon");
    entry.isNoDisplay = ZDesktopEntryExec::value(text, "NoDisplay") == "true";
    entry.isHidden = ZDesktopEntryExec::value(text, "Hidden") == "true";
    entry.arguments = ZDesktopEntryExec::arguments(text);
    return entry;
}

bool TLDesktopEntry::isShownApplication() const {
    return type == "Application" && !isNoDisplay && !isHidden && !name.empty() && !arguments.empty() &&
           !arguments[0].empty();
}
