#!/usr/bin/python3
"""Makes the certificates the TLS tests need, in the folder given: a test authority and
server certificates signed by it or not, for 127.0.0.1 or not, current or expired.

    ca.pem                  the test authority (what clients are told to trust)
    good.pem, good.key      for IP 127.0.0.1, current, signed by the authority
    wronghost.pem/.key      for the name db.example.test only
    untrusted.pem/.key      for 127.0.0.1, signed by another authority nobody trusts
    expired.pem/.key        for 127.0.0.1, signed by the authority, expired yesterday
    wallet/ewallet.pem      the authority again, where the thin clients look for a wallet

Everything is made afresh on each run; nothing here is a secret.
"""

import datetime
import ipaddress
import os
import sys

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.x509.oid import NameOID

sys.dont_write_bytecode = True


def name(common):
    return x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, common)])


def authority(common, now):
    key = ec.generate_private_key(ec.SECP256R1())
    cert = (x509.CertificateBuilder().subject_name(name(common)).issuer_name(name(common))
            .public_key(key.public_key()).serial_number(x509.random_serial_number())
            .not_valid_before(now - datetime.timedelta(days=1))
            .not_valid_after(now + datetime.timedelta(days=30))
            .add_extension(x509.BasicConstraints(ca=True, path_length=0), critical=True)
            .add_extension(x509.KeyUsage(False, False, False, False, False, True, True, False,
                                         False), critical=True)
            .sign(key, hashes.SHA256()))
    return key, cert


def server(ca_key, ca_cert, names, valid_from, valid_to):
    key = ec.generate_private_key(ec.SECP256R1())
    cert = (x509.CertificateBuilder().subject_name(name("oracle test server"))
            .issuer_name(ca_cert.subject).public_key(key.public_key())
            .serial_number(x509.random_serial_number())
            .not_valid_before(valid_from).not_valid_after(valid_to)
            .add_extension(x509.SubjectAlternativeName(names), critical=False)
            .add_extension(x509.BasicConstraints(ca=False, path_length=None), critical=True)
            .add_extension(x509.ExtendedKeyUsage([x509.oid.ExtendedKeyUsageOID.SERVER_AUTH]),
                           critical=False)
            .sign(ca_key, hashes.SHA256()))
    return key, cert


def write(folder, stem, key, cert):
    with open(os.path.join(folder, stem + ".pem"), "wb") as f:
        f.write(cert.public_bytes(serialization.Encoding.PEM))
    if key is not None:
        with open(os.path.join(folder, stem + ".key"), "wb") as f:
            f.write(key.private_bytes(serialization.Encoding.PEM,
                                      serialization.PrivateFormat.PKCS8,
                                      serialization.NoEncryption()))


def main():
    folder = sys.argv[1]
    os.makedirs(os.path.join(folder, "wallet"), exist_ok=True)
    now = datetime.datetime.now(datetime.timezone.utc)
    day = datetime.timedelta(days=1)
    ca_key, ca_cert = authority("notices test authority", now)
    other_key, other_cert = authority("an authority nobody trusts", now)
    loopback = [x509.IPAddress(ipaddress.ip_address("127.0.0.1"))]
    write(folder, "ca", None, ca_cert)
    write(os.path.join(folder, "wallet"), "ewallet", None, ca_cert)
    write(folder, "good", *server(ca_key, ca_cert, loopback, now - day, now + day))
    write(folder, "wronghost",
          *server(ca_key, ca_cert, [x509.DNSName("db.example.test")], now - day, now + day))
    write(folder, "untrusted", *server(other_key, other_cert, loopback, now - day, now + day))
    write(folder, "expired", *server(ca_key, ca_cert, loopback, now - 10 * day, now - day))
    print("OK")


if __name__ == "__main__":
    main()
