#!/usr/bin/env python3
"""Builds the password-protected export fixtures next to this script.

Independent of the code under test: PBKDF2 and HMAC from Python's standard
library, Argon2id from the reference `argon2` command-line tool, AES-256-CBC
from the `openssl` command-line tool. The IVs are fixed so the output is
reproducible. Run it from anywhere; it rewrites the *.json files it owns.
"""
import base64
import hashlib
import hmac
import json
import os
import subprocess

HERE = os.path.dirname(os.path.abspath(__file__))
PASSWORD = "correct horse battery"


def hkdf_expand(prk, info, length=32):
    out, block, counter = b"", b"", 1
    while len(out) < length:
        block = hmac.new(prk, block + info + bytes([counter]), hashlib.sha256).digest()
        out += block
        counter += 1
    return out[:length]


def pbkdf2(password, salt_text, iterations):
    return hashlib.pbkdf2_hmac("sha256", password.encode(), salt_text.encode(), iterations, 32)


def argon2id(password, salt_text, passes, memory_kib, lanes):
    salt = hashlib.sha256(salt_text.encode()).digest()
    assert b"\0" not in salt, "pick a salt whose digest has no NUL byte (argv cannot carry it)"
    out = subprocess.run(
        ["argon2", salt, "-id", "-t", str(passes), "-k", str(memory_kib), "-p", str(lanes), "-l", "32", "-r"],
        input=password.encode(), capture_output=True, check=True)
    return bytes.fromhex(out.stdout.decode().strip())


def cipher_string(enc_key, mac_key, iv, plaintext):
    ct = subprocess.run(["openssl", "enc", "-aes-256-cbc", "-K", enc_key.hex(), "-iv", iv.hex()],
                        input=plaintext, capture_output=True, check=True).stdout
    mac = hmac.new(mac_key, iv + ct, hashlib.sha256).digest()
    b64 = lambda b: base64.b64encode(b).decode()
    return "2." + b64(iv) + "|" + b64(ct) + "|" + b64(mac)


def protected_export(kdf_keys, master, salt_text, inner_text, with_check, tag):
    enc, mac = hkdf_expand(master, b"enc"), hkdf_expand(master, b"mac")
    doc = {"encrypted": True, "passwordProtected": True, "salt": salt_text}
    doc.update(kdf_keys)
    if with_check:
        doc["encKeyValidation_DO_NOT_EDIT"] = cipher_string(
            enc, mac, hashlib.sha256(b"check" + tag).digest()[:16], b"6f1f3c3a-9b5e-4c43-a0c4-5f1c2b9d7e10")
    doc["data"] = cipher_string(enc, mac, hashlib.sha256(b"data" + tag).digest()[:16], inner_text.encode())
    return doc, enc, mac


def main():
    with open(os.path.join(HERE, "plain_export.json"), encoding="utf-8") as f:
        inner = f.read()
    # The inner file's own flags and KDF keys must not be consulted.
    inner_with_noise = inner.replace('"encrypted": false', '"encrypted": true, "kdfType": 7', 1)

    salt = "q3xN0C9vHcKtY2lRZ8m1Ww=="
    cases = {}
    specs = [
        # name, KDF keys in the file, master key, inner text, with check value
        ("pbkdf2", {"kdfType": 0, "kdfIterations": 5000}, pbkdf2(PASSWORD, salt, 5000), inner_with_noise, True),
        ("pbkdf2_no_check", {"kdfIterations": 5000}, pbkdf2(PASSWORD, salt, 5000), inner, False),
        ("argon2id", {"kdfType": 1, "kdfIterations": 2, "kdfMemory": 1, "kdfParallelism": 2},
         argon2id(PASSWORD, salt, 2, 1024, 2), inner, True),
    ]
    for name, kdf_keys, master, text, with_check in specs:
        doc, enc, mac = protected_export(kdf_keys, master, salt, text, with_check, name.encode())
        cases[name] = {"export": doc, "master_key_hex": master.hex(), "enc_key_hex": enc.hex(),
                       "mac_key_hex": mac.hex()}

    # Key-derivation vectors for the defaults and floors (no export around them).
    vectors = {
        "pbkdf2_default_600000": pbkdf2(PASSWORD, salt, 600000).hex(),
        "pbkdf2_one_iteration": pbkdf2(PASSWORD, salt, 1).hex(),
        "pbkdf2_empty_salt": pbkdf2(PASSWORD, "", 1).hex(),
        "argon2id_floors_t1_m1024_p1": argon2id(PASSWORD, salt, 1, 1024, 1).hex(),
        "argon2id_t1_m2048_p4": argon2id(PASSWORD, salt, 1, 2048, 4).hex(),
    }
    out = {"password": PASSWORD, "salt": salt, "cases": cases, "kdf_vectors": vectors}
    with open(os.path.join(HERE, "protected_exports.json"), "w", encoding="utf-8") as f:
        json.dump(out, f, indent=1, ensure_ascii=False)
        f.write("\n")


if __name__ == "__main__":
    main()
