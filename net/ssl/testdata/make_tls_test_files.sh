#!/bin/sh
# Makes the keys and certificates of the TLS tests in directory $1: a test
# CA, EC and RSA server leaves for localhost and 127.0.0.1, and a client
# certificate with its key in PKCS#8 DER for the test signer.
set -e
out=$1
mkdir -p "$out"
cd "$out"
days="-days 30"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes \
  -keyout ca.key -sha256 $days -subj "/O=TLS Tests/CN=TLS Test CA" \
  -addext "basicConstraints=critical,CA:true" \
  -addext "keyUsage=critical,keyCertSign,cRLSign" -out ca.pem 2>/dev/null
leaf() {
  # $1 name, $2 key algorithm options
  openssl req -new -newkey $2 -nodes -keyout $1.key -subj "/CN=localhost" \
    -out $1.csr 2>/dev/null
  printf '%s\n' "basicConstraints=CA:false" \
    "keyUsage=critical,digitalSignature,keyEncipherment" \
    "extendedKeyUsage=serverAuth" \
    "subjectAltName=DNS:localhost,IP:127.0.0.1" > $1.ext
  openssl x509 -req -in $1.csr -CA ca.pem -CAkey ca.key -CAcreateserial \
    -sha256 $days -extfile $1.ext -out $1.pem 2>/dev/null
  openssl x509 -in $1.pem -outform DER -out $1.der
}
leaf ec-leaf "ec -pkeyopt ec_paramgen_curve:P-256"
leaf rsa-leaf "rsa:2048"
openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes \
  -keyout client.key -subj "/CN=TLS Test Client" -out client.csr 2>/dev/null
printf '%s\n' "extendedKeyUsage=clientAuth" > client.ext
openssl x509 -req -in client.csr -CA ca.pem -CAkey ca.key -CAcreateserial \
  -sha256 $days -extfile client.ext -out client.pem 2>/dev/null
openssl x509 -in client.pem -outform DER -out client.der
openssl pkcs8 -topk8 -nocrypt -in client.key -outform DER -out client.pk8
openssl x509 -in ca.pem -outform DER -out ca.der
