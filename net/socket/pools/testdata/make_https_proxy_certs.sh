# Makes the HTTPS proxy tests' certificates in the directory $1: a test CA
# (ca.der), and haproxy bundles (certificate and key) for 127.0.0.1 that
# the CA signed, valid now (valid.pem) or expired in 2020 (expired.pem),
# and a self-signed one (self.pem).
set -e
exec 2>&1
cd "$1"
ec="-newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes"
openssl req -x509 $ec -keyout ca.key -out ca.pem -days 30 \
  -subj "/CN=Proxy Test CA" -addext "basicConstraints=critical,CA:TRUE" \
  -addext "keyUsage=critical,keyCertSign,cRLSign"
openssl x509 -in ca.pem -outform DER -out ca.der
openssl req $ec -keyout leaf.key -out leaf.csr -subj "/CN=127.0.0.1"
printf 'subjectAltName=IP:127.0.0.1\nextendedKeyUsage=serverAuth\n' > leaf.ext
printf '[ca]\ndefault_ca=test\n[test]\ndatabase=index.txt\nnew_certs_dir=.
serial=serial\ndefault_md=sha256\npolicy=any\nunique_subject=no
[any]\ncommonName=supplied\n' > ca.cnf
: > index.txt
echo 01 > serial
sign() {
  name=$1
  shift
  openssl ca -batch -notext -config ca.cnf -cert ca.pem -keyfile ca.key \
    -in leaf.csr -extfile leaf.ext "$@" -out $name.crt
  cat $name.crt leaf.key > $name.pem
}
sign valid -days 30
sign expired -startdate 20200101000000Z -enddate 20200201000000Z
openssl req -x509 $ec -keyout self.key -out self.crt -days 30 \
  -subj "/CN=127.0.0.1" -addext "subjectAltName=IP:127.0.0.1"
cat self.crt self.key > self.pem
