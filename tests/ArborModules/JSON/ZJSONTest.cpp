#include "ArborModules/JSON/ZJSON.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Values/ZNull.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "Support/ZPeerCommand.h"
#include "Support/ZTestStrings.h"

namespace {

std::string formatDouble(double value) {
    char text[64];
    snprintf(text, sizeof text, "d:%.17g", value);
    return text;
}

std::string formatUnits(const char16_t* units, size_t count) {
    std::string text = "s:";
    char hex[8];
    for (size_t i = 0; i < count; ++i) {
        snprintf(hex, sizeof hex, "%04x", static_cast<unsigned>(units[i]));
        text += hex;
    }
    return text;
}

// One canonical text per value, the same the Python and nlohmann renderers
// below print: "i:" an integer within 32 bits, "l:" another integer, "d:" a
// double, "s:" a string as hex UTF-16 units, dictionaries with their entries
// sorted. The shared true, false and null print as words; an unshared boolean
// would print as "bool?", so the shared objects are checked too.
std::string canonical(const ZObject* value) {
    if (!value)
        return "(null)";
    if (value == ZNull::null().get())
        return "null";
    if (value == ZNumber::trueNumber().get())
        return "true";
    if (value == ZNumber::falseNumber().get())
        return "false";
    auto* self = const_cast<ZObject*>(value);
    if (auto* number = ZConformsTo<ZNumber>(self)) {
        if (number->isInt32())
            return "i:" + std::to_string(number->intValue());
        if (number->isInteger())
            return "l:" + std::to_string(number->longLongValue());
        if (number->numberType() == ZNumberTypeDouble)
            return formatDouble(number->doubleValue());
        return "bool?";
    }
    if (auto* string = ZConformsTo<ZString>(self))
        return formatUnits(string->characters(), static_cast<size_t>(string->length()));
    if (auto* dictionary = ZConformsTo<ZDictionary>(self)) {
        std::vector<std::string> entries;
        ZRef<ZMutableArray> keys = dictionary->allKeys();
        for (uint64_t i = 0; i < keys->count(); ++i) {
            ZRef<ZObject> key = keys->objectAtIndex(i);
            entries.push_back(canonical(key.get()) + "=" + canonical(dictionary->objectForKey(key.get()).get()));
        }
        std::sort(entries.begin(), entries.end());
        std::string text = "{";
        for (size_t i = 0; i < entries.size(); ++i)
            text += (i ? "," : "") + entries[i];
        return text + "}";
    }
    if (auto* array = ZConformsTo<ZArray>(self)) {
        std::string text = "[";
        for (uint64_t i = 0; i < array->count(); ++i)
            text += (i ? "," : "") + canonical(array->objectAtIndex(i).get());
        return text + "]";
    }
    return "?";
}

// Our reading of UTF-8 text: the canonical text, or "ERR".
std::string ours(const std::string& utf8) {
    ZRef<ZObject> value;
    if (ZJSON::objectFromString(ZTestString(utf8).get(), value).failed())
        return "ERR";
    return canonical(value.get());
}

std::string canonical(const nlohmann::json& value) {
    if (value.is_null())
        return "null";
    if (value.is_boolean())
        return value.get<bool>() ? "true" : "false";
    if (value.is_number_integer()) {
        // Unsigned values above 2^63 stay out of the shared cases.
        const int64_t n = value.is_number_unsigned() ? static_cast<int64_t>(value.get<uint64_t>()) : value.get<int64_t>();
        return (n >= INT32_MIN && n <= INT32_MAX ? "i:" : "l:") + std::to_string(n);
    }
    if (value.is_number_float())
        return formatDouble(value.get<double>());
    if (value.is_string()) {
        std::u16string units;
        const std::string& utf8 = value.get_ref<const std::string&>();
        ZRef<ZString> text = ZTestString(utf8);
        return formatUnits(text->characters(), static_cast<size_t>(text->length()));
    }
    if (value.is_object()) {
        std::vector<std::string> entries;
        for (auto it = value.begin(); it != value.end(); ++it)
            entries.push_back(canonical(nlohmann::json(it.key())) + "=" + canonical(it.value()));
        std::sort(entries.begin(), entries.end());
        std::string text = "{";
        for (size_t i = 0; i < entries.size(); ++i)
            text += (i ? "," : "") + entries[i];
        return text + "}";
    }
    std::string text = "[";
    for (size_t i = 0; i < value.size(); ++i)
        text += (i ? "," : "") + canonical(value[i]);
    return text + "]";
}

std::string nlohmannReading(const std::string& utf8) {
    nlohmann::json value = nlohmann::json::parse(utf8, nullptr, /*allow_exceptions=*/false);
    return value.is_discarded() ? "ERR" : canonical(value);
}

// Python's json module, strict: NaN and Infinity refused, and the same
// canonical text as ours. Reads hex-encoded UTF-8 cases, one a line.
constexpr char kPythonReader[] = R"PY(
import json, sys
def refuse(name): raise ValueError(name)
def text(v):
    if v is None: return 'null'
    if v is True: return 'true'
    if v is False: return 'false'
    if isinstance(v, int): return ('i:' if -2**31 <= v < 2**31 else 'l:') + str(v)
    if isinstance(v, float): return 'd:' + ('%.17g' % v)
    if isinstance(v, str):
        b = v.encode('utf-16-be', 'surrogatepass')
        return 's:' + ''.join('%04x' % int.from_bytes(b[i:i+2], 'big') for i in range(0, len(b), 2))
    if isinstance(v, list): return '[' + ','.join(text(e) for e in v) + ']'
    return '{' + ','.join(sorted(text(k) + '=' + text(e) for k, e in v.items())) + '}'
for line in open(sys.argv[1]):
    try:
        print(text(json.loads(bytes.fromhex(line.strip()).decode('utf-8'), parse_constant=refuse)))
    except ValueError:
        print('ERR')
)PY";

