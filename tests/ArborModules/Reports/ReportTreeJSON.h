// Test helpers of the inventory reports that are checked against a Python
// walker: a report's value tree as JSON text the way Python's
// json.dumps(tree, sort_keys=True, separators=(",", ":"), ensure_ascii=False)
// writes it, and running a walker script beside these tests.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "Support/ZPeerCommand.h"

inline std::string ZReportJSONString(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            out += std::string("\\") + c;
        else if (static_cast<unsigned char>(c) < 0x20) {
            char escaped[8];
            snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else
            out += c;
    }
    return out + "\"";
}

// The shortest text that reads back as the same double, as Python's repr.
inline std::string ZReportJSONDouble(double value) {
    char text[40];
    for (int precision = 1; precision <= 17; ++precision) {
        snprintf(text, sizeof text, "%.*g", precision, value);
        if (strtod(text, nullptr) == value)
            break;
    }
    std::string out = text;
    if (out.find_first_of(".e") == std::string::npos)
        out += ".0";
    return out;
}

inline std::string ZReportJSON(const MObject* value) {
    if (!value)
        return "null";
    MObject* object = const_cast<MObject*>(value);
    if (ZString* text = ZConformsTo<ZString>(object))
        return ZReportJSONString(text->UTF8String());
    if (ZNumber* number = ZConformsTo<ZNumber>(object)) {
        if (ZNumber::isFloatType(number->numberType()))
            return ZReportJSONDouble(number->doubleValue());
        if (number->numberType() == ZNumberTypeBool)
            return number->boolValue() ? "true" : "false";
        if (number->numberType() == ZNumberTypeUInt64)
            return std::to_string(number->unsignedLongLongValue());
        return std::to_string(number->longLongValue());
    }
    if (ZDictionary* dictionary = ZConformsTo<ZDictionary>(object)) {
        std::vector<std::pair<std::string, std::string>> entries;
        ZRef<ZMutableArray> keys = dictionary->allKeys();
        for (uint64_t i = 0; keys && i < keys->count(); ++i) {
            MObject* key = keys->objectAtIndexUnretained(i);
            ZString* name = ZConformsTo<ZString>(key);
            entries.emplace_back(name ? name->UTF8String() : "?", ZReportJSON(dictionary->objectForKey(key).get()));
        }
        std::sort(entries.begin(), entries.end());
        std::string out = "{";
        for (const auto& [name, text] : entries)
            out += (out.size() > 1 ? "," : "") + ZReportJSONString(name) + ":" + text;
        return out + "}";
    }
    if (ZArray* array = ZConformsTo<ZArray>(object)) {
        std::string out = "[";
        for (uint64_t i = 0; i < array->count(); ++i)
            out += (i > 0 ? "," : "") + ZReportJSON(array->objectAtIndexUnretained(i));
        return out + "]";
    }
    return "\"<other>\"";
}

// The folder of these tests' scripts.
inline std::string ZReportScriptFolder() {
    if (const char* dir = getenv("TELVANE_SOURCE_DIR"))
        return std::string(dir) + "/tests/ArborModules/Reports";
    const std::string file = __FILE__;
    return file.substr(0, file.find_last_of('/'));
}

// What the walker script prints for the arguments (each quoted for the
// shell by the caller's choice of plain paths), its last line feed removed.
inline ZPeerOutput ZRunReportWalker(const std::string& script, const std::string& arguments) {
    ZPeerOutput out = ZRunPeerCommand("/usr/bin/python3 " + ZReportScriptFolder() + "/" + script + " " + arguments);
    while (!out.text.empty() && out.text.back() == '\n')
        out.text.pop_back();
    return out;
}

// Writes an EDID built by the video walker to the path: serial and name
// descriptors ("-" for none), the first detailed timing width x height
// (0 x 0 for none) and the extension count byte.
inline bool ZReportBuildEDID(const std::string& path, const std::string& serial, const std::string& name, int width,
                             int height, int extensions = 0) {
    ZPeerOutput out = ZRunReportWalker("video_tree.py", "edid " + path + " '" + serial + "' '" + name + "' " +
                                                            std::to_string(width) + " " + std::to_string(height) +
                                                            " " + std::to_string(extensions));
    return out.ok;
}
