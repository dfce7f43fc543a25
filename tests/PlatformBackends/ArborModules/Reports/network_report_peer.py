#!/usr/bin/python3
"""What the network report should say about this network namespace, from
`ip -j -s addr`, `ip -j link`, /sys/class/net and the resolver file given as
the first argument. One line per fact: @@<interface>\t<key>\t<value>, arrays
joined by commas, booleans as true/false."""

import ipaddress
import json
import subprocess
import sys

TYPES = {"ether": "Ethernet", "loopback": "Software Loopback"}


def ip(*arguments):
    return json.loads(subprocess.run(["ip", "-j", *arguments], check=True, capture_output=True, text=True).stdout)


def resolver(path):
    servers, domain = [], ""
    with open(path) as f:
        for line in f:
            words = line.split("#")[0].split(";")[0].split()
            if len(words) >= 2 and words[0] == "nameserver" and len(servers) < 3:
                servers.append(words[1])
            elif len(words) >= 2 and words[0] in ("domain", "search"):
                domain = words[1]
    return servers, domain


def speed(name):
    try:
        with open(f"/sys/class/net/{name}/speed") as f:
            value = int(f.read())
    except (OSError, ValueError):
        return 0
    return value * 1000000 if value > 0 else 0


def main():
    servers, domain = resolver(sys.argv[1])
    links = {link["ifname"]: link for link in ip("link")}
    for entry in ip("-s", "addr"):
        name = entry["ifname"]
        flags = links[name]["flags"]
        facts = {"InterfaceName": name, "Name": name}
        if entry["link_type"] in TYPES:
            facts["Type"] = TYPES[entry["link_type"]]
        address = entry.get("address", "")
        if entry["link_type"] == "ether" and address != "00:00:00:00:00:00":
            facts["MACAddress"] = address.upper()
        up = "UP" in flags
        facts["ConnectionStatus"] = ("Disconnected" if not up else
                                     "Media disconnected" if "NO-CARRIER" in flags else "Connected")
        facts["IsActive"] = "true" if up else "false"
        addresses = sorted(entry.get("addr_info", []), key=lambda a: a["family"] == "inet6")
        if addresses:
            facts["IPAddresses"] = ",".join(a["local"] for a in addresses)
            facts["SubnetMasks"] = ",".join(
                str(ipaddress.IPv4Network(f"0.0.0.0/{a['prefixlen']}").netmask) if a["family"] == "inet"
                else str(a["prefixlen"]) for a in addresses)
            if up and "LOOPBACK" not in flags:
                if servers:
                    facts["DNSServers"] = ",".join(servers)
                if domain:
                    facts["Domain"] = domain
        rx, tx = entry["stats64"]["rx"]["bytes"], entry["stats64"]["tx"]["bytes"]
        if rx or tx:
            facts["BytesIn"], facts["BytesOut"] = str(rx), str(tx)
        if speed(name):
            facts["Speed"] = str(speed(name))
        for key, value in facts.items():
            print(f"@@{name}\t{key}\t{value}")


main()
