// ZSocketDispatcherVirtual: many logical stream connections over one carrier
// byte stream (an input and an output stream). Frames are a 5-byte head
// (type, 16-bit connection id, 16-bit payload length, little-endian) and the
// payload. Frames are written through a 128 KiB write-behind buffer; a
// reader thread of its own ("ZSocketDispatcherVirtualReader") reads and
// dispatches them. Each logical connection is a ZSocketVirtual whose state
// lives in a ZSocketHandleVirtual.
//
// Frame types: 0 connect request (payload: the 2-byte listening id), 1
// accept, 2 reject, 3 data, 4 disconnect, 5 error.
//
// A peer's bad frames never crash or hang the dispatcher: an unknown type is
// skipped whole (its payload is read and dropped), data for a connection that
// is closed here is dropped, and every such case is logged.
//
// Threads: socket operations from any thread; the dispatcher lock guards the
// handle list, the id counter and every frame write (a frame is written whole
// under it). Each handle has its own lock; blocking waits release it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>
#include <vector>

#include "ArborFoundation/Common/ZRingBuffer.h"
#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Core/ZResult.h"

class ZDestStreamingBuffer;
class ZInputStream;
class ZOutputStream;
class ZServerSocket;
class ZSocketVirtual;
class ZThread;

// The state of one virtual connection.
class ZSocketHandleVirtual : public ZObject {
    Z_DECLARE_CLASS();

public:
    enum State : int32_t {
        kStateNew = 0,
        kStateConnecting = 1,
        kStateConnected = 2,
        kStateClosed = 3,
        kStateListening = 4,
        kStateFailed = 5,
    };

    static constexpr uint64_t kReceiveCapacity = 0x20000;  // 128 KiB

    // A new handle in state new with the bound id (frame id 0), or null when
    // memory is short.
    static ZRef<ZSocketHandleVirtual> handleWithBoundID(uint16_t boundID);

    void* conformsTo(ZClassName name) override;

    // State changes: connecting and listening only from new; connected only
    // from new or connecting; closed and failed from any state. Any other
    // request logs "fail state" and answers -1. Every change wakes waiters.
    ZResult setState(int32_t state, ZResult error = kZOK);
    int32_t state();
    ZResult error();

    uint16_t boundID();
    uint16_t remoteID();
    uint16_t frameID();
    bool hasRemoteID();
    void setBoundID(uint16_t id);
    void setFrameID(uint16_t id);
    void setRemoteID(uint16_t id);
    int32_t backlog();
    void setBacklog(int32_t backlog);

    // Queues a connect request when listening and the backlog has room;
    // false otherwise.
    bool queueRequest(uint16_t requesterID, const uint8_t head[5], const uint8_t* payload, uint64_t length);
    // Takes the oldest pending request's requester id; false when none.
    bool takeRequest(uint16_t& requesterID);
    size_t pendingCount();

    // Copies the bytes into the receive buffer, waiting (no limit) for space
    // as reads free it. The handle's error when failed, -103 when closed,
    // -3 when locally closed (then the rest is dropped), else 0.
    ZResult deliver(const uint8_t* bytes, uint64_t length);
    // Socket read: the error when failed; 0 with up to length bytes when
    // some are buffered; -103 when closed and empty; else -102.
    ZResult read(void* buffer, uint64_t length, uint64_t& count);
    // Waits up to the seconds for a state other than connecting; answers the
    // state reached. -3 once locally closed.
    ZResult waitWhileConnecting(double seconds, int32_t& state);
    // Waits up to the seconds for readability (listening: a pending request;
    // connected: buffered data; closed: buffered data or the end; failed).
    // 0 ready, -102 time ran out, -103 closed and drained, the error when
    // failed, -3 once locally closed, -1 in another state.
    ZResult waitReadable(double seconds);

    // Sets the locally-closed flag and wakes every waiter.
    void closeLocally();
    bool isLocallyClosed();

protected:
    ZSocketHandleVirtual() = default;
    ~ZSocketHandleVirtual() override = default;

private:
    struct Request {
        uint16_t requesterID = 0;
        std::vector<uint8_t> frame;  // head and payload as received
    };

    std::mutex m_lock;
    std::condition_variable m_stateEvent;  // state, data or requests changed
    std::condition_variable m_spaceEvent;  // a read freed room
    int32_t m_state = kStateNew;
    ZResult m_error = kZOK;
    ZRingBuffer m_receive;  // fixed capacity, never grown
    std::vector<Request> m_pending;
    int32_t m_backlog = -1;
    uint16_t m_boundID = 0;
    uint16_t m_remoteID = 0;
    bool m_hasRemoteID = false;
    uint16_t m_frameID = 0;
    bool m_locallyClosed = false;
};

