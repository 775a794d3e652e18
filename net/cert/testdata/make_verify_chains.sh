#!/bin/sh
# Makes the chains the verifier tests run through the built-in procedure
# and the verifier layers, with the openssl command:
#   make_verify_chains.sh OUTPUT_DIRECTORY
# Roots and intermediates are valid 2020-2040, so tests may set their
# clocks anywhere in between; "now" leaves are valid around the real time,
# for the rows that hand a stapled response openssl made just now.
set -eu
out="$1"
mkdir -p "$out"
cd "$out"

now_minus_day=$(date -u -d '-1 day' +%Y%m%d%H%M%SZ)
# Short enough for every allowed maximum of a publicly trusted leaf.
now_plus_40=$(date -u -d '+40 days' +%Y%m%d%H%M%SZ)

# One signing configuration per CA, each with its own database, so that
# revocations of the intermediate's leaves feed its OCSP responder.
ca_config() {
  name="$1"
  mkdir -p "$name.db/new"
  : > "$name.db/index.txt"
  echo 1000 > "$name.db/serial"
  cat > "$name.cnf" <<CNF
[ca]
default_ca = this_ca
[this_ca]
database = $name.db/index.txt
new_certs_dir = $name.db/new
serial = $name.db/serial
default_md = sha256
policy = any_name
unique_subject = no
copy_extensions = none
[any_name]
commonName = supplied
CNF
}

# sign CA_NAME CA_CERT CA_KEY NAME KEY SUBJECT START END EXTENSIONS [MD]
sign() {
  ca="$1"; ca_cert="$2"; ca_key="$3"; name="$4"; key="$5"; subject="$6"
  start="$7"; end="$8"; ext="$9"; md="${10:-sha256}"
  openssl req -new -key "$key" -subj "$subject" -out "$name.csr"
  printf '%b' "$ext" > "$name.ext"
  if [ "$ca_cert" = self ]; then
    openssl ca -batch -config "$ca.cnf" -selfsign -keyfile "$ca_key" \
      -in "$name.csr" -out "$name.pem" -notext -md "$md" \
      -startdate "$start" -enddate "$end" -extfile "$name.ext" 2>/dev/null
  else
    openssl ca -batch -config "$ca.cnf" -cert "$ca_cert" -keyfile "$ca_key" \
      -in "$name.csr" -out "$name.pem" -notext -md "$md" \
      -startdate "$start" -enddate "$end" -extfile "$name.ext" 2>/dev/null
  fi
  openssl x509 -in "$name.pem" -outform DER -out "$name.der"
}

key() {
  openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:"${2:-2048}" \
    -out "$1.key" 2>/dev/null
}

ca_ext='basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\n'
# Intermediates assert every policy, as those of extended-validation chains
# do, so that a leaf's policy reaches the end of the path.
int_ext="${ca_ext}certificatePolicies=2.5.29.32.0\n"
ocsp_int_ext="${int_ext}authorityInfoAccess=OCSP;URI:http://127.0.0.1:1/ocsp\n"
# Revocation pointers that do not count (not "http"), and a CRL pointer
# alone.
https_int_ext="${int_ext}authorityInfoAccess=OCSP;URI:https://127.0.0.1:1/ocsp\ncrlDistributionPoints=URI:https://127.0.0.1:1/crl\n"
crl_int_ext="${int_ext}crlDistributionPoints=URI:http://127.0.0.1:1/crl\n"
leaf_ext() {
  printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\nsubjectAltName=%s\n%s' "$1" "${2:-}"
}

for k in root other-root nss-root nss-distrusted-root int int-ocsp int-https int-crl int-sha1 leaf; do
  key $k
done
key int-weak 768

ca_config root
ca_config other-root
ca_config nss-root
ca_config nss-distrusted-root
ca_config int
ca_config int-ocsp
ca_config int-https
ca_config int-crl
ca_config int-sha1
ca_config int-weak
ca_config self

sign root self root.key root root.key "/CN=Verify Test Root" \
  20200101000000Z 20400101000000Z "$ca_ext"
sign other-root self other-root.key other-root other-root.key \
  "/CN=Verify Other Root" 20200101000000Z 20400101000000Z "$ca_ext"
# Roots the tests put into a certificate database of their own.
sign nss-root self nss-root.key nss-root nss-root.key "/CN=Verify NSS Root" \
  20200101000000Z 20400101000000Z "$ca_ext"
sign nss-distrusted-root self nss-distrusted-root.key nss-distrusted-root \
  nss-distrusted-root.key "/CN=Verify NSS Distrusted Root" \
  20200101000000Z 20400101000000Z "$ca_ext"
sign root root.pem root.key int int.key "/CN=Verify Test Intermediate" \
  20200101000000Z 20400101000000Z "$int_ext"
sign root root.pem root.key int-ocsp int-ocsp.key \
  "/CN=Verify OCSP Intermediate" 20200101000000Z 20400101000000Z "$ocsp_int_ext"
