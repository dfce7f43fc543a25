// The first file that matches a shell pattern, for tests that look for an
// installed library or module ("/usr/lib/*/libpam_wrapper.so").
#pragma once

#include <glob.h>

#include <string>

// The first match in glob's order, or "" when nothing matches.
inline std::string ZFirstFileMatching(const char* pattern) {
    glob_t found{};
    std::string path;
    if (glob(pattern, 0, nullptr, &found) == 0 && found.gl_pathc > 0)
        path = found.gl_pathv[0];
    globfree(&found);
    return path;
}
