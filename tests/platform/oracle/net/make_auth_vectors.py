#!/usr/bin/python3
# Prints cross-check vectors for OraAuthTest.cpp. The AES and PBKDF2 steps run through the
# functions of Debian's python3-oracledb (an independent client), so our OpenSSL code is
# checked against another implementation's primitives and padding rules.
import hashlib

from oracledb.thin_impl import decrypt_cbc, encrypt_cbc, get_derived_key

CLIENT_HALF = bytes(range(1, 33))
SPEEDY_SALT = bytes(range(0xA0, 0xB0))
PASSWORD_SALT = bytes(range(0xB0, 0xC0))


def vector(name, verifier_12c, password, vfr_hex, sesskey_hex, csk_hex):
    vfr = bytes.fromhex(vfr_hex)
    if verifier_12c:
        password_key = get_derived_key(password, vfr + b"AUTH_PBKDF2_SPEEDY_KEY", 64, 4096)
        key = hashlib.sha512(password_key + vfr).digest()[:32]
        keylen = 32
    else:
        key = hashlib.sha1(password + vfr).digest() + bytes(4)
        keylen = 24
    server_half = decrypt_cbc(key, bytes.fromhex(sesskey_hex))
    client_key = encrypt_cbc(key, CLIENT_HALF).hex().upper()[:64]
    mixed = (CLIENT_HALF[:keylen] + server_half[:keylen]).hex().upper().encode()
    combo = get_derived_key(mixed, bytes.fromhex(csk_hex), keylen, 3)
    speedy = ""
    if verifier_12c:
        speedy = encrypt_cbc(combo, SPEEDY_SALT + password_key)[:80].hex().upper()
    encrypted = encrypt_cbc(combo, PASSWORD_SALT + password).hex().upper()
    print(name, password, client_key, speedy, encrypted, combo.hex().upper(), sep="\n  ")


CSK = "4B8E2D6A0F1C3E5A7B9D0E2F4A6C8E0A1B3D5F7092B4D6F8A0C2E4061829AB3C"
vector("12c", True, b"tiger", "2A6F1E8D3C5B7A9E0D1C2B3A49586776",
       "7D2C4E6A8B0F1D3E5A7C9E0B2D4F6A8C1E3B5D7F9A0C2E4B6D8F0A1C3E5B7D9F", CSK)
vector("11g", False, "비밀번호1".encode(), "0A1B2C3D4E5F60718293",
       "3E5C7A9B1D0F2E4C6A8B0D1F3E5C7A9B2D4F6E8A0C1B3D5F7E9A2C4B6D8F0E1A", CSK)