std::vector<std::string> pythonReadings(const std::vector<std::string>& cases) {
    std::string lines;
    for (const std::string& c : cases) {
        char hex[4];
        for (unsigned char byte : c) {
            snprintf(hex, sizeof hex, "%02x", byte);
            lines += hex;
        }
        lines += "\n";
    }
    const std::string script = ZWriteTemporaryFile(kPythonReader);
    const std::string input = ZWriteTemporaryFile(lines);
    ZPeerOutput output = ZRunPeerCommand("/usr/bin/python3 " + script + " " + input);
    remove(script.c_str());
    remove(input.c_str());
    EXPECT_TRUE(output.ok);
    return output.lines();
}

std::string nested(size_t levels, const char* open, const char* close, const char* inner) {
    std::string text;
    for (size_t i = 0; i < levels; ++i)
        text += open;
    text += inner;
    for (size_t i = 0; i < levels; ++i)
        text += close;
    return text;
}

}  // namespace

// Strict JSON: Python's json module and nlohmann-json both read each case
// (or both refuse it), and so must we, value for value and type for type.
TEST(ZJSONTest, AgreesWithPythonAndNlohmannOnStrictJSON) {
    const std::vector<std::string> cases = {
        "0", "-0", "1", "-1", "2147483647", "2147483648", "-2147483648", "-2147483649", "4294967296",
        "9223372036854775807", "-9223372036854775808", "1.5", "-2.5e-3", "1E3", "1e+2", "0.1", "-0.0",
        "123456789.123456789e-5", "\"abc\"", "\"\\u00e9\"", "\"\\u00E9x\"", "\"\\ud83d\\ude00\"",
        "\"\\\\\\/\\\"\\n\\t\\r\"", "\"\xc3\xa9\xf0\x9f\x98\x80\"", "\"\"", "[]", "{}", " \t\n[ 1 , 2 ]\r\n",
        "[1,[2,[3]],{\"a\":null}]", "{\"a\":1,\"a\":2}", "{\"x\":{\"y\":[true,false,null]}}",
        "[1, 2.5, -3, true, null]", "{\"k\": \"v\", \"n\": [], \"o\": {}}",
        // Refused by all three.
        "", " ", "[1,]", "{\"a\":1,}", "[1 2]", "{\"a\" 1}", "{\"a\":}", "\"abc", "\"\\u12\"", "\"\\u12g4\"",
        "\"\\u", "\"\\", "nul", "12abc", "NaN", "Infinity", "-Infinity", "0x10", "1e", "1e+", "1.2.3", "-",
        ".", "[", "{", "]", "[1,2", "--1", "1e5.5", "tru", "[,1]", "{,}",
    };
    const std::vector<std::string> python = pythonReadings(cases);
    ASSERT_EQ(python.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE("case: " + cases[i]);
        EXPECT_EQ(python[i], nlohmannReading(cases[i]));
        EXPECT_EQ(ours(cases[i]), python[i]);
    }
}