sign root root.pem root.key int-https int-https.key \
  "/CN=Verify HTTPS Pointers Intermediate" 20200101000000Z 20400101000000Z \
  "$https_int_ext"
sign root root.pem root.key int-crl int-crl.key \
  "/CN=Verify CRL Intermediate" 20200101000000Z 20400101000000Z "$crl_int_ext"
sign root root.pem root.key int-sha1 int-sha1.key \
  "/CN=Verify SHA1 Intermediate" 20200101000000Z 20400101000000Z "$ca_ext" sha1
sign root root.pem root.key int-weak int-weak.key \
  "/CN=Verify Weak Intermediate" 20200101000000Z 20400101000000Z "$ca_ext"

# Leaves under the intermediate. "leaf" is valid around now.
leaf() {
  name="$1"; ca="$2"; start="$3"; end="$4"; san="$5"; extra="${6:-}"
  sign "$ca" "$ca.pem" "$ca.key" "$name" leaf.key "/CN=${name}" \
    "$start" "$end" "$(leaf_ext "$san" "$extra")"
}
leaf leaf int "$now_minus_day" "$now_plus_40" DNS:www.example.org
leaf leaf-revoked int "$now_minus_day" "$now_plus_40" DNS:www.example.org
leaf leaf-sha1-int int-sha1 "$now_minus_day" "$now_plus_40" DNS:www.example.org
leaf leaf-weak-int int-weak "$now_minus_day" "$now_plus_40" DNS:www.example.org
leaf leaf-ev int "$now_minus_day" "$now_plus_40" DNS:www.example.org \
  'certificatePolicies=2.23.140.1.1\n'
leaf leaf-with-ocsp int-ocsp "$now_minus_day" "$now_plus_40" DNS:www.example.org \
  'authorityInfoAccess=OCSP;URI:http://127.0.0.1:1/ocsp\n'
leaf leaf-https-pointers int-https "$now_minus_day" "$now_plus_40" \
  DNS:www.example.org
leaf leaf-crl int-crl "$now_minus_day" "$now_plus_40" DNS:www.example.org
# Leaves naming their issuer's location (CA Issuers): one URL, and an
# unparsable one followed by six.
leaf leaf-aia int "$now_minus_day" "$now_plus_40" DNS:www.example.org \
  'authorityInfoAccess=caIssuers;URI:http://127.0.0.1:1/int.der\n'
leaf leaf-aia-many int "$now_minus_day" "$now_plus_40" DNS:www.example.org \
  'authorityInfoAccess=caIssuers;URI:http://[bad,caIssuers;URI:http://127.0.0.1:1/1,caIssuers;URI:http://127.0.0.1:1/2,caIssuers;URI:http://127.0.0.1:1/3,caIssuers;URI:http://127.0.0.1:1/4,caIssuers;URI:http://127.0.0.1:1/5,caIssuers;URI:http://127.0.0.1:1/6\n'
leaf leaf-nss nss-root "$now_minus_day" "$now_plus_40" DNS:www.example.org
leaf leaf-nss-distrusted nss-distrusted-root "$now_minus_day" "$now_plus_40" \
  DNS:www.example.org
# Validity lengths around the dates the allowed maximum changes.
leaf leaf-398-days int 20260314000000Z 20270416000000Z DNS:www.example.org
leaf leaf-201-days int 20260315000000Z 20261002000000Z DNS:www.example.org
leaf leaf-47-days int 20290315000000Z 20290501000000Z DNS:www.example.org
leaf leaf-intranet int 20250601000000Z 20260301000000Z DNS:intranet
# Self-signed, the way a device on the local network makes its own.
sign self self leaf.key self-signed-local leaf.key "/CN=printer.local" \
  "$now_minus_day" "$now_plus_40" "$(leaf_ext DNS:printer.local)"

# A two-QWAC: qualified statements (compliance, web type), the
# qualified-website policy for bindings and the binding key purpose alone,
# under a root of the qualified list; and a binding of "leaf" made with its
# key (RS256), the header naming the 2-QWAC and the hash of the bound
# certificate.
key qwac-root
key qwac
ca_config qwac-root
sign qwac-root self qwac-root.key qwac-root qwac-root.key "/CN=Verify QWAC Root" \
  20200101000000Z 20400101000000Z "$ca_ext"
qc_statements='1.3.6.1.5.5.7.1.3=DER:301f3008060604008e4601013013060604008e4601063009060704008e46010603'
qwac_ext="basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=0.4.0.194115.1.0\ncertificatePolicies=0.4.0.194112.1.6\nsubjectAltName=DNS:www.example.org\n$qc_statements\n"
sign qwac-root qwac-root.pem qwac-root.key qwac qwac.key "/CN=www.example.org" \
  "$now_minus_day" "$now_plus_40" "$qwac_ext"
sign qwac-root qwac-root.pem qwac-root.key qwac-mixed-eku qwac.key \
  "/CN=www.example.org" "$now_minus_day" "$now_plus_40" \
  "basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=0.4.0.194115.1.0,serverAuth\ncertificatePolicies=0.4.0.194112.1.6\nsubjectAltName=DNS:www.example.org\n$qc_statements\n"
