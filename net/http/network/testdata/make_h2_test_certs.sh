#!/bin/sh
# Makes, in directory $1, a test CA and two server leaves it signs:
# "both" names a.test and b.test, "first" names a.test only.
set -e
out=$1
mkdir -p "$out"
cd "$out"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes \
  -keyout ca.key -sha256 -days 2 -subj "/O=HTTP2 Tests/CN=HTTP2 Test CA" \
  -addext "basicConstraints=critical,CA:true" \
  -addext "keyUsage=critical,keyCertSign,cRLSign" -out ca.pem 2>/dev/null
openssl x509 -in ca.pem -outform DER -out ca.der
leaf() {
  # $1 name, $2 subjectAltName
  openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes \
    -keyout $1.key -subj "/CN=a.test" -out $1.csr 2>/dev/null
  printf '%s\n' "basicConstraints=CA:false" \
    "keyUsage=critical,digitalSignature" \
    "extendedKeyUsage=serverAuth" \
    "subjectAltName=$2" > $1.ext
  openssl x509 -req -in $1.csr -CA ca.pem -CAkey ca.key -CAcreateserial \
    -sha256 -days 2 -extfile $1.ext -out $1.pem 2>/dev/null
}
leaf both "DNS:a.test,DNS:b.test"
leaf first "DNS:a.test"
