#!/usr/bin/python3
"""Checks session-binding tokens with PyJWT and key thumbprints with
jwcrypto, tools written apart from the code that made them.

Usage: check_session_binding_token.py DIR
DIR holds, per case N: N.token (the token), N.spki (the DER public key),
N.thumbprint (our thumbprint), N.kind ("registration" or "refresh") and
N.challenge (the expected "jti", possibly empty). Prints one line per case
and exits 1 on the first mismatch.
"""
import base64
import json
import os
import sys

import jwt
from cryptography.hazmat.primitives import serialization
from jwcrypto import jwk


def b64url_json(part):
    return base64.urlsafe_b64decode(part + "=" * (-len(part) % 4)).decode()


def check(directory, case):
    read = lambda ext: open(os.path.join(directory, case + ext), "rb").read()
    token = read(".token").decode()
    spki = read(".spki")
    kind = read(".kind").decode()
    challenge = read(".challenge").decode()
    public_key = serialization.load_der_public_key(spki)
    header = jwt.get_unverified_header(token)
    claims = jwt.decode(token, key=public_key, algorithms=[header["alg"]],
                        options={"verify_aud": False})
    if header["typ"] != "dbsc+jwt":
        return "typ " + header["typ"]
    if claims.get("jti", "") != challenge:
        return "jti %r" % claims.get("jti")
    header_text = b64url_json(token.split(".")[0])
    members = list(json.loads(header_text).keys())
    if kind == "registration":
        if members != ["alg", "jwk", "typ"]:
            return "header members %r" % members
        ours = jwk.JWK(**header["jwk"])
        theirs = jwk.JWK.from_pyca(public_key)
        if ours.thumbprint() != theirs.thumbprint():
            return "jwk is not the key"
        order = list(json.loads(header_text)["jwk"].keys())
        expected = ["crv", "kty", "x", "y"] if header["alg"] == "ES256" \
            else ["e", "kty", "n"]
        if order != expected:
            return "jwk members %r" % order
    elif members != ["alg", "typ"]:
        return "header members %r" % members
    if read(".thumbprint").decode() != jwk.JWK.from_pyca(public_key).thumbprint():
        return "thumbprint"
    return None


def main():
    directory = sys.argv[1]
    cases = sorted(name[:-len(".token")] for name in os.listdir(directory)
                   if name.endswith(".token"))
    if not cases:
        print("no cases")
        return 1
    for case in cases:
        problem = check(directory, case)
        print(case, problem or "ok")
        if problem:
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
