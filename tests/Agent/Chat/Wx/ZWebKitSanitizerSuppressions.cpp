// WebKit's script engine, loaded by the web view, calls the shared-pointer
// release of the C++ library through the copy this program exports, which
// the sanitizer checks against a type record the engine's objects do not
// carry: a false report of a wrong dynamic type. The suppressions file names
// that one check; the tests set TELVANE_SOURCE_DIR.
#include <cstdio>
#include <cstdlib>

extern "C" const char* __ubsan_default_options() {
    static char options[4096];
    const char* source = std::getenv("TELVANE_SOURCE_DIR");
    if (!source)
        return "";
    std::snprintf(options, sizeof options, "suppressions=%s/tests/Agent/Chat/Wx/webkit.ubsan.supp", source);
    return options;
}
