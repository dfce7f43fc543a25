// The path operations of ZString and ZMutableString. Both the slash and the
// backslash separate components; a leading pair of backslashes followed by a
// server name is a network root and is never split.
#include <string>
#include <vector>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Text/ZMutableStringPosix.h"
#include "ArborFoundation/Text/ZString.h"

namespace {

using Posix = ZMutableStringPosix;
using Units = std::u16string;

bool isSeparator(ZChar c) { return c == u'/' || c == u'\\'; }

Units unitsOf(const ZString& s) { return Units(s.characters(), static_cast<size_t>(s.length())); }

ZRef<ZString> immutableString(const Units& units) {
    return Posix::create(units.data(), units.size(), /*isGrowable=*/false);
}

// Runs of slashes become one slash; runs of backslashes become one backslash
// except at the very start, where a pair (the network-root prefix) survives;
// then one trailing separator goes when more than one unit is left.
Units normalize(const Units& path) {
    Units out;
    out.reserve(path.size());
    for (ZChar c : path) {
        if (c == u'/' && !out.empty() && out.back() == u'/')
            continue;
        // A pair of backslashes that starts at position 1 or later.
        if (c == u'\\' && out.size() >= 2 && out.back() == u'\\')
            continue;
        out.push_back(c);
    }
    if (out.size() > 1 && isSeparator(out.back()))
        out.pop_back();
    return out;
}

bool hasNetworkRoot(const Units& path) { return path.size() >= 2 && path[0] == u'\\' && path[1] == u'\\'; }

// Where a component lies in the normalized path.
struct Piece {
    size_t start;
    size_t length;
};

// The components of a normalized path: the root, then every piece between
// separators (empty pieces too, which only a slash next to a backslash can
// leave), then a non-empty tail.
std::vector<Piece> splitNormalized(const Units& path) {
    std::vector<Piece> pieces;
    if (path.empty())
        return pieces;
    size_t start = 0;
    if (hasNetworkRoot(path)) {
        size_t next = path.find(u'\\', 2);
        if (next == Units::npos) {
            pieces.push_back({0, path.size()});
            return pieces;
        }
        pieces.push_back({0, next});
        start = next + 1;
    } else if (isSeparator(path[0])) {
        pieces.push_back({0, 1});
        start = 1;
    }
    size_t pieceStart = start;
    for (size_t i = start; i < path.size(); ++i) {
        if (isSeparator(path[i])) {
            pieces.push_back({pieceStart, i - pieceStart});
            pieceStart = i + 1;
        }
    }
    if (pieceStart < path.size())
        pieces.push_back({pieceStart, path.size() - pieceStart});
    return pieces;
}

// The position of the last "." inside the last component, or npos.
size_t extensionDot(const Units& path, const std::vector<Piece>& pieces) {
    if (pieces.empty())
        return Units::npos;
    const Piece& last = pieces.back();
    for (size_t i = last.start + last.length; i > last.start; --i) {
        if (path[i - 1] == u'.')
            return i - 1;
    }
    return Units::npos;
}

// The separator a new component is written with: the one the path already
// uses (the slash first), else the slash, the separator of this system.
ZChar separatorFor(const Units& path) {
    if (path.find(u'/') != Units::npos)
        return u'/';
    if (path.find(u'\\') != Units::npos)
        return u'\\';
    return u'/';
}

}  // namespace

ZRef<ZMutableString> ZString::normalizedPath() const {
    Units normalized = normalize(unitsOf(*this));
    return Posix::create(normalized.data(), normalized.size(), /*isGrowable=*/true);
}

ZRef<ZString> ZString::stringByAppendingPathComponent(const ZString* component) const {
    if (length() == 0)
        return component ? immutableString(unitsOf(*component)) : ZString::string();
    ZRef<Posix> s = Posix::create(characters(), length(), /*isGrowable=*/true);
    if (!s)
        return nullptr;
    s->appendPathComponent(component);
    s->makeImmutable();
    return s;
}

ZRef<ZArray> ZString::pathComponents() const {
    ZRef<ZMutableArray> components = ZMutableArray::array();
    if (!components)
        return nullptr;
    Units path = normalize(unitsOf(*this));
    for (const Piece& piece : splitNormalized(path)) {
        ZRef<ZString> component = Posix::create(path.data() + piece.start, piece.length, /*isGrowable=*/false);
        if (!component || components->addObject(component.get()).failed())
            return nullptr;
    }
    return components;
}

