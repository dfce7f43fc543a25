// ZPublicSuffixList: the public suffixes ("com", "co.uk", "github.io") under
// which anyone can register a name. Cookies may not be set for a whole
// public suffix, or they would reach every site under it.
//
// The shared list is read once from the system's copy of the Public Suffix
// List; without that file only the implicit rule applies (every single-label
// name is a public suffix).
//
// Immutable once built: any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_set>

#include "ArborFoundation/Core/ZObject.h"

class ZString;

class ZPublicSuffixList : public ZObject {
    Z_DECLARE_CLASS();

public:
    // Where the system keeps the list.
    static constexpr char kSystemListPath[] = "/usr/share/publicsuffix/public_suffix_list.dat";

    // The process's list (from the class registry), loaded on first use.
    static ZRef<ZPublicSuffixList> sharedList();
    // A list from the text of a list file.
    static ZRef<ZPublicSuffixList> listWithText(std::string_view text);
    static ZRef<ZObject> create();

    void* conformsTo(ZClassName name) override;

    // True when the lower-case domain (no leading or trailing dot) is itself
    // a public suffix. Single-label names always are.
    bool isPublicSuffix(std::string_view domain) const;
    bool isPublicSuffix(const ZString* domain) const;
    // The number of rules read (0 when the system list was missing).
    size_t ruleCount() const { return m_rules.size() + m_wildcards.size() + m_exceptions.size(); }

protected:
    ZPublicSuffixList() = default;
    ~ZPublicSuffixList() override;

private:
    void load(std::string_view text);

    std::unordered_set<std::string> m_rules;       // "co.uk"
    std::unordered_set<std::string> m_wildcards;   // "*.ck" kept as "ck"
    std::unordered_set<std::string> m_exceptions;  // "!www.ck" kept as "www.ck"
};
