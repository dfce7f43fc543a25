#include "ArborModules/HTTPProto/ZHTTPAuthChallenge.h"

#include <cctype>

#include "ArborModules/HTTPProto/ZHTTPProtectionSpace.h"

Z_DEFINE_CLASS_NAME(ZHTTPAuthChallenge);

namespace {

// RFC 7230 token characters.
bool isTokenChar(char c) {
    if (std::isalnum(static_cast<unsigned char>(c)))
        return true;
    switch (c) {
    case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+': case '-': case '.':
    case '^': case '_': case '`': case '|': case '~':
        return true;
    default:
        return false;
    }
}

bool isSpace(char c) { return c == ' ' || c == '\t'; }

void skipSpaces(const std::string& s, size_t& i) {
    while (i < s.size() && isSpace(s[i]))
        ++i;
}

std::string lowercase(std::string s) {
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

ZHTTPAuthChallenge::ZHTTPAuthChallenge(ZHTTPProtectionSpace* space) : m_protectionSpace(space) {}

ZHTTPAuthChallenge::~ZHTTPAuthChallenge() = default;

void* ZHTTPAuthChallenge::conformsTo(ZClassName name) {
    return ZConformsToChain<ZHTTPAuthChallenge, ZObject>(this, name);
}

std::string ZHTTPAuthChallenge::schemeOfHeader(const std::string& value) {
    size_t i = 0;
    skipSpaces(value, i);
    const size_t start = i;
    while (i < value.size() && isTokenChar(value[i]))
        ++i;
    return lowercase(value.substr(start, i - start));
}

bool ZHTTPAuthChallenge::parseParameters(const std::string& value, Parameters& out) {
    out.clear();
    size_t i = 0;
    skipSpaces(value, i);
    // The scheme.
    while (i < value.size() && isTokenChar(value[i]))
        ++i;
    for (;;) {
        // Separators: spaces and commas, any number of each.
        while (i < value.size() && (isSpace(value[i]) || value[i] == ','))
            ++i;
        if (i >= value.size())
            return true;
        const size_t nameStart = i;
        while (i < value.size() && isTokenChar(value[i]))
            ++i;
        if (i == nameStart)
            return false;  // not a parameter name
        std::string name = lowercase(value.substr(nameStart, i - nameStart));
        skipSpaces(value, i);
        if (i >= value.size() || value[i] != '=')
            return false;
        ++i;
        skipSpaces(value, i);
        std::string parameter;
        if (i < value.size() && value[i] == '"') {
            ++i;
            bool isClosed = false;
            while (i < value.size()) {
                const char c = value[i++];
                if (c == '"') {
                    isClosed = true;
                    break;
                }
                if (c == '\\') {
                    // A quoted pair: the next character stands for itself.
                    if (i >= value.size())
                        return false;
                    parameter.push_back(value[i++]);
                } else {
                    parameter.push_back(c);
                }
            }
            if (!isClosed)
                return false;
        } else {
            const size_t valueStart = i;
            while (i < value.size() && isTokenChar(value[i]))
                ++i;
            if (i == valueStart)
                return false;
            parameter = value.substr(valueStart, i - valueStart);
        }
        out[name] = parameter;
        skipSpaces(value, i);
        if (i < value.size() && value[i] != ',')
            return false;
    }
}

ZRef<ZHTTPProtectionSpace> ZHTTPAuthChallenge::protectionSpace() const { return m_protectionSpace; }
