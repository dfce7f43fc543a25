#include "ArborModules/HTTPProto/ZPublicSuffixList.h"

#include <cctype>
#include <fstream>
#include <sstream>

#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Text/ZString.h"

Z_DEFINE_CLASS_NAME(ZPublicSuffixList);
Z_REGISTER_CLASS(ZPublicSuffixList, &ZPublicSuffixList::create);

ZPublicSuffixList::~ZPublicSuffixList() = default;

ZRef<ZObject> ZPublicSuffixList::create() {
    ZRef<ZPublicSuffixList> list(new ZPublicSuffixList);
    std::ifstream file(kSystemListPath, std::ios::binary);
    if (file) {
        std::ostringstream text;
        text << file.rdbuf();
        list->load(text.str());
    }
    return list;
}

ZRef<ZPublicSuffixList> ZPublicSuffixList::sharedList() {
    ZRef<ZPublicSuffixList> list = ZSharedInstance<ZPublicSuffixList>();
    // After the registry's teardown: an empty list still applies the
    // implicit rule.
    return list ? list : listWithText({});
}

ZRef<ZPublicSuffixList> ZPublicSuffixList::listWithText(std::string_view text) {
    ZRef<ZPublicSuffixList> list(new ZPublicSuffixList);
    list->load(text);
    return list;
}

void* ZPublicSuffixList::conformsTo(ZClassName name) {
    return ZConformsToChain<ZPublicSuffixList, ZObject>(this, name);
}

void ZPublicSuffixList::load(std::string_view text) {
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        // A rule is the first word of its line; comments start with "//".
        size_t b = 0;
        while (b < line.size() && std::isspace(static_cast<unsigned char>(line[b])))
            ++b;
        size_t e = b;
        while (e < line.size() && !std::isspace(static_cast<unsigned char>(line[e])))
            ++e;
        std::string rule(line.substr(b, e - b));
        if (rule.empty() || rule.rfind("//", 0) == 0)
            continue;
        for (char& c : rule)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (rule[0] == '!')
            m_exceptions.insert(rule.substr(1));
        else if (rule.rfind("*.", 0) == 0)
            m_wildcards.insert(rule.substr(2));
        else
            m_rules.insert(rule);
    }
}

bool ZPublicSuffixList::isPublicSuffix(std::string_view domain) const {
    const size_t dot = domain.find('.');
    if (dot == std::string_view::npos)
        return true;  // the implicit "*" rule
    const std::string name(domain);
    if (m_exceptions.count(name))
        return false;
    if (m_rules.count(name))
        return true;
    return m_wildcards.count(std::string(domain.substr(dot + 1))) > 0;
}

bool ZPublicSuffixList::isPublicSuffix(const ZString* domain) const {
    const char* text = domain ? domain->UTF8String() : nullptr;
    return isPublicSuffix(std::string_view(text ? text : ""));
}
