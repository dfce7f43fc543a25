#include "ArborModules/RPC/ZRPCFrameWriter.h"

#include <utility>

#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Messaging/ZIOPlistStream.h"
#include "ArborFoundation/Messaging/ZIOStream.h"
#include "ArborFoundation/RunLoop/ZRunLoop.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Sockets/ZSocketOutputStream.h"

bool ZRPCFrameWriter::write(ZRunLoop* runLoop, ZIOPlistStream* stream, ZDictionary* message,
                            ZRef<ZSelector> completion, ZResult* refusal) {
    ZSocketOutputStream* output = ZConformsTo<ZSocketOutputStream>(stream->ioStream()->outputStream());
    if (!output || !completion)
        return false;
    if (!m_frame)
        m_frame = ZMutableData::dataWithCapacity(ZIOPlistStream::kFrameReservedCapacity);
    // A message that cannot be framed takes the queued path, which reports it.
    if (!m_frame || ZIOPlistStream::frameMessage(message, m_frame.get()).failed())
        return false;
    bool willComplete = false;
    ZResult result =
        output->writeNowOrAsync(runLoop, m_frame->bytes(), m_frame->length(), std::move(completion), &willComplete);
    // A large frame's room is not held on to between messages.
    if (m_frame->capacity() > ZIOPlistStream::kKeptFrameCapacity)
        m_frame = nullptr;
    if (result == kZErrInProgress)
        return false;  // earlier bytes are still on their way: queue behind them
    if (refusal)
        *refusal = result;
    return true;
}
