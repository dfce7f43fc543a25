"""The peer-to-peer datagram of a cloud connection, made and read by an
outside implementation (plistlib for the binary property list,
cryptography for AES in ECB mode).

A datagram is a binary property list dictionary {"machine_uid", "is_ack"
(only when acknowledging), "token" (when there is one)}. With a key it is
framed as a 32-bit little-endian length, the list and 1 to 16 random bytes
up to a multiple of 16, then encrypted whole.

Usage (KEYHEX "-" means no key):
  hyper_p2p.py make KEYHEX MACHINE_UID TOKEN|- ACK(0/1)   prints the datagram as hex
  hyper_p2p.py read KEYHEX HEX      prints JSON {"content", "length", "pad"} or "bad REASON"
  hyper_p2p.py unseal KEYHEX HEX    prints JSON {"body" (hex), "length", "pad"} of a framed datagram
"""
import json
import os
import plistlib
import struct
import sys

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes


def cipher(key_hex):
    return Cipher(algorithms.AES(bytes.fromhex(key_hex)), modes.ECB())


def content(machine_uid, token, ack):
    body = {"machine_uid": machine_uid}
    if ack:
        body["is_ack"] = True
    if token != "-":
        body["token"] = token
    return plistlib.dumps(body, fmt=plistlib.FMT_BINARY)


def make(key_hex, machine_uid, token, ack):
    body = content(machine_uid, token, ack)
    if key_hex == "-":
        return body
    plain = struct.pack("<I", len(body)) + body + os.urandom(1)
    while len(plain) % 16:
        plain += os.urandom(1)
    enc = cipher(key_hex).encryptor()
    return enc.update(plain) + enc.finalize()


def read(key_hex, data):
    length = len(data)
    pad = 0
    body = data
    if key_hex != "-":
        if len(data) % 16:
            return "bad unaligned"
        dec = cipher(key_hex).decryptor()
        plain = dec.update(data) + dec.finalize()
        if len(plain) < 4:
            return "bad short"
        (length,) = struct.unpack("<I", plain[:4])
        if length + 4 > len(plain):
            return "bad length"
        pad = len(plain) - 4 - length
        body = plain[4:4 + length]
    try:
        value = plistlib.loads(body)
    except Exception:
        return "bad plist"
    if not isinstance(value, dict):
        return "bad kind"
    return json.dumps({"content": value, "length": length, "pad": pad}, sort_keys=True)


def main():
    mode = sys.argv[1]
    if mode == "make":
        print(make(sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5] == "1").hex())
    elif mode == "read":
        print(read(sys.argv[2], bytes.fromhex(sys.argv[3])))
    elif mode == "unseal":
        dec = cipher(sys.argv[2]).decryptor()
        plain = dec.update(bytes.fromhex(sys.argv[3])) + dec.finalize()
        (length,) = struct.unpack("<I", plain[:4])
        print(json.dumps({"body": plain[4:4 + length].hex(), "length": length, "pad": len(plain) - 4 - length},
                         sort_keys=True))


if __name__ == "__main__":
    main()
