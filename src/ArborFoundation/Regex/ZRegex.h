// ZRegex: a regular expression compiled by PCRE's 16-bit interface, always in
// UTF-16 mode, matched against our UTF-16 strings.
//
// Every run is bounded by a backtracking limit and a recursion-depth limit,
// so a hostile pattern or subject ends with a matching error instead of
// running for ever or overflowing the stack.
//
// Threads: compile once, then match from any thread; a first-match run
// updates captureCount (atomically).
#pragma once

#include <atomic>
#include <cstdint>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Core/ZRange.h"
#include "ArborFoundation/Core/ZResult.h"

class ZError;
class ZMutableArray;
class ZString;

// Compile options are PCRE's own option bits (PCRE_CASELESS, ...).
using ZRegexOptions = int32_t;

class ZRegex : public ZObject {
    Z_DECLARE_CLASS();

public:
    // A new, not yet compiled expression.
    static ZRef<ZRegex> regex();
    // A new expression compiled from the pattern; null when compiling fails.
    static ZRef<ZRegex> regexWithPattern(const ZString* pattern, ZRegexOptions options);

    // Replaces any earlier compiled pattern. kZOK, or kZErrFail (and a ZError
    // of code -1 in error when given) for a null pattern, a pattern holding a
    // NUL unit, or one the library refuses; the library's message and offset
    // go to the debug output at debug level 3.
    ZResult compile(const ZString* pattern, ZRef<ZError>* error, ZRegexOptions options);
    bool isCompiled() const { return m_code != nullptr; }

    // The first match in the string: a new array with the whole match and
    // then one entry per capture group (the empty string for a group that
    // took no part); empty when nothing matches; null after a matching error
    // (error then gets a ZError of code -1).
    ZRef<ZMutableArray> firstMatchInString(const ZString* string);
    // The same within the range of the string (clipped to the string); the
    // texts are pieces of that range.
    ZRef<ZMutableArray> firstMatchInRange(const ZString* string, ZRange range, ZRef<ZError>* error);
    // Every match in order, as dictionaries: "match" the whole match,
    // "captures" an array of the groups' texts, and for a pattern with named
    // groups "named" a dictionary from group name to text. Null when nothing
    // matches or a matching error occurs.
    ZRef<ZMutableArray> allMatchesInString(const ZString* string);
    ZRef<ZMutableArray> allMatchesInRange(const ZString* string, ZRange range);

    // The pattern's capture-group count as read by the last first-match run
    // that matched; 0 before one.
    int32_t captureCount() const { return m_captureCount.load(std::memory_order_relaxed); }

    void* conformsTo(ZClassName name) override;

protected:
    ZRegex() = default;
    // Frees the compiled pattern through the library's free hook.
    ~ZRegex() override;

private:
    void freeCode();

    void* m_code = nullptr;  // the library's compiled pattern (pcre16*); null before a compile
    std::atomic<int32_t> m_captureCount{0};
};
