// Feeds arbitrary bytes, as UTF-8 text, to the JSON reader. Nothing may
// crash, recurse without bound or leak; and wherever nlohmann-json reads the
// whole input as strict JSON, our reading must hold the same values (ours is
// lenient in ways strict JSON never meets, except "\b" and "\f", which we
// read as their letters).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Core/ZDebug.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Values/ZNull.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "ArborModules/JSON/ZJSON.h"

namespace {

void discard(void*, const char*, size_t) {}

ZRef<ZString> stringOf(const std::string& utf8) {
    return ZString::stringWithBytes(utf8.data(), utf8.size(), kZStringEncodingUTF8);
}

bool same(const nlohmann::json& theirs, ZObject* ours) {
    if (!ours)
        return false;
    if (theirs.is_null())
        return ours == ZNull::null().get();
    if (theirs.is_boolean())
        return ours == (theirs.get<bool>() ? ZNumber::trueNumber() : ZNumber::falseNumber()).get();
    if (theirs.is_number()) {
        ZNumber* number = ZConformsTo<ZNumber>(ours);
        if (!number || number->numberType() == ZNumberTypeBool)
            return false;
        // Integers beyond 64 bits signed are doubles for us.
        if (theirs.is_number_unsigned() && theirs.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX))
            return number->isFloat();
        if (theirs.is_number_integer())
            return number->isInteger() && number->longLongValue() == theirs.get<int64_t>();
        const double value = theirs.get<double>();
        return number->isFloat() && (number->doubleValue() == value || (std::isnan(value) && std::isnan(number->doubleValue())));
    }
    if (theirs.is_string()) {
        const std::string& text = theirs.get_ref<const std::string&>();
        if (text.find_first_of("\b\f") != std::string::npos)
            return true;
        ZString* string = ZConformsTo<ZString>(ours);
        ZRef<ZString> expected = stringOf(text);
        return string && expected && string->isEqual(expected.get());
    }
    if (theirs.is_array()) {
        ZArray* array = ZConformsTo<ZArray>(ours);
        if (!array || array->count() != theirs.size())
            return false;
        for (size_t i = 0; i < theirs.size(); ++i) {
            if (!same(theirs[i], array->objectAtIndex(i).get()))
                return false;
        }
        return true;
    }
    ZDictionary* dictionary = ZConformsTo<ZDictionary>(ours);
    if (!dictionary || dictionary->count() != theirs.size())
        return false;
    for (auto it = theirs.begin(); it != theirs.end(); ++it) {
        ZRef<ZString> key = stringOf(it.key());
        if (!key || !same(it.value(), dictionary->objectForKey(key.get()).get()))
            return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool quiet = (ZDebugSetWriter(&discard, nullptr), ZDebugSetLevel(0), true);
    (void)quiet;
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    ZRef<ZString> text = stringOf(bytes);
    ZRef<ZObject> value;
    const bool isOurs = text && ZJSON::objectFromString(text.get(), value).ok();
    nlohmann::json theirs = nlohmann::json::parse(bytes, nullptr, /*allow_exceptions=*/false);
    if (theirs.is_discarded())
        return 0;
    // nlohmann stops at a zero byte and reads nothing after it.
    if (bytes.find('\0') != std::string::npos)
        return 0;
    // Strict JSON with "\b" or "\f" in a key changes the key for us; the
    // values cannot be matched up then.
    if (bytes.find("\\b") != std::string::npos || bytes.find("\\f") != std::string::npos)
        return 0;
    if (!isOurs || !same(theirs, value.get()))
        abort();
    return 0;
}
