// ZPendingConnectionLimit: the bound a server puts on the connections it
// holds before they have proven themselves (finished an HTTP upgrade, or
// authenticated), in all and from one peer address. Without it, one address
// that opens idle connections takes every slot, and the descriptors and
// threads behind them, until their time-outs run out, and every other
// client is refused meanwhile.
//
// A value class; any thread.
#pragma once

#include <cstddef>
#include <vector>

#include "ArborFoundation/Core/ZObject.h"

class ZPendingConnectionLimit {
public:
    // Connections held from one address before they have proven themselves.
    static constexpr size_t kDefaultPerAddress = 16;

    enum Verdict { kAdmit, kTooManyInAll, kTooManyFromAddress };
    struct Decision {
        Verdict verdict = kAdmit;
        size_t inAll = 0;        // the pending connections held
        size_t fromAddress = 0;  // those of them from the new one's address
    };

    // A bound of 0 means none.
    explicit ZPendingConnectionLimit(size_t maximum, size_t maximumPerAddress = kDefaultPerAddress)
        : m_maximum(maximum), m_maximumPerAddress(maximumPerAddress) {}

    // Whether one more pending connection from the peer may be held, given
    // the peers of those held. Peers are compared with isEqual: addresses,
    // or their texts, but one kind for all; a null peer counts in all only.
    Decision decide(const std::vector<const ZObject*>& held, const ZObject* peer) const;

private:
    size_t m_maximum;
    size_t m_maximumPerAddress;
};
