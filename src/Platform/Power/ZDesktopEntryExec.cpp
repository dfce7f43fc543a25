#include "Platform/Power/ZDesktopEntryExec.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The value with the string escapes undone.
std::string unescapeValue(const std::string& raw) {
    std::string value;
    for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != '\\' || i + 1 == raw.size()) {
            value += raw[i];
            continue;
        }
        const char next = raw[++i];
        switch (next) {
        case 's': value += ' '; break;
        case 'n': value += '\n'; break;
        case 't': value += '\t'; break;
        case 'r': value += '\r'; break;
        case '\\': value += '\\'; break;
        // Any other escape belongs to the Exec quoting: kept for it.
        default: value += '\\'; value += next; break;
        }
    }
    return value;
}

// The argument with its field codes removed; false when the argument is a
// field code alone (it goes away whole).
bool removeFieldCodes(const std::string& argument, bool wasQuoted, std::string& result) {
    result.clear();
    bool hadCode = false;
    for (size_t i = 0; i < argument.size(); ++i) {
        if (argument[i] != '%' || i + 1 == argument.size()) {
            result += argument[i];
            continue;
        }
        const char code = argument[++i];
        if (code == '%')
            result += '%';
        else
            hadCode = true;  // every other code stands for something not given here
    }
    return wasQuoted || !hadCode || !result.empty();
}

}  // namespace

std::string ZDesktopEntryExec::value(const std::string& text, const std::string& key) {
    bool isInEntry = false;
    bool hasSeenEntry = false;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty() && line[0] == '[') {
            // Only the first [Desktop Entry] group counts.
            isInEntry = line == "[Desktop Entry]" && !hasSeenEntry;
            hasSeenEntry = hasSeenEntry || isInEntry;
            continue;
        }
        if (!isInEntry || line.compare(0, key.size(), key) != 0)
            continue;
        size_t equals = key.size();
        while (equals < line.size() && line[equals] == ' ')
            ++equals;
        if (equals >= line.size() || line[equals] != '=')
            continue;
        std::string raw = line.substr(equals + 1);
        raw.erase(0, raw.find_first_not_of(' '));
        return unescapeValue(raw);
    }
    return "";
}

std::vector<std::string> ZDesktopEntryExec::splitExec(const std::string& exec) {
    std::vector<std::string> arguments;
    std::string current;
    bool hasArgument = false;
    bool isQuoted = false;      // inside "..."
    bool wasQuoted = false;     // the current argument had quotes
    for (size_t i = 0; i < exec.size(); ++i) {
        const char c = exec[i];
        if (isQuoted) {
            if (c == '"') {
                isQuoted = false;
            } else if (c == '\\') {
                // Inside quotes a backslash escapes only these four.
                if (i + 1 == exec.size())
                    return {};
                const char next = exec[++i];
                if (next != '"' && next != '`' && next != '$' && next != '\\')
                    return {};
                current += next;
            } else {
                current += c;
            }
            continue;
        }
        if (c == ' ' || c == '\t' || c == '\n') {
            if (hasArgument) {
                std::string argument;
                if (removeFieldCodes(current, wasQuoted, argument))
                    arguments.push_back(argument);
            }
            current.clear();
            hasArgument = wasQuoted = false;
            continue;
        }
        if (c == '"') {
            isQuoted = wasQuoted = hasArgument = true;
            continue;
        }
        current += c;
        hasArgument = true;
    }
    if (isQuoted)
        return {};
    if (hasArgument) {
        std::string argument;
        if (removeFieldCodes(current, wasQuoted, argument))
            arguments.push_back(argument);
    }
    return arguments;
}

std::vector<std::string> ZDesktopEntryExec::arguments(const std::string& text) {
    return splitExec(value(text, "Exec"));
}

std::vector<std::string> ZDesktopEntryExec::argumentsOfFile(const std::string& path) {
    int file = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (file < 0)
        return {};
    struct stat info{};
    if (fstat(file, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > static_cast<off_t>(kMaximumFileBytes)) {
        close(file);
        return {};
    }
    std::string text;
    char chunk[4096];
    for (;;) {
        ssize_t n = read(file, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0 || text.size() + static_cast<size_t>(n) > kMaximumFileBytes)
            break;
        text.append(chunk, static_cast<size_t>(n));
    }
    close(file);
    return arguments(text);
}