# The 2-QWAC with a P-256 key, for bindings signed with ES256.
openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 \
  -out qwac-ec.key 2>/dev/null
sign qwac-root qwac-root.pem qwac-root.key qwac-ec qwac-ec.key \
  "/CN=www.example.org" "$now_minus_day" "$now_plus_40" "$qwac_ext"
# The 2-QWAC again with a 21-octet serial number, one octet more than a
# strict parse takes but one that certificates are still created with.
echo 0102030405060708090a0b0c0d0e0f101112131415 > qwac-root.db/serial
sign qwac-root qwac-root.pem qwac-root.key qwac-long-serial qwac.key \
  "/CN=www.example.org" "$now_minus_day" "$now_plus_40" "$qwac_ext"
# One-QWACs: TLS leaves under "int" with the qualified statements and the
# policies QNCP-w with OV (a one-QWAC), or QCP-w alone (inconsistent).
leaf leaf-1qwac int "$now_minus_day" "$now_plus_40" DNS:www.example.org \
  "certificatePolicies=0.4.0.194112.1.5,2.23.140.1.2.2\n$qc_statements\n"
leaf leaf-1qwac-inconsistent int "$now_minus_day" "$now_plus_40" \
  DNS:www.example.org "certificatePolicies=0.4.0.194112.1.4\n$qc_statements\n"
python3 - <<'PY'
import base64, hashlib, json
def b64url(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()
leaf = open("leaf.der", "rb").read()
bound = hashlib.sha256(b64url(leaf).encode()).digest()
def binding(qwac_der, name, extra=None):
  header = {
    "alg": "RS256",
    "cty": "TLS-Certificate-Binding-v1",
    "x5c": [base64.b64encode(open(qwac_der, "rb").read()).decode()],
    "sigD": {"mId": "http://uri.etsi.org/19182/ObjectIdByURIHash",
             "pars": [""], "hashM": "S256", "hashV": [b64url(bound)]},
  }
  header.update(extra or {})
  text = b64url(json.dumps(header, separators=(",", ":")).encode())
  open(name + ".header", "w").write(text)
  open(name + ".signing-input", "w").write(text + ".")
binding("qwac.der", "binding")
binding("qwac-mixed-eku.der", "binding-mixed-eku")
binding("qwac.der", "binding-expired", {"exp": 1000})
binding("qwac-long-serial.der", "binding-long-serial")
binding("qwac-ec.der", "binding-es256", {"alg": "ES256"})
PY
# An ECDSA signature goes into the JWS as R and S, 32 octets each.
for pair in binding:qwac binding-mixed-eku:qwac binding-expired:qwac \
    binding-long-serial:qwac binding-es256:qwac-ec; do
  name="${pair%%:*}"
  openssl dgst -sha256 -sign "${pair#*:}.key" -out $name.sig $name.signing-input
  python3 - "$name" <<'PY'
import base64, sys
name = sys.argv[1]
sig = open(name + ".sig", "rb").read()
if name.endswith("es256"):
    def integer(data):
        assert data[0] == 2
        return int.from_bytes(data[2:2 + data[1]], "big"), data[2 + data[1]:]
    body = sig[2:] if sig[1] < 0x80 else sig[3:]
    r, rest = integer(body)
    s, _ = integer(rest)
    sig = r.to_bytes(32, "big") + s.to_bytes(32, "big")
text = base64.urlsafe_b64encode(sig).rstrip(b"=").decode()
open(name + ".jws", "w").write(open(name + ".header").read() + ".." + text)
PY
done

# A stapled response saying the revoked leaf is revoked, signed by its
# issuer, and one saying the good leaf is good.
openssl ca -config int.cnf -keyfile int.key -cert int.pem \
  -revoke leaf-revoked.pem 2>/dev/null
for name in leaf leaf-revoked; do
  openssl ocsp -index int.db/index.txt -CA int.pem -rsigner int.pem \
    -rkey int.key -issuer int.pem -cert $name.pem -ndays 7 \
    -respout $name.ocsp >/dev/null 2>&1
done

# The leaf with its TBS claiming SHA-384 while the outer algorithm says
# SHA-256 (the first sha256WithRSAEncryption identifier is the TBS one).
python3 - <<'PY'
der = open("leaf.der", "rb").read()
oid = bytes.fromhex("2a864886f70d01010b")
at = der.index(oid) + len(oid) - 1
open("leaf-mismatched-algorithms.der", "wb").write(der[:at] + b"\x0c" + der[at + 1:])
PY

for cert in root other-root int; do
  openssl x509 -in $cert.pem -noout -fingerprint -sha256 | cut -d= -f2 \
    | tr -d : > $cert.sha256-fingerprint
done
for cert in int leaf; do
  openssl x509 -in $cert.pem -noout -pubkey | openssl pkey -pubin -outform DER \
    > $cert.spki
done
