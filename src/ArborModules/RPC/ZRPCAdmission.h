// ZRPCAdmission: whether a newly accepted RPC connection may stay, given who
// holds the connections already open. Any local process can connect, so no
// single user may take every place:
//   - a user at the per-user limit gets the new connection refused;
//   - when every place is taken, the "offending" user (the untrusted user
//     holding the most places, counting the newcomer) loses its newest
//     connection: that is the newcomer when it is that user's, else the
//     newest connection that user already holds, which makes room;
//   - trusted users (root and the service's own user, whose agents and
//     helpers the service needs) are never refused and never count against
//     the per-user limit; they make room as above, and are admitted beyond
//     the total only when no untrusted connection is left to drop.
// A connection whose owner is unknown counts as one untrusted user of its own.
//
// A value class without state of its own beyond the bounds; any thread.
#pragma once

#include <cstdint>
#include <vector>

class ZRPCAdmission {
public:
    // The owner of a connection whose user could not be learnt.
    static constexpr int64_t kUnknownUser = -1;

    struct Decision {
        bool admit = false;
        // The connection (its position in the list given) to drop to make
        // room, or -1 for none.
        int64_t evict = -1;
    };

    // A limit of 0 or below means none.
    ZRPCAdmission(int32_t maxConnections, int32_t maxConnectionsPerUser, std::vector<uint32_t> trustedUserIds);

    // owners: the user of each connection held, oldest first (kUnknownUser
    // when unknown); newcomer: the user of the new connection.
    Decision decide(const std::vector<int64_t>& owners, int64_t newcomer) const;

    bool isTrusted(int64_t user) const;

private:
    int32_t m_maxConnections;
    int32_t m_maxConnectionsPerUser;
    std::vector<uint32_t> m_trustedUserIds;
};
