#include "ArborModules/RPC/ZRPCAdmission.h"

#include <algorithm>
#include <map>
#include <utility>

ZRPCAdmission::ZRPCAdmission(int32_t maxConnections, int32_t maxConnectionsPerUser,
                             std::vector<uint32_t> trustedUserIds)
    : m_maxConnections(maxConnections),
      m_maxConnectionsPerUser(maxConnectionsPerUser),
      m_trustedUserIds(std::move(trustedUserIds)) {}

bool ZRPCAdmission::isTrusted(int64_t user) const {
    return user >= 0 && std::find(m_trustedUserIds.begin(), m_trustedUserIds.end(), static_cast<uint32_t>(user)) !=
                            m_trustedUserIds.end();
}

ZRPCAdmission::Decision ZRPCAdmission::decide(const std::vector<int64_t>& owners, int64_t newcomer) const {
    const bool isNewcomerTrusted = isTrusted(newcomer);
    // For each untrusted user: its connections and the position of its newest.
    struct Holding {
        int64_t count = 0;
        int64_t newest = -1;
    };
    std::map<int64_t, Holding> holdings;
    for (size_t i = 0; i < owners.size(); ++i) {
        if (isTrusted(owners[i]))
            continue;
        Holding& holding = holdings[owners[i]];
        ++holding.count;
        holding.newest = static_cast<int64_t>(i);
    }

    if (!isNewcomerTrusted && m_maxConnectionsPerUser > 0) {
        auto it = holdings.find(newcomer);
        if (it != holdings.end() && it->second.count >= m_maxConnectionsPerUser)
            return Decision{};
    }
    if (m_maxConnections <= 0 || owners.size() < static_cast<size_t>(m_maxConnections))
        return Decision{true, -1};

    // Every place is taken. The newcomer counts for its own user, and wins
    // ties against it: among equals the newest connection goes.
    int64_t offenderCount = 0;
    int64_t offenderNewest = -1;  // the offender's newest connection held
    bool isNewcomerOffending = false;
    if (!isNewcomerTrusted) {
        auto it = holdings.find(newcomer);
        offenderCount = (it != holdings.end() ? it->second.count : 0) + 1;
        isNewcomerOffending = true;
    }
    for (const auto& [user, holding] : holdings) {
        if (!isNewcomerTrusted && user == newcomer)
            continue;
        // Ties among the others go to the one whose newest connection is newer.
        const bool isHeavier = holding.count > offenderCount ||
                               (!isNewcomerOffending && holding.count == offenderCount &&
                                holding.newest > offenderNewest);
        if (isHeavier) {
            offenderCount = holding.count;
            offenderNewest = holding.newest;
            isNewcomerOffending = false;
        }
    }
    if (isNewcomerOffending)
        return Decision{};
    if (offenderNewest >= 0)
        return Decision{true, offenderNewest};
    // Only trusted connections are held, and the newcomer is trusted too.
    return Decision{true, -1};
}
