// ZRPCFrameWriter: frames a message and writes it to a stream's socket from
// the calling thread, the way the RPC client and server send when nothing
// sent earlier is still waiting. The frame's buffer is kept between messages
// for its room; one that grew past ZIOPlistStream::kKeptFrameCapacity is let
// go after use, so that one large message does not hold its memory.
//
// Threads: not thread-safe; the owner serialises calls (its send lock).
#pragma once

#include <cstddef>

#include "ArborFoundation/Core/ZRef.h"
#include "ArborFoundation/Core/ZResult.h"

class ZDictionary;
class ZIOPlistStream;
class ZMutableData;
class ZRunLoop;
class ZSelector;

class ZRPCFrameWriter {
public:
    ZRPCFrameWriter() = default;
    ZRPCFrameWriter(const ZRPCFrameWriter&) = delete;
    ZRPCFrameWriter& operator=(const ZRPCFrameWriter&) = delete;

    // Frames the message and hands it to the stream's socket output. False,
    // with nothing sent, when the stream has no socket output, the message
    // cannot be framed, or earlier bytes are still on their way: the caller
    // sends it through its own thread, behind them. True when the socket
    // took the frame, or holds its rest for the run loop, which performs the
    // completion with the outcome; and true with *refusal set when the
    // output refused the frame (past its pending cap, or closed): the
    // completion is not performed and the caller reports the refusal.
    [[nodiscard]] bool write(ZRunLoop* runLoop, ZIOPlistStream* stream, ZDictionary* message,
                             ZRef<ZSelector> completion, ZResult* refusal);

private:
    ZRef<ZMutableData> m_frame;
};
