// ZStreamToString: text input that decodes UTF-8 from an input stream, one
// sequence at a time, reading the stream with readFully (so each read waits
// up to the stream's time-out).
//
// A malformed sequence answers kZErrFail and is dropped, so that the next
// read goes on with the byte after it. A failure of the stream (kZErrEOF at
// its end, a time-out) is answered as it is; bytes of a sequence already read
// stay pending, and the next read completes the sequence.
//
// One thread at a time.
#pragma once

#include <cstdint>

#include "ArborFoundation/Data/ZByteVector.h"
#include "ArborFoundation/Streams/MTextInput.h"

class ZInputStream;

class ZStreamToString : public ZObject, public MTextInput {
    Z_DECLARE_CLASS();

public:
    // A decoder without a source: reads fail with kZErrFail until setStream.
    static ZRef<ZStreamToString> create();

    // "ZStreamToString", the ZObject answers, then "MTextInput".
    void* conformsTo(ZClassName name) override;

    // Reads from now on from the stream (retained; the previous one
    // released). Answers kZOK.
    ZResult setStream(ZInputStream* stream);

    // MTextInput.
    ZResult readCharacter(ZChar& unit) override;
    ZResult readCodePoint(uint32_t& codePoint) override;

protected:
    ZStreamToString();
    ~ZStreamToString() override;

private:
    // Makes the pending bytes one whole sequence. kZErrFail for a byte that
    // cannot start one (it is dropped); the stream's failure otherwise.
    ZResult fillSequence();

    ZRef<ZInputStream> m_stream;  // the source, or null
    ZByteVector m_pendingBytes;   // the bytes of the sequence being read
    ZChar m_pendingUnit = 0;      // the low surrogate still to deliver
    bool m_hasPendingUnit = false;
};
