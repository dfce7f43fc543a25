// Runs an outside program (a peer implementation such as Python or GNU date)
// through the shell and collects what it prints, for tests that check our
// formats against it.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include <stdlib.h>
#include <time.h>

// The command's standard output; ok is false when it could not run or exited
// with a failure.
struct ZPeerOutput {
    bool ok = false;
    std::string text;

    std::vector<std::string> lines() const {
        std::vector<std::string> result;
        size_t start = 0;
        while (start < text.size()) {
            size_t end = text.find('\n', start);
            if (end == std::string::npos)
                end = text.size();
            result.push_back(text.substr(start, end - start));
            start = end + 1;
        }
        return result;
    }
};

inline ZPeerOutput ZRunPeerCommand(const std::string& command) {
    ZPeerOutput output;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return output;
    char chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0)
        output.text.append(chunk, n);
    output.ok = pclose(pipe) == 0;
    return output;
}

// Writes the text to a new temporary file and answers its path ("" on
// failure); the caller removes it.
inline std::string ZWriteTemporaryFile(const std::string& text) {
    char path[] = "/tmp/telvane-peer-XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0)
        return "";
    FILE* file = fdopen(fd, "w");
    if (!file)
        return "";
    fwrite(text.data(), 1, text.size(), file);
    fclose(file);
    return path;
}

// Sets (or with null, removes) an environment variable for the life of the
// guard, then restores the earlier value; calls tzset so TZ changes apply.
class ZScopedEnvironment {
public:
    ZScopedEnvironment(const char* name, const char* value) : m_name(name) {
        if (const char* old = getenv(name)) {
            m_hadValue = true;
            m_oldValue = old;
        }
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
        tzset();
    }
    ~ZScopedEnvironment() {
        if (m_hadValue)
            setenv(m_name.c_str(), m_oldValue.c_str(), 1);
        else
            unsetenv(m_name.c_str());
        tzset();
    }
    ZScopedEnvironment(const ZScopedEnvironment&) = delete;
    ZScopedEnvironment& operator=(const ZScopedEnvironment&) = delete;

private:
    std::string m_name;
    bool m_hadValue = false;
    std::string m_oldValue;
};