// The reader's own rules, each pinned at its edge; the lenient readings
// (marked) are ones strict JSON refuses.
TEST(ZJSONTest, ReadsTheTableOfCases) {
    struct Case {
        const char* text;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"[1, 2.5, -3, true, null]", "[i:1,d:2.5,i:-3,true,null]"},
        {"{\"a\":1} trailing text", "{s:0061=i:1}"},  // lenient: text after the value is not read
        {"1 2", "i:1"},                               // lenient, as above
        {"{1:2}", "{i:1=i:2}"},                       // lenient: any value is a key
        {"{[1]:{\"a\":true}}", "{[i:1]={s:0061=true}}"},
        {"TRUE", "true"},  // lenient: literals in any case
        {"Null", "null"},
        {"nul", "ERR"},
        {"+7", "i:7"},    // lenient: a plus sign
        {"007", "i:7"},   // lenient: leading zeros
        {".5", "d:0.5"},  // lenient: a dot without a digit before or after it
        {"1.", "d:1"},
        {"4294967296", "l:4294967296"},
        {"1e3", "d:1000"},
        {"9223372036854775807", "l:9223372036854775807"},
        {"9223372036854775808", "d:9.2233720368547758e+18"},  // beyond int64: a double
        {"-9223372036854775808", "l:-9223372036854775808"},
        {"-9223372036854775809", "d:-9.2233720368547758e+18"},
        {"12abc", "ERR"},
        {"1e5x", "ERR"},
        {"nan", "ERR"},
        {"inf", "ERR"},
        {"-inf", "ERR"},
        {"0x1F", "ERR"},
        {"+", "ERR"},
        {"\"\\u00e9\"", "s:00e9"},
        {"\"\\u00e\"", "ERR"},  // three digits, then the quotation mark
        {"\"\\u00\"", "ERR"},
        {"\"\\u00zz\"", "ERR"},
        {"\"\\ud800\"", "s:d800"},     // a lone surrogate unit is kept
        {"\"\\b\\f\\x\"", "s:006200660078"},  // lenient: other escapes stand for their letter
        {"\"a\tb\"", "s:006100090062"},       // lenient: control characters are kept
        {"[1,]", "ERR"},
        {"{\"a\":1,}", "ERR"},
        {"[]", "[]"},
        {"{}", "{}"},
        {"{\"a\":1,\"a\":2}", "{s:0061=i:2}"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ours(c.text), c.expected) << "text: " << c.text;
}

// Nesting: 512 levels read, 513 are refused, and so is text nested 100,000
// deep (which would otherwise exhaust the stack), in arrays and in objects.
TEST(ZJSONTest, NestingIsCappedAtTheMaximumDepth) {
    const size_t depth = ZJSON::kMaximumDepth;
    const std::string deepest = nested(depth, "[", "]", "1");
    EXPECT_EQ(ours(deepest).substr(depth - 1, 4), "[i:1");
    EXPECT_EQ(ours(nested(depth + 1, "[", "]", "1")), "ERR");
    EXPECT_NE(ours(nested(depth, "{\"a\":", "}", "1")), "ERR");
    EXPECT_EQ(ours(nested(depth + 1, "{\"a\":", "}", "1")), "ERR");
    EXPECT_EQ(ours(nested(100000, "[", "]", "1")), "ERR");
    EXPECT_EQ(ours(nested(100000, "{\"a\":", "}", "1")), "ERR");
    // Nested keys count too.
    EXPECT_EQ(ours(nested(depth + 1, "{", ":1}", "1")), "ERR");
}

TEST(ZJSONTest, FailureLeavesTheOutputUntouched) {
    ZRef<ZObject> keep = ZNumber::numberWithInt(5);
    ZRef<ZObject> out = keep;
    EXPECT_EQ(ZJSON::objectFromString(ZTestString("[1,").get(), out), kZErrFail);
    EXPECT_EQ(out.get(), keep.get());
    EXPECT_EQ(ZJSON::objectFromString(nullptr, out), kZErrFail);
    EXPECT_EQ(out.get(), keep.get());
}