class ZSocketDispatcherVirtual : public ZObject {
    Z_DECLARE_CLASS();

public:
    enum FrameType : uint8_t {
        kFrameConnect = 0,
        kFrameAccept = 1,
        kFrameReject = 2,
        kFrameData = 3,
        kFrameDisconnect = 4,
        kFrameError = 5,
    };

    static constexpr uint64_t kHeadSize = 5;
    static constexpr uint64_t kOutputCapacity = 0x20000;     // 128 KiB
    static constexpr uint64_t kOutputReserve = 0x10000 + 5;  // kept free for control frames

    // A new dispatcher over the carrier streams (both retained), reader not
    // started; null for a null stream or when the output buffer cannot start.
    static ZRef<ZSocketDispatcherVirtual> dispatcherWithStream(ZInputStream* input, ZOutputStream* output);

    void* conformsTo(ZClassName name) override;

    // Starts the reader thread once; later calls answer 0. -103 once closed.
    ZResult startReader();

    // A new socket whose handle has the bound id (frame id 0), registered
    // with the dispatcher; null once closed.
    ZRef<ZSocketVirtual> socketWithID(uint16_t boundID);
    ZRef<ZSocketVirtual> socketWithoutID();

    // Once: closes the dispatcher, cancels the carrier input, the buffered
    // output and the reader thread, and fails every handle with -3.
    void cancel();
    bool isClosed();

    // Frame senders for the sockets; each answers -103 once closed.
    // connect: takes the next id, binds the handle to it and sends a connect
    // request for the listening id.
    ZResult connect(ZSocketHandleVirtual* handle, uint16_t listeningID);
    // disconnect: state closed and a disconnect frame (when connected).
    ZResult disconnect(ZSocketHandleVirtual* handle);
    // writeData: one data frame of at most the free space beyond the reserve;
    // -101 when there is no room.
    ZResult writeData(ZSocketHandleVirtual* handle, const void* bytes, uint64_t length, uint64_t& count);
    // addHandle (bind): -100 when another handle has the id.
    ZResult addHandle(ZSocketHandleVirtual* handle, uint16_t id);
    // acceptConnection: the oldest pending request on the listening handle
    // becomes a connected socket; -1 when none is pending.
    ZResult acceptConnection(ZSocketHandleVirtual* listener, ZRef<ZServerSocket>& socket);
    // A released socket's handle: a connected one is closed with a
    // disconnect frame; the handle leaves the list, and data the peer sent
    // before it saw the disconnect is dropped.
    void releaseHandle(ZSocketHandleVirtual* handle);
    // The next connect takes the first id after this value that no handle
    // of the dispatcher uses (0 is skipped).
    void setIDCounter(uint16_t value);
    // The output buffer's wait for the reserve to be free.
    ZResult waitForSpace(double seconds);

    // Handles currently registered (for diagnostics and tests).
    size_t handleCount();

protected:
    ZSocketDispatcherVirtual() = default;
    ~ZSocketDispatcherVirtual() override;

private:
    using Lock = std::unique_lock<std::recursive_mutex>;

    void readerThread();
    // Reads exactly length bytes; -2 (time-outs) are retried.
    ZResult readExactly(uint8_t* buffer, uint64_t length);
    // Handles one frame; negative ends the reader.
    ZResult dispatchFrame(uint8_t type, uint16_t id, const uint8_t* payload, uint64_t length, const uint8_t head[5]);
    ZResult writeFrameLocked(uint8_t type, uint16_t id, const void* payload, uint64_t length);
    void failAllLocked(ZResult error);
    ZRef<ZSocketHandleVirtual> findLocked(int32_t state, uint16_t frameID);
    void registerLocked(ZSocketHandleVirtual* handle);

    std::recursive_mutex m_lock;
    ZRef<ZInputStream> m_input;
    ZRef<ZDestStreamingBuffer> m_output;
    std::vector<ZRef<ZSocketHandleVirtual>> m_handles;
    std::vector<uint8_t> m_frame;  // reader thread only
    std::set<uint16_t> m_closedIDs;  // ids of connections closed here
    uint16_t m_idCounter = 0;
    std::atomic<bool> m_closed{false};  // set once; the streams never change after creation
    bool m_readerStarted = false;
    ZRef<ZThread> m_reader;
};
