"""Builds EDIDs and walks sysfs-shaped display trees for the video report's
tests, written from the report's record tables alone.

usage:
  video_tree.py edid FILE SERIAL NAME WIDTH HEIGHT [EXTENSIONS]
      writes a 128-byte EDID 1.4 block: the first descriptor a detailed
      timing of WIDTH x HEIGHT (0 x 0: none, the slot a dummy descriptor),
      then a serial (0xFF) and a name (0xFC) descriptor, each text cut to 13
      bytes, ended by a line feed and padded with spaces as displays write
      them ("-" leaves the descriptor a dummy); EXTENSIONS goes to byte 126.
  video_tree.py walk ROOT PCIIDS
      prints the video report the tree below ROOT/sys should give, as JSON
      with sorted keys.
"""
import hashlib
import json
import os
import sys


def text_descriptor(tag, text):
    body = text.encode("utf-8")[:13]
    if len(body) < 13:
        body += b"\n" + b" " * (12 - len(body))
    return bytes([0, 0, 0, tag, 0]) + body


def dummy_descriptor():
    return bytes([0, 0, 0, 0x10, 0]) + bytes(13)


def timing_descriptor(width, height):
    hblank, vblank = 160, 41
    d = bytearray(18)
    d[0:2] = (24150).to_bytes(2, "little")
    d[2] = width & 0xFF
    d[3] = hblank & 0xFF
    d[4] = (width >> 8) << 4 | hblank >> 8
    d[5] = height & 0xFF
    d[6] = vblank & 0xFF
    d[7] = (height >> 8) << 4 | vblank >> 8
    d[8], d[9], d[10], d[11] = 48, 32, 0x35, 0
    d[12], d[13], d[14] = 0x3C, 0x22, 0x11
    d[17] = 0x1E
    return bytes(d)


def build_edid(serial, name, width, height, extensions=0):
    e = bytearray(128)
    e[0:8] = b"\x00\xff\xff\xff\xff\xff\xff\x00"
    e[8:10] = (((ord("T") - 64) << 10) | ((ord("L") - 64) << 5) | (ord("V") - 64)).to_bytes(2, "big")
    e[10:12] = (0x1234).to_bytes(2, "little")
    e[12:16] = (1).to_bytes(4, "little")
    e[16], e[17] = 10, 30
    e[18], e[19] = 1, 4
    e[20] = 0xA5
    e[21], e[22], e[23], e[24] = 60, 34, 120, 0x3A
    e[25:35] = bytes([0xEE, 0x91, 0xA3, 0x54, 0x4C, 0x99, 0x26, 0x0F, 0x50, 0x54])
    e[38:54] = b"\x01\x01" * 8
    slots = [timing_descriptor(width, height) if width and height else dummy_descriptor(),
             text_descriptor(0xFF, serial) if serial != "-" else dummy_descriptor(),
             text_descriptor(0xFC, name) if name != "-" else dummy_descriptor(),
             dummy_descriptor()]
    for i, slot in enumerate(slots):
        e[54 + 18 * i:72 + 18 * i] = slot
    e[126] = extensions
    e[127] = (256 - sum(e[:127]) % 256) % 256
    return bytes(e)


# --- the report's reading of an EDID ---

def descriptors(edid):
    for offset in (54, 72, 90, 108):
        yield edid[offset:offset + 18]
    i = 0
    while i < edid[126] and 128 + 18 * (i + 1) <= len(edid):
        yield edid[128 + 18 * i:146 + 18 * i]
        i += 1


def display_text(d, tag):
    if d[0] == 0 and d[1] == 0 and d[2] == 0 and d[3] == tag and d[4] == 0:
        return d[5:18]
    return None


def decode(raw):
    try:
        return raw.decode("utf-8")
    except UnicodeDecodeError:
        return None


def edid_facts(edid):
    if len(edid) < 128 or edid[:8] != b"\x00\xff\xff\xff\xff\xff\xff\x00":
        return None, None, None
    serial = name = resolution = None
    for d in descriptors(edid):
        raw = display_text(d, 0xFF)
        if raw is not None:
            text = decode(raw.rstrip(b" \n"))
            if text is not None and len(text) > 1:
                serial = text
                break
    for d in descriptors(edid):
        raw = display_text(d, 0xFC)
        if raw is None:
            continue
        trimmed = raw.rstrip(b" ")
        if trimmed.endswith(b"\n"):
            if len(trimmed) == 2:
                continue
            name = decode(trimmed[:-1])
        else:
            name = decode(raw)
        break
    for d in descriptors(edid):
        if d[0] != 0 or d[1] != 0:
            width = (d[4] >> 4) << 8 | d[2]
            height = (d[7] >> 4) << 8 | d[5]
            if width >= 1 and height >= 1:
                resolution = "%dx%d" % (width, height)
            break
    return serial, name, resolution


