// Three network namespaces for the cloud connection's UDP tests, named
// after the test process and a case number and deleted with the object (a
// failed assertion included): the service (10.66.1.2 on "v0") behind a NAT
// namespace (10.66.1.1 on "v1" inside; 10.66.2.1 and 10.66.2.11 on "v2"
// outside) in front of an outside namespace (10.66.2.2 on "v3"), where the
// gateway's targets and the viewer side run. The NAT namespace forwards;
// nft rules there make the translation. A test moves its thread into the
// service namespace with ZThreadNetworkNamespace.
#pragma once

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "Support/ZPeerCommand.h"

namespace hyper_test {

class NATNamespaces {
public:
    enum Translation {
        kNone,              // routed both ways, nothing translated
        kPreserving,        // masquerade, keeping source ports where free
        kRandom,            // masquerade with random source ports
        kAddressPerTarget,  // 10.66.2.1 towards the first port, 10.66.2.11 towards the second
    };

    static constexpr const char* kServiceAddress = "10.66.1.2";
    static constexpr const char* kOutsideAddress = "10.66.2.2";
    static constexpr const char* kPublicAddress = "10.66.2.1";
    static constexpr const char* kSecondPublicAddress = "10.66.2.11";

    explicit NATNamespaces(int index) {
        const std::string stem = "tvu" + std::to_string(getpid()) + "c" + std::to_string(index);
        service = stem + "s";
        nat = stem + "n";
        outside = stem + "o";
    }
    ~NATNamespaces() {
        for (const std::string& name : m_made)
            (void)ZRunPeerCommand("ip netns delete " + name + " 2>/dev/null");  // links and rules go with it
    }
    NATNamespaces(const NATNamespaces&) = delete;
    NATNamespaces& operator=(const NATNamespaces&) = delete;

    // Makes the namespaces; false when namespaces cannot be made here at all
    // (failure() says why).
    bool make() {
        for (const std::string& name : {service, nat, outside}) {
            if (!run("ip netns add " + name))
                return false;
            m_made.push_back(name);
        }
        return true;
    }
    // Links, addresses, routes and forwarding. Without translation the
    // outside namespace routes the service's network back itself.
    ::testing::AssertionResult wire(Translation translation) {
        std::vector<std::string> commands = {
            "ip link add v0 netns " + service + " type veth peer name v1 netns " + nat,
            "ip link add v2 netns " + nat + " type veth peer name v3 netns " + outside,
            "ip -n " + service + " addr add 10.66.1.2/24 dev v0",
            "ip -n " + nat + " addr add 10.66.1.1/24 dev v1",
            "ip -n " + nat + " addr add 10.66.2.1/24 dev v2",
            "ip -n " + nat + " addr add 10.66.2.11/24 dev v2",
            "ip -n " + outside + " addr add 10.66.2.2/24 dev v3",
            "ip -n " + service + " link set lo up",
            "ip -n " + nat + " link set lo up",
            "ip -n " + outside + " link set lo up",
            "ip -n " + service + " link set v0 up",
            "ip -n " + nat + " link set v1 up",
            "ip -n " + nat + " link set v2 up",
            "ip -n " + outside + " link set v3 up",
            "ip -n " + service + " route add default via 10.66.1.1",
            "ip netns exec " + nat + " sysctl -qw net.ipv4.ip_forward=1",
        };
        if (translation == kNone)
            commands.push_back("ip -n " + outside + " route add 10.66.1.0/24 via 10.66.2.1");
        for (const std::string& command : commands) {
            if (!run(command))
                return ::testing::AssertionFailure() << m_failure;
        }
        return ::testing::AssertionSuccess();
    }
    // The translation's nft rules in the NAT namespace. ports: the two
    // outside UDP ports that kAddressPerTarget tells apart.
    ::testing::AssertionResult translate(Translation translation, const std::vector<int>& ports = {}) {
        const std::string head =
            "table ip tvnat {\n chain post {\n  type nat hook postrouting priority srcnat; policy accept;\n";
        const std::string tail = " }\n}\n";
        switch (translation) {
        case kNone:
            return ::testing::AssertionSuccess();
        case kPreserving:
            return applyRules(head + "  oifname \"v2\" masquerade\n" + tail);
        case kRandom:
            return applyRules(head + "  oifname \"v2\" masquerade random\n" + tail);
        case kAddressPerTarget:
            if (ports.size() < 2)
                return ::testing::AssertionFailure() << "two outside ports are needed";
            return applyRules(head + "  oifname \"v2\" udp dport " + std::to_string(ports[0]) + " snat to " +
                              kPublicAddress + "\n  oifname \"v2\" udp dport " + std::to_string(ports[1]) +
                              " snat to " + kSecondPublicAddress + "\n" + tail);
        }
        return ::testing::AssertionFailure() << "unknown translation";
    }

    const std::string& failure() const { return m_failure; }

    std::string service;
    std::string nat;
    std::string outside;

private:
    bool run(const std::string& command) {
        const ZPeerOutput output = ZRunPeerCommand("timeout 30 " + command + " 2>&1");
        if (!output.ok)
            m_failure += command + ": " + output.text;
        return output.ok;
    }
    ::testing::AssertionResult applyRules(const std::string& rules) {
        const std::string path = ZWriteTemporaryFile(rules);
        const bool ok = !path.empty() && run("ip netns exec " + nat + " nft -f " + path);
        if (!path.empty())
            std::remove(path.c_str());
        return ok ? ::testing::AssertionSuccess() : ::testing::AssertionFailure() << m_failure;
    }

    std::vector<std::string> m_made;
    std::string m_failure;
};

}  // namespace hyper_test
