// MTextOutput: the interface of every text sink (a string, an output stream,
// the debug output). The format engine and the logger write through it.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "ArborFoundation/Core/ZChar.h"
#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Core/ZRange.h"
#include "ArborFoundation/Core/ZResult.h"
#include "ArborFoundation/Text/ZString.h"

// Every operation answers a result code. An implementation provides
// writeCString and writeCharacters; the others have default bodies that end in
// those two (an implementation may override any of them, for example to write
// a repeated unit in one go).
class MTextOutput : public virtual MObject {
public:
    Z_DECLARE_CLASS_NAME();

    // A NUL-terminated 8-bit string in the encoding.
    virtual ZResult writeCString(const char* cString, ZStringEncoding encoding) = 0;
    // writeCString with kZStringEncodingUTF8.
    virtual ZResult writeUTF8String(const char* utf8);
    // The whole string, as a range; a null string writes nothing.
    virtual ZResult writeString(const ZString* string);
    // The units of the range, which must lie within the string.
    virtual ZResult writeStringRange(const ZString* string, ZRange range);
    virtual ZResult writeCharacters(const ZChar* units, uint64_t count) = 0;
    // writeFormatV with the arguments.
    virtual ZResult writeFormat(const ZString* format, ...);
    // The format engine writing into this output; answers 0.
    virtual ZResult writeFormatV(const ZString* format, va_list args);
    // writeCharacters of the one unit.
    virtual ZResult writeCharacter(ZChar unit);
    // writeCharacter count times, stopping at the first failure (answered).
    virtual ZResult writeRepeatedCharacter(ZChar unit, uint64_t count);

protected:
    ~MTextOutput() override = default;
};
