"""Walks a sysfs-shaped USB tree below ROOT/sys and prints the USB report it
should give, as JSON with sorted keys, for the report's tests to compare.

Written from the report's record tables alone: controllers are the root hubs
usbN in bus order; a hub's ports are its child folders N-p (root hub) or H.p;
a device's function devices are the device folders below it (endpoints left
out), descending through plain folders one level; names are the product
string, else the friendly name (product, name), else the description (udev's
ID_MODEL_FROM_DATABASE, product, ID_MODEL).

usage: usb_tree.py ROOT
"""
import hashlib
import json
import os
import sys

HUB_CLASS = "09"


def uid(text):
    return hashlib.sha256(text.encode("utf-16-le")).hexdigest()


def attr(folder, name):
    path = os.path.join(folder, name)
    if os.path.islink(path) or not os.path.isfile(path):
        return None
    with open(path, "rb") as f:
        data = f.read()
    try:
        text = data.decode("utf-8").strip(" \t\r\n")
    except UnicodeDecodeError:
        return None
    return text or None


def link_name(path):
    return os.path.basename(os.readlink(path)) if os.path.islink(path) else None


def udev(root, folder, key):
    subsystem = link_name(os.path.join(folder, "subsystem"))
    dev = attr(folder, "dev")
    if dev:
        ident = ("b" if subsystem == "block" else "c") + dev
    elif subsystem:
        ident = "+%s:%s" % (subsystem, os.path.basename(folder))
    else:
        return None
    path = os.path.join(root, "run/udev/data", ident)
    if not os.path.isfile(path):
        return None
    for line in open(path, encoding="utf-8"):
        if line.startswith("E:%s=" % key):
            return line.rstrip("\n")[len(key) + 3:] or None
    return None


def device_name(root, folder):
    friendly = attr(folder, "product") or attr(folder, "name")
    return friendly or udev(root, folder, "ID_MODEL_FROM_DATABASE") or attr(folder, "product") or udev(
        root, folder, "ID_MODEL")


def instance_id(folder):
    name = os.path.basename(folder)
    subsystem = link_name(os.path.join(folder, "subsystem"))
    if not subsystem:
        return None
    vendor, product = attr(folder, "idVendor"), attr(folder, "idProduct")
    if subsystem == "usb" and vendor and product:
        return "USB\\VID_%s&PID_%s\\%s" % (vendor.upper(), product.upper(), attr(folder, "serial") or name)
    return "%s\\%s" % (subsystem.upper(), name)


def version_text(bcd):
    major = (bcd >> 12) * 10 + ((bcd >> 8) & 0xF)
    minor, sub = (bcd >> 4) & 0xF, bcd & 0xF
    return "%d.%d%s" % (major, minor, str(sub) if sub else "")


def type_number(bcd):
    return ((bcd >> 8) & 0xF) + ((bcd >> 4) & 0xF) / 10.0


def spec_bcd(text):
    major, minor = (text or "0.0").split(".")
    return int(major, 16) << 8 | int(minor, 16)


def is_device(folder):
    path = os.path.join(folder, "uevent")
    return os.path.isfile(path) and not os.path.islink(path)


def function_devices(folder, depth=0):
    found = []
    for name in sorted(os.listdir(folder)):
        path = os.path.join(folder, name)
        if name.startswith("ep_") or os.path.islink(path) or not os.path.isdir(path):
            continue
        if is_device(path):
            found.append(path)
        elif depth == 0:
            found.extend(function_devices(path, 1))
    return found


def children(root, folder, depth=0):
    records = []
    if depth < 8:
        for child in function_devices(folder):
            record = {"uid": uid(instance_id(child))}
            name = device_name(root, child)
            if name:
                record["kZSystemReportUSBName"] = name
            kids = children(root, child, depth + 1)
            if kids:
                record["kZSystemReportUSBChildren"] = kids
            records.append(record)
    return records


def hub_ports(root, hub_name, folder, tier):
    ports = min(int(attr(folder, "maxchild")), 255)
    hub_is_usb3 = spec_bcd(attr(folder, "version")) >= 0x0300
    records = []
    for port in range(1, ports + 1):
        if hub_name.startswith("usb"):
            name = "%s-%d" % (hub_name[3:], port)
        else:
            name = "%s.%d" % (hub_name, port)
        dev = os.path.join(folder, name)
        if os.path.islink(dev) or not os.path.isdir(dev):
            continue
        if not attr(dev, "idVendor") or not attr(dev, "idProduct"):
            continue
        is_hub = attr(dev, "bDeviceClass") == HUB_CLASS
        speed = {"1.5": 0, "12": 1}.get(attr(dev, "speed"), 2)
        if speed == 2 and hub_is_usb3 and int(attr(dev, "speed") or "0") >= 5000:
            speed = 3
        record = {
            "kZSystemReportUSBSpeed": speed,
            "kZSystemReportUSBVendorId": int(attr(dev, "idVendor"), 16),
            "kZSystemReportUSBProductId": int(attr(dev, "idProduct"), 16),
            "kZSystemReportUSBVersion": version_text(int(attr(dev, "bcdDevice") or "0", 16)),
            "kZSystemReportUSBType": type_number(spec_bcd(attr(dev, "version"))),
        }
        for key, file in (("kZSystemReportUSBManufacturer", "manufacturer"), ("kZSystemReportUSBSerial", "serial")):
            if attr(dev, file):
                record[key] = attr(dev, file)
        name_text = attr(dev, "product") or device_name(root, dev)
        if name_text:
            record["kZSystemReportUSBName"] = name_text
        kids = children(root, dev)
        if kids:
            record["kZSystemReportUSBChildren"] = kids
        if is_hub:
            hub = hub_record(root, name, dev, tier + 1)
            if hub:
                record.pop("kZSystemReportUSBChildren", None)
                record.update(hub)
        else:
            record["uid"] = uid(instance_id(dev))
        if "kZSystemReportUSBName" in record:
            records.append(record)
    return records


def hub_record(root, name, folder, tier):
    if tier >= 8 or attr(folder, "bDeviceClass") != HUB_CLASS or attr(folder, "maxchild") is None:
        return None
    record = {"uid": uid("\\\\.\\" + name)}
    ports = hub_ports(root, name, folder, tier)
    if ports:
        record["kZSystemReportUSBChildren"] = ports
    return record


def main():
    root = sys.argv[1]
    sysfs = os.path.join(root, "sys")
    bus = os.path.join(sysfs, "bus/usb/devices")
    controllers = sorted((int(n[3:]), n) for n in os.listdir(bus) if n.startswith("usb") and n[3:].isdigit())
    report = []
    for _, name in controllers:
        folder = os.path.normpath(os.path.join(bus, os.readlink(os.path.join(bus, name))))
        relative = os.path.relpath(folder, sysfs)
        record = {"uid": uid("/sys/" + relative)}
        controller_name = device_name(root, folder)
        if controller_name:
            record["kZSystemReportUSBName"] = controller_name
        vendor = attr(os.path.dirname(folder), "vendor")
        if vendor and vendor.startswith("0x"):
            record["kZSystemReportUSBVendorId"] = int(vendor, 16)
        hub = hub_record(root, name, folder, 0)
        if hub and "kZSystemReportUSBChildren" in hub:
            record["kZSystemReportUSBChildren"] = hub["kZSystemReportUSBChildren"]
        report.append(record)
    print(json.dumps(report, sort_keys=True, separators=(",", ":"), ensure_ascii=False))


main()
