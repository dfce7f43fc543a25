// The formatting entry points of ZString and ZMutableString, all running the
// format engine.
//
// A const char* format is decoded from UTF-8 on each call rather than looked
// up in the literal cache: the decode of a short format costs less than the
// locked cache lookup, and a format that is not a literal (a buffer reused
// with other text) can never be answered with a stale cached string.
#include "ArborFoundation/Text/ZFormatEngine.h"
#include "ArborFoundation/Text/ZString.h"

namespace {

// The collected text as a new immutable string; null when memory ran short.
ZRef<ZString> stringFromBuffer(const ZFormatBufferSink& buffer) {
    if (buffer.hasFailed())
        return nullptr;
    return ZString::stringWithCharacters(buffer.units(), buffer.length());
}

}  // namespace

// The immutable factories collect into a unit buffer and make the string once
// at its final size.
ZRef<ZString> ZString::stringWithFormat(const char* format, ...) {
    ZFormatBufferSink buffer;
    va_list args;
    va_start(args, format);
    ZFormatEngineUTF8(buffer, format, args);
    va_end(args);
    return stringFromBuffer(buffer);
}

ZRef<ZString> ZString::stringWithFormatV(const ZString* format, va_list args) {
    ZFormatBufferSink buffer;
    ZFormatEngine(buffer, format, args);
    return stringFromBuffer(buffer);
}

ZRef<ZString> ZString::stringByAppendingFormat(const char* format, ...) const {
    ZRef<ZMutableString> result = ZMutableString::stringWithString(this);
    if (!result)
        return nullptr;
    ZFormatStringSink sink(*result);
    va_list args;
    va_start(args, format);
    ZFormatEngineUTF8(sink, format, args);
    va_end(args);
    return result;
}

ZRef<ZString> ZString::stringByAppendingFormatV(const ZString* format, va_list args) const {
    ZRef<ZMutableString> result = ZMutableString::stringWithString(this);
    if (!result)
        return nullptr;
    ZFormatEngine(*result, format, args);
    return result;
}

ZRef<ZMutableString> ZMutableString::stringWithFormat(const char* format, ...) {
    ZRef<ZMutableString> result = ZMutableString::string();
    if (!result)
        return nullptr;
    ZFormatStringSink sink(*result);
    va_list args;
    va_start(args, format);
    ZFormatEngineUTF8(sink, format, args);
    va_end(args);
    return result;
}

ZRef<ZMutableString> ZMutableString::stringWithFormatV(const ZString* format, va_list args) {
    ZRef<ZMutableString> result = ZMutableString::string();
    if (!result)
        return nullptr;
    ZFormatEngine(*result, format, args);
    return result;
}

void ZMutableString::appendFormat(const char* format, ...) {
    ZFormatStringSink sink(*this);
    va_list args;
    va_start(args, format);
    ZFormatEngineUTF8(sink, format, args);
    va_end(args);
}

void ZMutableString::appendFormatV(const ZString* format, va_list args) { ZFormatEngine(*this, format, args); }
