"""The direct-stream hello of a cloud connection, made and checked by an
outside implementation (plistlib for the binary property list, cryptography
for AES in ECB mode).

Usage:
  hyper_hello.py make KEYHEX MACHINE_UID TOKEN     prints the 1024 bytes as hex
  hyper_hello.py check KEYHEX MACHINE_UID TOKEN HEX prints "ok" or the reason
  hyper_hello.py plain KEYHEX HEX                  prints the decrypted list as repr
"""
import os
import plistlib
import struct
import sys

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes


def cipher(key_hex):
    return Cipher(algorithms.AES(bytes.fromhex(key_hex)), modes.ECB())


def make(key_hex, machine_uid, token):
    body = plistlib.dumps({"machine_uid": machine_uid, "token": token}, fmt=plistlib.FMT_BINARY)
    plain = struct.pack("<I", len(body)) + body
    plain += os.urandom(1024 - len(plain))
    enc = cipher(key_hex).encryptor()
    return enc.update(plain) + enc.finalize()


def decrypt(key_hex, data):
    dec = cipher(key_hex).decryptor()
    plain = dec.update(data) + dec.finalize()
    (length,) = struct.unpack("<I", plain[:4])
    return plistlib.loads(plain[4:4 + length])


def main():
    mode = sys.argv[1]
    if mode == "make":
        print(make(sys.argv[2], sys.argv[3], sys.argv[4]).hex())
    elif mode == "check":
        data = bytes.fromhex(sys.argv[5])
        if len(data) != 1024:
            print("length %d" % len(data))
            return
        hello = decrypt(sys.argv[2], data)
        if hello == {"machine_uid": sys.argv[3], "token": sys.argv[4]}:
            print("ok")
        else:
            print("mismatch %r" % (hello,))
    elif mode == "plain":
        print(repr(decrypt(sys.argv[2], bytes.fromhex(sys.argv[3]))))


if __name__ == "__main__":
    main()