ZRef<ZString> ZString::stringByDeletingLastPathComponent() const {
    Units path = normalize(unitsOf(*this));
    if (path.size() == 1 && isSeparator(path[0]))
        return immutableString(path);
    size_t at = path.rfind(u'/');
    if (at == Units::npos)
        at = path.rfind(u'\\');
    if (at == Units::npos)
        return ZString::string();
    if (at == 0)
        return immutableString(path.substr(0, 1));
    // A separator at position 1 follows a one-unit name ("a/b" gives "a"),
    // or ends the leading pair of a network root, which is its own parent.
    if (at == 1 && hasNetworkRoot(path))
        return immutableString(path);
    return immutableString(path.substr(0, at));
}

ZRef<ZString> ZString::stringByDeletingPathExtension() const {
    Units path = normalize(unitsOf(*this));
    // Only the last component's dot counts: a dot in a folder name (such as
    // ".config") is no extension of the file inside it.
    size_t dot = extensionDot(path, splitNormalized(path));
    return immutableString(dot == Units::npos ? path : path.substr(0, dot));
}

ZRef<ZString> ZString::lastPathComponent() const {
    Units path = normalize(unitsOf(*this));
    std::vector<Piece> pieces = splitNormalized(path);
    if (pieces.empty())
        return ZString::string();
    return immutableString(path.substr(pieces.back().start, pieces.back().length));
}

ZRef<ZString> ZString::pathExtension() const {
    Units path = normalize(unitsOf(*this));
    std::vector<Piece> pieces = splitNormalized(path);
    size_t dot = extensionDot(path, pieces);
    if (dot == Units::npos)
        return ZString::string();
    const Piece& last = pieces.back();
    return immutableString(path.substr(dot + 1, last.start + last.length - dot - 1));
}

ZRef<ZString> ZString::pathWithSlashes() const { return pathWithSeparator(ZString::constant("/").get()); }

ZRef<ZString> ZString::pathWithSeparator(const ZString* separator) const {
    Units path = normalize(unitsOf(*this));
    Units joiner = separator ? unitsOf(*separator) : Units();
    Units out;
    bool needsSeparator = false;
    std::vector<Piece> pieces = splitNormalized(path);
    for (size_t i = 0; i < pieces.size(); ++i) {
        const Piece& piece = pieces[i];
        // A root of one separator becomes the joiner itself, with the next
        // component right after it.
        if (i == 0 && piece.length == 1 && isSeparator(path[piece.start])) {
            out += joiner;
            continue;
        }
        if (needsSeparator)
            out += joiner;
        out.append(path, piece.start, piece.length);
        needsSeparator = true;
    }
    return immutableString(out);
}

ZRef<ZString> ZString::reservedPathOperation1() const { return ZRef<ZString>(const_cast<ZString*>(this)); }
ZRef<ZString> ZString::reservedPathOperation2() const { return ZRef<ZString>(const_cast<ZString*>(this)); }
ZRef<ZString> ZString::reservedPathOperation3() const { return ZRef<ZString>(const_cast<ZString*>(this)); }
ZRef<ZString> ZString::reservedPathOperation4() const { return ZRef<ZString>(const_cast<ZString*>(this)); }

void ZMutableString::appendPathComponent(const ZString* component) {
    if (!component)
        return;
    uint64_t n = length();
    // An empty string takes the component alone: a separator in front would
    // turn a relative name into a path from the root.
    if (n > 0 && !isSeparator(characterAtIndex(n - 1)))
        appendCharacter(separatorFor(unitsOf(*this)));
    appendString(component);
}

void ZMutableString::deleteLastPathComponent() {
    uint64_t n = length();
    if (n == 1 && isSeparator(characterAtIndex(0)))
        return;
    Units path = unitsOf(*this);
    size_t at = path.rfind(u'/');
    if (at == Units::npos)
        at = path.rfind(u'\\');
    if (at == Units::npos)
        return;
    deleteCharactersInRange(ZRange{at, n - at});
}
