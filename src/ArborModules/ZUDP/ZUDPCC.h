// The congestion controller of the reliable UDP transport: a window of bytes
// allowed in flight that grows by slow start and congestion avoidance and
// shrinks on loss, in the manner of TCP Reno, with a floor of four packets
// and a harsher cut after heavy loss. Every sender makes one; the sender's
// lock serialises the calls.
#pragma once

#include <cstdint>

#include "ArborFoundation/Core/ZObject.h"

class MZUDPCC : public virtual MObject {
public:
    Z_DECLARE_CLASS_NAME();
    virtual void setThresholdFromWindow(int64_t bytes) = 0;
    virtual void resetWindow() = 0;
    // Acknowledged bytes, bytes still in flight, smoothed round-trip time
    // (seconds) and now (seconds); the last two are not used.
    virtual void onAck(int64_t acknowledged, int64_t inFlight, double smoothedRTT, double now) = 0;
    virtual void onLoss(int64_t lostCount) = 0;
    virtual int64_t window() = 0;
    virtual int64_t slowStartThreshold() = 0;
    virtual void resetAckCounter() = 0;

protected:
    ~MZUDPCC() override = default;
};

class ZUDPCC : public ZObject, public MZUDPCC {
    Z_DECLARE_CLASS();

public:
    // A new controller; null when memory is short.
    static ZRef<ZUDPCC> create();
    // "ZUDPCC", "MZUDPCC", "MObject".
    void* conformsTo(ZClassName name) override;

    // window = 4 MSS (MSS = datagram size - 6), threshold = peer receive
    // space / 2, acknowledged bytes = 0.
    void init(int64_t peerReceiveSpace, int64_t datagramSize);

    void setThresholdFromWindow(int64_t bytes) override;
    void resetWindow() override;
    void onAck(int64_t acknowledged, int64_t inFlight, double smoothedRTT, double now) override;
    void onLoss(int64_t lostCount) override;
    int64_t window() override;
    int64_t slowStartThreshold() override;
    void resetAckCounter() override;

    int64_t acknowledgedBytes() const { return m_acknowledgedBytes; }

protected:
    ZUDPCC() = default;
    ~ZUDPCC() override = default;

private:
    int64_t mss() const { return m_datagramSize - 6; }

    int64_t m_datagramSize = 1372;
    int64_t m_window = 4 * (1372 - 6);
    int64_t m_threshold = 0;
    int64_t m_acknowledgedBytes = 0;
};
