// ZDesktopEntryExec: the argument vector a desktop entry file (".desktop")
// starts: its [Desktop Entry] group's Exec value, unescaped and split as the
// desktop entry format quotes it, with the field codes (%f, %U, %i...)
// removed and "%%" made "%". No shell ever reads it: the vector goes to the
// program as it is.
//
// The text is outside input: any bytes. Stateless; any thread.
#pragma once

#include <string>
#include <vector>

class ZDesktopEntryExec {
public:
    // The largest desktop entry file read.
    static constexpr size_t kMaximumFileBytes = 64 * 1024;

    // The value of the key in the [Desktop Entry] group (the first one), with
    // the format's escapes (\s \n \t \r \\) undone; "" when it is missing.
    static std::string value(const std::string& text, const std::string& key);
    // The arguments of an Exec value; empty when it is empty or its quoting
    // is broken (an unclosed quote, a stray backslash).
    static std::vector<std::string> splitExec(const std::string& exec);
    // The arguments of the file's text; empty when there are none.
    static std::vector<std::string> arguments(const std::string& text);
    // The arguments of the file at the path (a regular file, at most
    // kMaximumFileBytes); empty when it cannot be read or has none.
    static std::vector<std::string> argumentsOfFile(const std::string& path);
};
