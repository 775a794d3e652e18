"""Makes the certificates that the openssl command will not: invalid
serial numbers and names in the older string types. The DER is assembled
here and signed with the cryptography package.

    make_odd_certs.py OUTPUT_DIRECTORY
"""
import os
import sys

from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import padding, rsa


def tlv(tag, content):
    n = len(content)
    if n < 0x80:
        length = bytes([n])
    else:
        octets = n.to_bytes((n.bit_length() + 7) // 8, "big")
        length = bytes([0x80 | len(octets)]) + octets
    return bytes([tag]) + length + content


def seq(*items):
    return tlv(0x30, b"".join(items))


OID_SHA256_RSA = bytes.fromhex("2a864886f70d01010b")
SHA256_RSA = seq(tlv(0x06, OID_SHA256_RSA), tlv(0x05, b""))
CN = bytes.fromhex("550403")
O = bytes.fromhex("55040a")
OU = bytes.fromhex("55040b")
L = bytes.fromhex("550407")


def name(*attributes):
    """Each attribute is (type OID, string tag, value bytes); one per RDN."""
    return seq(*(tlv(0x31, seq(tlv(0x06, oid), tlv(tag, value)))
                 for oid, tag, value in attributes))


def certificate(key, serial_content, subject):
    spki = key.public_key().public_bytes(
        serialization.Encoding.DER,
        serialization.PublicFormat.SubjectPublicKeyInfo)
    validity = seq(tlv(0x17, b"200101000000Z"), tlv(0x17, b"400101000000Z"))
    tbs = seq(tlv(0xA0, tlv(0x02, b"\x02")), tlv(0x02, serial_content),
              SHA256_RSA, subject, validity, subject, spki)
    signature = key.sign(tbs, padding.PKCS1v15(), hashes.SHA256())
    return seq(tbs, SHA256_RSA, tlv(0x03, b"\x00" + signature))


def main():
    out = sys.argv[1]
    key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
    plain = name((CN, 0x0C, b"Odd Serial"))
    odd_names = name(
        (CN, 0x14, "caf\u00e9".encode("latin-1")),
        (O, 0x1E, "\u00dcn\u00efon".encode("utf-16-be")),
        (OU, 0x1C, "\U0001d518nit".encode("utf-32-be")),
        (L, 0x0C, "Z\u00fcrich".encode("utf-8")))
    certs = {
        "serial-negative.der": certificate(key, b"\xff\x01", plain),
        "serial-leading-zero.der": certificate(key, b"\x00\x00\x01", plain),
        "serial-21-octets.der": certificate(key, b"\x01" * 21, plain),
        "names-legacy-strings.der": certificate(key, b"\x05", odd_names),
        "printable-with-at.der": certificate(
            key, b"\x06", name((CN, 0x13, b"user@example"))),
    }
    for file_name, der in certs.items():
        with open(os.path.join(out, file_name), "wb") as f:
            f.write(der)


if __name__ == "__main__":
    main()
