#include "ArborFoundation/PropertyList/ZPropertyListINI.h"

#include <cstdio>
#include <string>
#include <vector>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Dates/ZDate.h"
#include "ArborFoundation/Files/ZFileManager.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/PropertyList/ZPropertyListINIReader.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Text/ZUnicode.h"
#include "ArborFoundation/Values/ZNumber.h"

namespace {

constexpr const char* kLogTag = "ZPropertyListINI";

// The text of a key or value as UTF-16 units; isPresent is false when the
// object has no INI text (the entry is then left out).
struct Text {
    bool isPresent = false;
    std::u16string units;
};

Text unitsOf(const ZString* string) {
    Text text;
    text.isPresent = true;
    text.units.assign(reinterpret_cast<const char16_t*>(string->characters()), string->length());
    return text;
}

// The INI text of a value: strings as they are, numbers in their text form,
// dates as UTC "YYYY-MM-DDTHH:MM:SS", and (when arrays are allowed) a flat
// array as its elements' texts joined by ",". Anything else has none.
Text textOf(MObject* object, bool allowArray) {
    if (const ZString* string = ZConformsTo<ZString>(object))
        return unitsOf(string);
    if (const ZNumber* number = ZConformsTo<ZNumber>(object)) {
        ZRef<ZString> value = number->stringValue();
        return value ? unitsOf(value.get()) : Text{};
    }
    if (const ZDate* date = ZConformsTo<ZDate>(object)) {
        int32_t day, month, year, hour, minute, second;
        if (date->getComponents(/*isUTC=*/true, &day, &month, &year, &hour, &minute, &second, nullptr).failed())
            return Text{};
        char buffer[64];
        int n = std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d", year, month, day, hour, minute,
                              second);
        if (n <= 0 || static_cast<size_t>(n) >= sizeof buffer)
            return Text{};
        Text text;
        text.isPresent = true;
        text.units.assign(buffer, buffer + n);
        return text;
    }
    if (const ZArray* array = ZConformsTo<ZArray>(object); array && allowArray) {
        Text text;
        text.isPresent = true;
        uint64_t count = array->count();
        for (uint64_t i = 0; i < count; ++i) {
            Text element = textOf(array->objectAtIndexUnretained(i), /*allowArray=*/false);
            if (!element.isPresent)
                return Text{};
            if (i > 0)
                text.units += u',';
            text.units += element.units;
        }
        return text;
    }
    return Text{};
}

bool isLineSpace(char16_t c) { return c == u'\t' || c == u'\n' || c == u'\r' || c == u' '; }

bool hasLineBreak(const std::u16string& units) { return units.find_first_of(u"\r\n") != std::u16string::npos; }

// Why a key's text would not read back as the same key, or null when it
// would: the reader splits at the first "=", trims the key and takes a line
// starting with ";" as a comment.
const char* keyProblem(const std::u16string& key) {
    if (hasLineBreak(key))
        return "its key holds a line break";
    if (key.empty())
        return "its key is empty";
    if (key.find(u'=') != std::u16string::npos)
        return "its key holds \"=\"";
    if (isLineSpace(key.front()) || isLineSpace(key.back()))
        return "its key has whitespace at an end";
    if (key.front() == u';')
        return "its key starts with \";\"";
    return nullptr;
}

// A comment's text: "\r" removed, each "\n" continued as a comment line.
std::u16string commentText(const ZString* comment, const std::u16string& lineEnd) {
    std::u16string text;
    const char16_t* units = reinterpret_cast<const char16_t*>(comment->characters());
    for (uint64_t i = 0, n = comment->length(); i < n; ++i) {
        if (units[i] == u'\r')
            continue;
        if (units[i] == u'\n') {
            text += lineEnd;
            text += u';';
        } else {
            text += units[i];
        }
    }
    return text;
}

// Appends the units as UTF-8; false (nothing appended) for an unpaired
// surrogate, which has no UTF-8 form.
bool appendUTF8(std::string& out, const std::u16string& units) {
    if (units.empty())
        return true;
    std::string buffer(units.size() * 3, '\0');
    uint64_t written = 0;
    if (!ZUTF16ToUTF8(buffer.data(), reinterpret_cast<const ZChar*>(units.data()), units.size(), nullptr, &written,
                      /*isUTF8=*/true))
        return false;
    out.append(buffer.data(), static_cast<size_t>(written));
    return true;
}

