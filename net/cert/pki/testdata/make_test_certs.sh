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

# Name constraints against the openssl command's own verdict: a CA with
# permitted and excluded subtrees of every form this layer checks, and one
# leaf per case. nc-NAME.verdict holds "OK", "FAIL" (refused for its names)
# or "OTHER" (refused for another reason, which makes the case useless).
openssl x509 -inform DER -in root.der -out root.pem
openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out nc-ca.key
openssl req -new -key nc-ca.key -subj "/C=ZZ/O=Test CAs/CN=Constrained CA" \
  -out nc-ca.csr
cat > nc-ca.ext <<'EXT'
basicConstraints=critical,CA:TRUE,pathlen:0
keyUsage=critical,keyCertSign,cRLSign
nameConstraints=critical,@nc
[nc]
permitted;DNS.0=example.test
permitted;DNS.1=.sub.test
permitted;IP.0=192.0.2.0/255.255.255.0
permitted;IP.1=2001:db8::/ffff:ffff::
permitted;email.0=example.test
permitted;email.1=.mail.test
permitted;dirName=nc_dir
excluded;DNS=bad.example.test
excluded;IP=192.0.2.128/255.255.255.192
excluded;email=boss@example.test
[nc_dir]
C=ZZ
O=Permitted Org
EXT
openssl x509 -req -in nc-ca.csr -CA root.der -CAform DER -CAkey root.key \
  -set_serial 3 $days -sha256 -extfile nc-ca.ext -outform DER \
  -out nc-ca.der 2>/dev/null
openssl x509 -inform DER -in nc-ca.der -out nc-ca.pem
openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out nc-leaf.key
nc_leaf() {
  name="$1"; subject="$2"; san="$3"
  openssl req -new -key nc-leaf.key -subj "$subject" -out "nc-$name.csr"
  printf 'basicConstraints=critical,CA:FALSE\nsubjectAltName=%s\n' "$san" \
    > "nc-$name.ext"
  openssl x509 -req -in "nc-$name.csr" -CA nc-ca.der -CAform DER \
    -CAkey nc-ca.key -set_serial 4 $days -sha256 -extfile "nc-$name.ext" \
    -outform DER -out "nc-$name.der" 2>/dev/null
  openssl x509 -inform DER -in "nc-$name.der" -out "nc-$name.pem"
  if openssl verify -CAfile root.pem -untrusted nc-ca.pem "nc-$name.pem" \
      >"nc-$name.log" 2>&1; then
    echo OK > "nc-$name.verdict"
  elif grep -qi 'subtree\|name constraint' "nc-$name.log"; then
    echo FAIL > "nc-$name.verdict"
  else
    echo OTHER > "nc-$name.verdict"
  fi
}
ok="/C=ZZ/O=Permitted Org/CN=Leaf"
nc_leaf dns-below "$ok" "DNS:www.example.test"
nc_leaf dns-exact "$ok" "DNS:example.test"
nc_leaf dns-case "$ok" "DNS:WWW.Example.TEST"
nc_leaf dns-no-label-boundary "$ok" "DNS:badexample.test"
nc_leaf dns-excluded "$ok" "DNS:bad.example.test"
nc_leaf dns-below-excluded "$ok" "DNS:www.bad.example.test"
nc_leaf dns-dot-below "$ok" "DNS:a.sub.test"
nc_leaf dns-dot-self "$ok" "DNS:sub.test"
nc_leaf dns-one-of-two-outside "$ok" "DNS:www.example.test,DNS:www.other.test"
nc_leaf ip4-inside "$ok" "IP:192.0.2.7"
nc_leaf ip4-outside "$ok" "IP:198.51.100.1"
nc_leaf ip4-excluded "$ok" "IP:192.0.2.130"
nc_leaf ip4-after-excluded "$ok" "IP:192.0.2.192"
nc_leaf ip6-inside "$ok" "IP:2001:db8::1"
nc_leaf ip6-outside "$ok" "IP:2001:db9::1"
nc_leaf email-host "$ok" "email:alice@example.test"
nc_leaf email-host-below "$ok" "email:alice@x.example.test"
nc_leaf email-domain-below "$ok" "email:bob@x.mail.test"
nc_leaf email-domain-self "$ok" "email:bob@mail.test"
nc_leaf email-excluded "$ok" "email:boss@example.test"
nc_leaf subject-email-outside "$ok/emailAddress=eve@other.test" \
  "DNS:www.example.test"
nc_leaf subject-email-inside "$ok/emailAddress=eve@example.test" \
  "DNS:www.example.test"
nc_leaf subject-outside "/C=ZZ/O=Other Org/CN=Leaf" "DNS:www.example.test"
nc_leaf subject-spacing "/C=ZZ/O=permitted   ORG/CN=Leaf" \
  "DNS:www.example.test"
nc_leaf uri-unconstrained "$ok" "DNS:www.example.test,URI:https://x.test/"
