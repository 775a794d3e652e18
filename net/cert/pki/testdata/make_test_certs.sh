#!/bin/sh
# Makes the certificates the PKI tests read, fresh for every run:
#   make_test_certs.sh OUTPUT_DIRECTORY PYTHON
# The openssl command makes the ordinary ones; PYTHON (with the
# cryptography package) makes those the command refuses to (see
# make_odd_certs.py). Every file is DER.
set -eu
out="$1"
python="$2"
here="$(cd "$(dirname "$0")" && pwd)"
mkdir -p "$out"
cd "$out"

days="-days 3650"
subj_root="/C=ZZ/O=Test Roots/CN=Test Root"

# A root, a constrained ECDSA intermediate and a leaf with every
# extension the parser reads.
openssl req -x509 -newkey rsa:2048 -nodes -keyout root.key -sha256 $days \
  -subj "$subj_root" -set_serial 1 \
  -addext "basicConstraints=critical,CA:TRUE,pathlen:1" \
  -addext "keyUsage=critical,keyCertSign,cRLSign" \
  -addext "subjectKeyIdentifier=hash" \
  -outform DER -out root.der 2>/dev/null
openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 \
  -out intermediate.key
openssl req -new -key intermediate.key -subj "/C=ZZ/O=Test CAs/CN=Test Intermediate" \
  -out intermediate.csr
cat > intermediate.ext <<'EXT'
basicConstraints=critical,CA:TRUE,pathlen:0
keyUsage=critical,keyCertSign,cRLSign
subjectKeyIdentifier=hash
authorityKeyIdentifier=keyid
nameConstraints=critical,permitted;DNS:example.test,permitted;IP:192.0.2.0/255.255.255.0,excluded;DNS:bad.example.test
EXT
openssl x509 -req -in intermediate.csr -CA root.der -CAform DER \
  -CAkey root.key -set_serial 2 $days -sha256 -extfile intermediate.ext \
  -outform DER -out intermediate.der 2>/dev/null
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out leaf.key
openssl req -new -key leaf.key -subj "/C=ZZ/ST=Nowhere/L=Town/O=Org One/O=Org Two/OU=Unit/CN=www.example.test" \
  -out leaf.csr
cat > leaf.ext <<'EXT'
basicConstraints=critical,CA:FALSE
keyUsage=critical,digitalSignature,keyEncipherment
extendedKeyUsage=serverAuth,clientAuth
subjectAltName=DNS:www.example.test,DNS:*.example.test,IP:192.0.2.7,IP:2001:db8::1,URI:https://example.test/
certificatePolicies=2.23.140.1.2.1,1.3.6.1.4.1.99999.1
authorityInfoAccess=caIssuers;URI:http://ca.example.test/ca.der,OCSP;URI:http://ocsp.example.test/
crlDistributionPoints=URI:http://crl.example.test/ca.crl
subjectKeyIdentifier=hash
authorityKeyIdentifier=keyid
EXT
openssl x509 -req -in leaf.csr -CA intermediate.der -CAform DER \
  -CAkey intermediate.key -set_serial 0x0123456789 $days -sha256 \
  -extfile leaf.ext -outform DER -out leaf.der 2>/dev/null

# One self-signed certificate per signature algorithm.
self_signed() {
  name="$1"; shift
  openssl req -x509 -nodes -key "$name.key" $days -subj "/CN=$name" \
    "$@" -outform DER -out "$name.der" 2>/dev/null
}
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out rsa.key
cp rsa.key rsa-sha1.key; cp rsa.key rsa-sha384.key; cp rsa.key rsa-sha512.key
cp rsa.key rsa-pss-sha256.key; cp rsa.key rsa-pss-sha512.key
self_signed rsa-sha1 -sha1
self_signed rsa-sha384 -sha384
self_signed rsa-sha512 -sha512
self_signed rsa-pss-sha256 -sha256 -sigopt rsa_padding_mode:pss \
  -sigopt rsa_pss_saltlen:digest
self_signed rsa-pss-sha512 -sha512 -sigopt rsa_padding_mode:pss \
  -sigopt rsa_pss_saltlen:digest
openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-384 -out ecdsa-p384.key
self_signed ecdsa-p384 -sha384
openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out ecdsa-sha1.key
self_signed ecdsa-sha1 -sha1
openssl genpkey -algorithm ED25519 -out ed25519.key
self_signed ed25519

"$python" "$here/make_odd_certs.py" "$out"
