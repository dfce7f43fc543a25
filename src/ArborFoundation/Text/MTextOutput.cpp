#include "ArborFoundation/Text/MTextOutput.h"

#include "ArborFoundation/Text/ZFormatEngine.h"

Z_DEFINE_CLASS_NAME(MTextOutput);

ZResult MTextOutput::writeUTF8String(const char* utf8) { return writeCString(utf8, kZStringEncodingUTF8); }

ZResult MTextOutput::writeString(const ZString* string) {
    if (!string)
        return kZOK;
    return writeStringRange(string, ZMakeRange(0, string->length()));
}

ZResult MTextOutput::writeStringRange(const ZString* string, ZRange range) {
    if (!string || range.length == 0)
        return kZOK;
    return writeCharacters(string->characters() + range.location, range.length);
}

ZResult MTextOutput::writeFormat(const ZString* format, ...) {
    va_list args;
    va_start(args, format);
    ZResult result = writeFormatV(format, args);
    va_end(args);
    return result;
}

ZResult MTextOutput::writeFormatV(const ZString* format, va_list args) {
    ZFormatEngine(*this, format, args);
    return kZOK;
}

ZResult MTextOutput::writeCharacter(ZChar unit) { return writeCharacters(&unit, 1); }

ZResult MTextOutput::writeRepeatedCharacter(ZChar unit, uint64_t count) {
    for (uint64_t i = 0; i < count; ++i) {
        ZResult result = writeCharacter(unit);
        if (result.failed())
            return result;
    }
    return kZOK;
}
