// ZTextToStream: a text output that writes UTF-8 to an output stream.
//
// 8-bit strings must already be UTF-8 and go out as they are; UTF-16 text is
// converted in chunks of at most kChunkUnits units, one stream write each.
// Text that cannot be converted (an unpaired surrogate) ends the write with
// kZErrFail after the convertible part of its chunk has been written.
//
// Belongs to one thread at a time, like the stream it writes to.
#pragma once

#include "ArborFoundation/Text/MTextOutput.h"

class ZOutputStream;

class ZTextToStream : public ZObject, public MTextOutput {
    Z_DECLARE_CLASS();

public:
    // The largest number of units converted and written in one stream write.
    static constexpr uint64_t kChunkUnits = 170;

    // An output writing to the stream (retained; null: writes answer
    // kZErrNotReady until a stream is set).
    static ZRef<ZTextToStream> create(ZRef<ZOutputStream> stream);

    // Its own name, "MTextOutput", then the ZObject names.
    void* conformsTo(ZClassName name) override;

    ZRef<ZOutputStream> stream() const;
    // Replaces the stream (the old one is released); answers kZOK.
    ZResult setStream(ZRef<ZOutputStream> stream);

    // kZErrNotReady without a stream, kZErrNotImplemented for an encoding
    // other than UTF-8; else the bytes before the NUL and the stream's result.
    ZResult writeCString(const char* cString, ZStringEncoding encoding) override;
    // kZErrNotReady without a stream; else the units in chunks, stopping at
    // the first failing write (answered) or at text that does not convert
    // (kZErrFail). A surrogate pair is never split between two chunks.
    ZResult writeCharacters(const ZChar* units, uint64_t count) override;

protected:
    explicit ZTextToStream(ZRef<ZOutputStream> stream);
    ~ZTextToStream() override;

private:
    ZRef<ZOutputStream> m_stream;  // where the bytes go
};
