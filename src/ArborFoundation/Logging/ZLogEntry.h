// ZLogEntry: one log call as the outputs see it, and the layout of its line.
//
// An entry is built once per call, on the logging thread's stack, and handed
// to every output; it borrows its tag and message and lives only for the call.
#pragma once

#include <cstdint>

#include "ArborFoundation/Core/ZChar.h"
#include "ArborFoundation/Core/ZRef.h"
#include "ArborFoundation/Core/ZResult.h"

class MTextOutput;
class ZFormatSink;
class ZString;

// Which fields an output puts in front of the message.
struct ZLogLineFields {
    bool showsTime = false;
    bool showsDate = false;
    bool showsThreadId = false;
    bool showsTag = false;
    bool showsObject = false;
};

// How many characters of a tag a line shows; shorter tags are padded.
inline constexpr int kZLogTagWidth = 16;

struct ZLogEntry {
    double time = 0;                  // seconds since 2001-01-01 00:00 UTC
    int32_t level = 0;                // 1 warning or failure, 2 information, 3 debug
    const char* tag = nullptr;        // 8-bit module name, borrowed; may be null
    const void* object = nullptr;     // what the entry is about; only printed
    const ZChar* message = nullptr;   // the formatted message, borrowed
    uint64_t messageLength = 0;       // in units
    uint32_t threadId = 0;            // the system id of the logging thread
    const char* threadName = nullptr; // the logging thread's name; not printed

    // The message as a new string.
    ZRef<ZString> messageString() const;

    // Writes the line (no line feed) with the fields chosen:
    //   time and/or date: the local time as "YYYY-MM-DD hh:mm:ss.mmm" (date
    //     on) or "hh:mm:ss.mmm" (date off), nothing with the date alone; in
    //     brackets when the tag is off; then a space;
    //   thread id: eight lower-case hex digits and a space;
    //   tag (when there is one): "[", its first 16 bytes padded with spaces to
    //     16 characters, "] ";
    //   object (when there is one): "[", its address in lower-case hex, "] ";
    //   the message.
    void format(ZFormatSink& sink, const ZLogLineFields& fields) const;
    // The same into a text output, in one write; answers the output's result.
    ZResult format(MTextOutput& output, const ZLogLineFields& fields) const;
};