# --- the tree walk ---

def uid(text):
    return hashlib.sha256(text.encode("utf-16-le")).hexdigest()


def attr(folder, name):
    path = os.path.join(folder, name)
    if os.path.islink(path) or not os.path.isfile(path):
        return None
    try:
        text = open(path, "rb").read().decode("utf-8").strip(" \t\r\n")
    except UnicodeDecodeError:
        return None
    return text or None


def pci_names(path):
    vendors, devices, vendor = {}, {}, None
    for line in open(path, encoding="utf-8", errors="replace"):
        if line.startswith("#") or not line.strip():
            continue
        if line.startswith("C "):
            break
        if not line.startswith("\t"):
            vendor = line[:4].lower()
            vendors[vendor] = line[6:].rstrip("\n")
        elif not line.startswith("\t\t") and vendor:
            devices[(vendor, line[1:5].lower())] = line[7:].rstrip("\n")
    return vendors, devices


def walk(root, pciids):
    vendors, devices = pci_names(pciids)
    sysfs = os.path.join(root, "sys")
    drm = os.path.join(sysfs, "class/drm")
    cards = sorted((int(n[4:]), n) for n in os.listdir(drm) if n.startswith("card") and n[4:].isdigit())
    report, seen, locations = [], set(), set()
    for _, card in cards:
        folder = os.path.normpath(os.path.join(drm, os.readlink(os.path.join(drm, card))))
        device_link = os.path.join(folder, "device")
        device = os.path.normpath(os.path.join(folder, os.readlink(device_link))) if os.path.islink(device_link) else None
        if device in seen and device is not None:
            continue
        seen.add(device)
        dev_name = None
        uevent = os.path.join(folder, "uevent")
        for line in open(uevent, encoding="utf-8"):
            if line.startswith("DEVNAME="):
                dev_name = "/dev/" + line.strip()[8:]
        if not dev_name:
            continue
        record = {"uid": uid(dev_name)}
        monitors = []
        for name in sorted(os.listdir(folder)):
            connector = os.path.join(folder, name)
            if not name.startswith(card + "-") or os.path.islink(connector) or not os.path.isdir(connector):
                continue
            if attr(connector, "status") != "connected":
                continue
            monitor = {"uid": uid("/sys/" + os.path.relpath(connector, sysfs))}
            serial = name_text = resolution = None
            edid_path = os.path.join(connector, "edid")
            if os.path.isfile(edid_path):
                edid = open(edid_path, "rb").read()
                if len(edid) >= 128:
                    serial, name_text, resolution = edid_facts(edid)
            if serial:
                monitor["kZSystemReportVideoDisplaySerial"] = serial
            if not resolution:
                modes = attr(connector, "modes")
                first = modes.split("\n")[0].rstrip("i") if modes else ""
                parts = first.split("x")
                if len(parts) == 2 and parts[0].isdigit() and parts[1].isdigit() and int(parts[0]) >= 1 and int(parts[1]) >= 1:
                    resolution = "%dx%d" % (int(parts[0]), int(parts[1]))
            if resolution:
                monitor["kZSystemReportVideoDisplayMaxResolution"] = resolution
            if name_text is not None:
                monitor["kZSystemReportVideoDisplayName"] = name_text
            monitors.append(monitor)
        if monitors:
            record["kZSystemReportVideoDisplays"] = monitors
        has_bus = device is not None and os.path.islink(os.path.join(device, "subsystem"))
        if not has_bus and not monitors:
            continue
        if device:
            vendor = (attr(device, "vendor") or "")[2:].lower()
            product = (attr(device, "device") or "")[2:].lower()
            if (vendor, product) in devices:
                record["kZSystemReportVideoGPUModel"] = vendors[vendor] + " " + devices[(vendor, product)]
            memory = attr(device, "mem_info_vram_total")
            size = int(memory) if memory and memory.isdigit() else 0
            if not memory and attr(device, "resource"):
                for line in attr(device, "resource").split("\n"):
                    start, end, flags = (int(x, 16) for x in line.split())
                    if flags & 0x200 and end > start:
                        size = max(size, end - start + 1)
            if size:
                record["kZSystemReportVideoGPUMemorySize"] = size
            version = attr(os.path.join(device, "driver/module"), "version")
            if version:
                record["kZSystemReportVideoGPUDriverVersion"] = version
        report.append(record)
    print(json.dumps(report or None, sort_keys=True, separators=(",", ":"), ensure_ascii=False))


def main():
    if sys.argv[1] == "edid":
        extensions = int(sys.argv[7]) if len(sys.argv) > 7 else 0
        with open(sys.argv[2], "wb") as f:
            f.write(build_edid(sys.argv[3], sys.argv[4], int(sys.argv[5]), int(sys.argv[6]), extensions))
    else:
        walk(sys.argv[2], sys.argv[3])


main()
