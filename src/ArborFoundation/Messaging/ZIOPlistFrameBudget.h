// ZIOPlistFrameBudget: a byte budget that several message streams share for
// the bodies they are in the middle of receiving. A stream takes a body's
// announced length from the budget when the length field arrives and gives
// it back when the body has arrived or the stream closes; a body that does
// not fit is refused. A server hands one budget to every connection, so that
// peers announcing large frames and sending them slowly cannot make it hold
// more than the budget between them.
//
// Bodies up to kUncountedBodyLength are not counted: every stream's reader
// holds that much anyway, and ordinary small messages then never fail
// because others hold the budget.
//
// Threads: any thread.
#pragma once

#include <cstdint>
#include <mutex>

#include "ArborFoundation/Core/ZObject.h"

class ZIOPlistFrameBudget : public ZObject {
    Z_DECLARE_CLASS();

public:
    static constexpr uint64_t kUncountedBodyLength = 32768;

    // A budget of limit bytes (0: nothing beyond the uncounted bodies).
    static ZRef<ZIOPlistFrameBudget> budgetWithLimit(uint64_t limit);

    void* conformsTo(ZClassName name) override;

    // Takes a body of length bytes from the budget: true with charged set to
    // what was taken (0 for an uncounted body), false when it does not fit
    // (nothing taken, charged 0).
    bool take(uint64_t length, uint64_t& charged);
    // Gives back what take charged.
    void giveBack(uint64_t charged);

    uint64_t limit() const { return m_limit; }
    uint64_t reservedByteCount() const;

protected:
    explicit ZIOPlistFrameBudget(uint64_t limit) : m_limit(limit) {}
    ~ZIOPlistFrameBudget() override = default;

private:
    const uint64_t m_limit;
    mutable std::mutex m_lock;  // guards m_reserved
    uint64_t m_reserved = 0;
};
