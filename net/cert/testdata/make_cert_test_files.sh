#!/bin/sh
# Makes the keys, signatures, digests and certificates that the tests of
# this directory read, together with the openssl command's own answers
# about them (fingerprints, public keys, digests), which the tests compare
# with:
#   make_cert_test_files.sh OUTPUT_DIRECTORY
set -eu
out="$1"
mkdir -p "$out"
cd "$out"
days="-days 3650"

# Keys in the forms the importers read, and their public halves.
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out rsa.key
openssl rsa -in rsa.key -traditional -outform DER -out rsa-pkcs1.der 2>/dev/null
openssl rsa -in rsa.key -noout -modulus > rsa-modulus.txt
openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out ec.key
openssl ec -in ec.key -outform DER -out ec-sec1.der 2>/dev/null
openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-384 -out ec384.key
openssl ec -in ec384.key -outform DER -out ec384-sec1.der 2>/dev/null
openssl genpkey -algorithm ED25519 -out ed25519.key
openssl pkey -in ed25519.key -outform DER -out ed25519-pkcs8.der
openssl genpkey -algorithm X25519 -out x25519.key
openssl genpkey -genparam -algorithm DSA -pkeyopt dsa_paramgen_bits:1024 \
  -out dsa-params.pem 2>/dev/null
openssl genpkey -paramfile dsa-params.pem -out dsa.key
for key in rsa ec ec384 ed25519 x25519 dsa; do
  openssl pkey -in $key.key -pubout -out $key-pub.pem
  openssl pkey -in $key.key -pubout -outform DER -out $key-spki.der
done

# Signatures made by the openssl command over one message.
printf 'The message that every signature here covers.\n' > message.bin
openssl dgst -sha1 -sign rsa.key -out message.rsa-sha1.sig message.bin
openssl dgst -sha256 -sign rsa.key -out message.rsa-sha256.sig message.bin
openssl dgst -sha256 -sign rsa.key -sigopt rsa_padding_mode:pss \
  -sigopt rsa_pss_saltlen:digest -out message.rsa-pss-sha256.sig message.bin
openssl dgst -sha256 -sign ec.key -out message.ec-sha256.sig message.bin
for md in md5 sha1 sha256 sha384 sha512; do
  openssl dgst -$md -r message.bin | cut -d' ' -f1 > message.$md
done

# A chain: RSA root, ECDSA intermediate, RSA leaf with names of every kind
# that the certificate object reads.
openssl req -x509 -newkey rsa:2048 -nodes -keyout root.key -sha256 $days \
  -subj "/C=ZZ/O=Test Roots/CN=Test Root" -set_serial 1 \
  -addext "basicConstraints=critical,CA:TRUE" \
  -addext "keyUsage=critical,keyCertSign,cRLSign" -out root.pem 2>/dev/null
openssl req -new -key ec.key -subj "/C=ZZ/O=Test CAs/CN=Test Intermediate" \
  -out intermediate.csr
printf 'basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign\n' \
  > ca.ext
openssl x509 -req -in intermediate.csr -CA root.pem -CAkey root.key \
  -set_serial 2 $days -sha256 -extfile ca.ext -out intermediate.pem 2>/dev/null
leaf() {
  name="$1"; subject="$2"; ext="$3"; shift 3
  openssl req -new -key rsa.key -subj "$subject" -out "$name.csr"
  printf '%b' "$ext" > "$name.ext"
  openssl x509 -req -in "$name.csr" -CA intermediate.pem -CAkey ec.key \
    $days -extfile "$name.ext" -out "$name.pem" "$@" 2>/dev/null
}
leaf leaf "/C=ZZ/ST=Nowhere/L=Town/O=Org One/O=Org Two/OU=Unit/CN=www.example.test/CN=second.example.test" \
  'basicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\nsubjectAltName=DNS:www.example.test,DNS:*.example.test,DNS:Mixed.Example.Test.,DNS:*.com,DNS:*.notatld,DNS:*.1.2.3,DNS:w*.example.test,DNS:192.0.2.99,IP:192.0.2.7,IP:2001:db8::1\n' \
  -set_serial 0x0123456789 -sha256
leaf leaf-nosan "/O=Org Only/CN=www.example.test" \
  'basicConstraints=CA:FALSE\n' -set_serial 0x80 -sha256
leaf leaf-encipher-only "/CN=encipher.example.test" \
  'keyUsage=keyEncipherment\n' -set_serial 5 -sha256
cat leaf.pem intermediate.pem root.pem > chain.pem
for cert in root intermediate leaf leaf-nosan leaf-encipher-only; do
  openssl x509 -in $cert.pem -outform DER -out $cert.der
  openssl x509 -in $cert.pem -noout -fingerprint -sha256 | cut -d= -f2 \
    > $cert.sha256-fingerprint
  openssl x509 -in $cert.pem -noout -pubkey | openssl pkey -pubin -outform DER \
    | openssl dgst -sha256 -r | cut -d' ' -f1 > $cert.spki-sha256
  for edge in startdate enddate; do
    when=$(openssl x509 -in $cert.pem -noout -$edge -dateopt iso_8601 | cut -d= -f2)
    date -u -d "$when" +%s > $cert.$edge
  done
  openssl x509 -in $cert.pem -noout -serial | cut -d= -f2 > $cert.serial
done

# Self-signed leaves, one per signature algorithm, for the channel binding;
# each with the digest of its DER that the binding must carry.
self_signed() {
  name="$1"; key="$2"; md="$3"; shift 3
  openssl req -x509 -new -key "$key" $days -subj "/CN=$name" "$@" \
    -outform DER -out "$name.der" 2>/dev/null
  openssl dgst -"$md" -binary "$name.der" > "$name.binding"
}
self_signed rsa-sha1 rsa.key sha256 -sha1
self_signed rsa-sha256 rsa.key sha256 -sha256
self_signed rsa-sha512 rsa.key sha512 -sha512
self_signed rsa-pss-sha384 rsa.key sha384 -sha384 \
  -sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:digest
self_signed ecdsa-sha384 ec384.key sha384 -sha384
self_signed ed25519 ed25519.key sha256