// The keys in writing order: those of keyOrder that the dictionary has, once
// each, then the others in the dictionary's order.
ZRef<ZMutableArray> orderedKeys(const ZDictionary* dictionary, const ZArray* keyOrder) {
    ZRef<ZMutableArray> remaining = dictionary->allKeys();
    if (!remaining || !keyOrder)
        return remaining;
    ZRef<ZMutableArray> ordered = ZMutableArray::array();
    if (!ordered)
        return nullptr;
    uint64_t count = keyOrder->count();
    for (uint64_t i = 0; i < count; ++i) {
        ZObject* key = keyOrder->objectAtIndexUnretained(i);
        uint64_t at = remaining->indexOfObject(key);
        if (at != ZNotFound && !ordered->containsObject(key))
            // A listed key is non-null: fails only when memory is short.
            (void)ordered->addObject(remaining->objectAtIndexUnretained(at));
        remaining->removeObject(key);
    }
    for (uint64_t i = 0, n = remaining->count(); i < n; ++i)
        // A listed key is non-null: fails only when memory is short.
        (void)ordered->addObject(remaining->objectAtIndexUnretained(i));
    return ordered;
}

}  // namespace

ZRef<ZMutableDictionary> ZPropertyListINI::propertyListWithData(const ZData* data, ZPropertyListINIError* error) {
    if (error) {
        error->line = -1;
        error->text = nullptr;
    }
    ZRef<ZPropertyListINIReader> reader = ZPropertyListINIReader::readerWithData(data);
    if (!reader || reader->parse(error).failed())
        return nullptr;
    return ZRef<ZMutableDictionary>(reader->result());
}

ZRef<ZMutableDictionary> ZPropertyListINI::propertyListWithContentsOfFile(const ZString* path,
                                                                         ZPropertyListINIError* error) {
    ZRef<ZData> data = path ? ZData::dataWithContentsOfFile(path) : nullptr;
    if (!data) {
        if (error) {
            error->line = -1;
            error->text = nullptr;
        }
        ZLog(kLogTag, nullptr, kZLogDebug, "cannot read %N.", static_cast<const ZObject*>(path));
        return nullptr;
    }
    return propertyListWithData(data.get(), error);
}

ZRef<ZData> ZPropertyListINI::dataWithPropertyList(MObject* propertyList, const ZArray* keyOrder,
                                                   const ZString* header, const ZDictionary* keyComments,
                                                   bool crlf) {
    const ZDictionary* dictionary = ZConformsTo<ZDictionary>(propertyList);
    if (!dictionary)
        return nullptr;
    ZRef<ZMutableArray> keys = orderedKeys(dictionary, keyOrder);
    if (!keys)
        return nullptr;

    const std::u16string lineEnd = crlf ? u"\r\n" : u"\n";
    std::u16string text;
    std::string out;
    if (header) {
        text = u"; " + commentText(header, lineEnd) + lineEnd;
        if (!appendUTF8(out, text))
            ZLog(kLogTag, nullptr, kZLogWarn, "header left out: it has no UTF-8 form");
    }

    bool isFirstEntry = true;
    bool previousHadComment = false;
    for (uint64_t i = 0, n = keys->count(); i < n; ++i) {
        ZObject* keyObject = keys->objectAtIndexUnretained(i);
        Text key = textOf(keyObject, /*allowArray=*/false);
        ZRef<ZObject> valueObject = dictionary->objectForKey(keyObject);
        Text value = textOf(valueObject.get(), /*allowArray=*/true);
        if (!key.isPresent || !value.isPresent)
            continue;
        // No escapes exist: an entry that cannot be written so that it reads
        // back as itself is refused rather than changed. The value is never
        // logged; it may be a secret.
        const char* problem = keyProblem(key.units);
        if (!problem && hasLineBreak(value.units))
            problem = "its value holds a line break";
        if (problem) {
            ZLog(kLogTag, nullptr, kZLogWarn, "entry %N left out: %s.", keyObject, problem);
            continue;
        }

        ZRef<ZObject> commentObject = keyComments ? keyComments->objectForKey(keyObject) : nullptr;
        const ZString* comment = ZConformsTo<ZString>(commentObject);
        text.clear();
        if (comment) {
            text = lineEnd + u"; " + commentText(comment, lineEnd) + lineEnd;
        } else if (isFirstEntry || previousHadComment) {
            text = lineEnd;
        }
        std::string entry;
        if (!appendUTF8(entry, text) || !appendUTF8(entry, key.units + u"=" + value.units + lineEnd)) {
            ZLog(kLogTag, nullptr, kZLogWarn, "entry %N left out: it has no UTF-8 form.", keyObject);
            continue;
        }
        out += entry;
        isFirstEntry = false;
        previousHadComment = comment != nullptr;
    }
    return ZData::dataWithBytes(out.data(), out.size());
}

ZResult ZPropertyListINI::writeToFile(MObject* propertyList, const ZArray* keyOrder, const ZString* header,
                                      const ZDictionary* keyComments, bool crlf, const ZString* path) {
    ZRef<ZData> data = dataWithPropertyList(propertyList, keyOrder, header, keyComments, crlf);
    ZRef<ZFileManager> manager = ZFileManager::defaultManager();
    if (!manager)
        return kZErrFail;
    // A null data is refused by the manager without touching the file.
    return manager->createFileAtPath(path, data.get());
}
