#include "ArborFoundation/Sockets/ZPendingConnectionLimit.h"

ZPendingConnectionLimit::Decision ZPendingConnectionLimit::decide(const std::vector<const ZObject*>& held,
                                                                  const ZObject* peer) const {
    Decision decision;
    decision.inAll = held.size();
    if (peer)
        for (const ZObject* other : held)
            if (other && other->isEqual(peer))
                ++decision.fromAddress;
    if (m_maximum > 0 && decision.inAll >= m_maximum)
        decision.verdict = kTooManyInAll;
    else if (m_maximumPerAddress > 0 && decision.fromAddress >= m_maximumPerAddress)
        decision.verdict = kTooManyFromAddress;
    return decision;
}
