// ZDebugTextOutput: the text output that ends in the debug output (ZDebugWrite,
// standard error). Text is collected until a line feed completes a line; each
// complete line, line feed included, is written as one piece, and text after
// the last line feed waits for a later write. Never emitted without its line
// feed.
//
// Any thread: every write takes the output's lock, so the text of one write is
// never interleaved with another's (a line written in several writes can
// still take in another thread's text between them).
#pragma once

#include <cstdint>
#include <mutex>

#include "ArborFoundation/Text/MTextOutput.h"

class ZDebugTextOutput : public ZObject, public MTextOutput {
    Z_DECLARE_CLASS();

public:
    // The process's one instance, made on first use (once, even when threads
    // race for it) and kept for the life of the process.
    static ZRef<MTextOutput> shared();
    // An output of its own, with its own buffer (tests).
    static ZRef<ZDebugTextOutput> create();

    // Its own name, "MTextOutput", then the ZObject names.
    void* conformsTo(ZClassName name) override;

    // Every write answers kZOK. An 8-bit string is UTF-8 unless the encoding
    // is kZStringEncodingUTF16; malformed UTF-8 adds nothing.
    ZResult writeCString(const char* cString, ZStringEncoding encoding) override;
    ZResult writeCharacters(const ZChar* units, uint64_t count) override;

protected:
    ZDebugTextOutput();
    ~ZDebugTextOutput() override;

private:
    // Writes every complete line of the buffer and keeps the rest.
    void emitCompleteLinesLocked();

    // Recursive, so that a debug writer that writes here again cannot
    // deadlock; guards m_pending.
    std::recursive_mutex m_lock;
    ZRef<ZMutableString> m_pending;  // text after the last line feed written
};
