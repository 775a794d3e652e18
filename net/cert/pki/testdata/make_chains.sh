#!/bin/sh
# Makes the chains and OCSP responses the path validation, path building
# and OCSP tests read:
#   make_chains.sh OUTPUT_DIRECTORY
# Every certificate is written as DER (NAME.der) and PEM (NAME.pem). Each
# chain case NAME.case holds four lines: the target, the intermediates in
# the order they are offered, the trusted roots, and then the verdicts of
# three outside verifiers on the same chain at the same time ("ok" or
# "fail"), one a line: the openssl command, GnuTLS's certtool and NSS's
# vfychain. The tests hold their own result against them. verify_time
# holds that time, in seconds since 1970, two days after the certificates
# were made.
set -eu
out="$1"
for tool in openssl certtool vfychain certutil faketime; do
  command -v "$tool" >/dev/null || { echo "make_chains.sh: no $tool" >&2; exit 1; }
done
mkdir -p "$out"
cd "$out"

now=$(date +%s)
verify_time=$((now + 172800))
echo "$verify_time" > verify_time
# vfychain takes its time as YYMMDDHHMMZ; certtool has no time option and
# runs at that time under faketime.
vfy_time=$(date -u -d "@$verify_time" +%y%m%d%H%MZ)
# vfychain needs a database; an empty one, so only -t roots are trusted.
rm -rf nssdb
mkdir nssdb
nssdb="sql:$(pwd)/nssdb"
certutil -N -d "$nssdb" --empty-password
# Certificates are made in pipelines, that is in subshells, so the serial
# counter lives in a file.
echo 4096 > serial
next_serial() {
  serial=$(($(cat serial) + 1))
  echo "$serial" > serial
}

key() {
  [ -f "$1.key" ] || openssl genpkey -algorithm EC \
    -pkeyopt ec_paramgen_curve:P-256 -out "$1.key"
}

# root NAME SUBJECT
root() {
  key "$1"
  next_serial
  openssl req -x509 -new -key "$1.key" -sha256 -days 3650 -subj "$2" \
    -set_serial "$serial" \
    -addext "basicConstraints=critical,CA:TRUE" \
    -addext "keyUsage=critical,keyCertSign,cRLSign" \
    -addext "subjectKeyIdentifier=hash" -out "$1.pem"
  echo "$1" > "$1.keyname"
  openssl x509 -in "$1.pem" -outform DER -out "$1.der"
}

# cert NAME KEY SUBJECT ISSUER DAYS, extensions on standard input
cert() {
  key "$2"
  next_serial
  cat > "$1.ext"
  echo "$2" > "$1.keyname"
  openssl req -new -key "$2.key" -subj "$3" -out "$1.csr"
  openssl x509 -req -in "$1.csr" -CA "$4.pem" -CAkey "$(cat "$4.keyname").key" \
    -set_serial "$serial" -days "$5" -sha256 -extfile "$1.ext" \
    -out "$1.pem" 2>"$1.log"
  openssl x509 -in "$1.pem" -outform DER -out "$1.der"
}

ca_ext() {
  printf '%s\n' "basicConstraints=critical,CA:TRUE${1:-}" \
    "keyUsage=critical,keyCertSign,cRLSign" \
    "subjectKeyIdentifier=hash" "authorityKeyIdentifier=keyid"
}
leaf_ext() {
  printf '%s\n' "basicConstraints=critical,CA:FALSE" \
    "keyUsage=critical,digitalSignature" \
    "extendedKeyUsage=${1:-serverAuth}" \
    "subjectAltName=DNS:${2:-www.example.test}" \
    "subjectKeyIdentifier=hash" "authorityKeyIdentifier=keyid"
}

# verdict NAME LOG COMMAND...: appends "ok" or "fail" to NAME.case.
verdict() {
  name="$1" log="$2"; shift 2
  if "$@" >"$log" 2>&1; then echo ok >> "$name.case"; else echo fail >> "$name.case"; fi
}

# chain NAME TARGET "INTERMEDIATES" "ROOTS" ["ORACLE INTERMEDIATES"]
# The openssl command does not go back to try another issuer once a path
# fails, so where that is what a case tests, the oracles are given the
# intermediates of the path it should find instead.
chain() {
  case_name="$1" target="$2" offered="${5:-$3}" roots="$4"
  printf '%s\n%s\n%s\n' "$target" "$3" "$roots" > "$case_name.case"
  cat /dev/null > "$case_name.untrusted"
  for c in $offered; do cat "$c.pem" >> "$case_name.untrusted"; done
  cat /dev/null > "$case_name.roots"
  for c in $roots; do cat "$c.pem" >> "$case_name.roots"; done
  verdict "$case_name" "$case_name.oracle.log" \
    openssl verify -attime "$verify_time" -policy_check -policy 2.5.29.32.0 \
      -purpose sslserver \
      -CAfile "$case_name.roots" -untrusted "$case_name.untrusted" "$target.pem"
  # certtool's chain check against a trusted set: the target first, then
  # the intermediates, the roots loaded as the set.
  cat "$target.pem" "$case_name.untrusted" > "$case_name.gnutls-chain"
  verdict "$case_name" "$case_name.gnutls.log" \
    faketime "@$verify_time" certtool --verify \
      --load-ca-certificate "$case_name.roots" \
      --infile "$case_name.gnutls-chain" --verify-purpose 1.3.6.1.5.5.7.3.1
  # vfychain: -a marks a PEM file, -t trusts the certificate after it.
  set -- -a "$target.pem"
  for c in $offered; do set -- "$@" -a "$c.pem"; done
  for c in $roots; do set -- "$@" -t -a "$c.pem"; done
  verdict "$case_name" "$case_name.nss.log" \
    vfychain -d "$nssdb" -pp -u 1 -b "$vfy_time" "$@"
}

root root "/O=Chain Tests/CN=Root"
ca_ext | cert int int "/O=Chain Tests/CN=Intermediate" root 3650
leaf_ext | cert leaf-ok leaf "/CN=www.example.test" int 3650
leaf_ext | cert leaf-expired leaf "/CN=www.example.test" int 1
leaf_ext clientAuth | cert leaf-clientauth leaf "/CN=www.example.test" int 3650

# A signature broken in its last octet.
cp leaf-ok.der leaf-badsig.der
size=$(wc -c < leaf-badsig.der)
last=$(od -An -tu1 -j $((size - 1)) leaf-badsig.der | tr -d ' ')
printf "$(printf '\\%03o' $(((last + 1) % 256)))" |
  dd of=leaf-badsig.der bs=1 seek=$((size - 1)) conv=notrunc 2>/dev/null
openssl x509 -inform DER -in leaf-badsig.der -out leaf-badsig.pem

# pathlen:0 on the upper of two intermediates.
ca_ext ",pathlen:0" | cert int-pl0 int-pl0 "/O=Chain Tests/CN=Pathlen Zero" root 3650
ca_ext | cert int-deep int-deep "/O=Chain Tests/CN=Below Pathlen Zero" int-pl0 3650
leaf_ext | cert leaf-deep leaf "/CN=www.example.test" int-deep 3650

# An intermediate that may not sign certificates.
printf '%s\n' "basicConstraints=critical,CA:TRUE" \
  "keyUsage=critical,digitalSignature" |
  cert int-noku int-noku "/O=Chain Tests/CN=No keyCertSign" root 3650
leaf_ext | cert leaf-noku leaf "/CN=www.example.test" int-noku 3650

# Name constraints.
{ ca_ext; echo "nameConstraints=critical,permitted;DNS:example.test"; } |
  cert int-nc int-nc "/O=Chain Tests/CN=Constrained" root 3650
leaf_ext serverAuth www.example.test | cert leaf-nc-ok leaf "/O=Chain Tests" int-nc 3650
leaf_ext serverAuth www.other.test | cert leaf-nc-bad leaf "/O=Chain Tests" int-nc 3650

# Policy constraints: below this intermediate a policy is required.
{ ca_ext; echo "certificatePolicies=1.3.6.1.4.1.99999.1";
  echo "policyConstraints=requireExplicitPolicy:0"; } |
  cert int-policy int-policy "/O=Chain Tests/CN=Explicit Policy" root 3650
{ leaf_ext; echo "certificatePolicies=1.3.6.1.4.1.99999.1"; } |
  cert leaf-policy-ok leaf "/CN=www.example.test" int-policy 3650
leaf_ext | cert leaf-policy-none leaf "/CN=www.example.test" int-policy 3650
{ leaf_ext; echo "certificatePolicies=1.3.6.1.4.1.99999.2"; } |
  cert leaf-policy-other leaf "/CN=www.example.test" int-policy 3650

# A mapping from the policy of the anchor's domain to the leaf's.
{ ca_ext; echo "certificatePolicies=1.3.6.1.4.1.99999.1";
  echo "policyMappings=1.3.6.1.4.1.99999.1:1.3.6.1.4.1.99999.3";
  echo "policyConstraints=requireExplicitPolicy:0"; } |
  cert int-map int-map "/O=Chain Tests/CN=Mapping" root 3650
{ leaf_ext; echo "certificatePolicies=1.3.6.1.4.1.99999.3"; } |
  cert leaf-mapped leaf "/CN=www.example.test" int-map 3650

# Cross-signing: one intermediate key and name under two roots, of which
# only root-a is trusted. The version under root-b is offered first.
root root-a "/O=Chain Tests/CN=Root A"
root root-b "/O=Chain Tests/CN=Root B"
ca_ext | cert int-x-by-b int-x "/O=Chain Tests/CN=Cross" root-b 3650
ca_ext | cert int-x-by-a int-x "/O=Chain Tests/CN=Cross" root-a 3650
leaf_ext | cert leaf-x leaf "/CN=www.example.test" int-x-by-b 3650

chain ok leaf-ok int root
chain expired leaf-expired int root
chain wrong-eku leaf-clientauth int root
chain bad-signature leaf-badsig int root
chain path-length leaf-deep "int-deep int-pl0" root
chain no-key-cert-sign leaf-noku int-noku root
chain name-constraints-ok leaf-nc-ok int-nc root
chain name-constraints-violated leaf-nc-bad int-nc root
chain policy-ok leaf-policy-ok int-policy root
chain policy-missing leaf-policy-none int-policy root
chain policy-other leaf-policy-other int-policy root
chain policy-mapped leaf-mapped int-map root
chain cross-signed leaf-x "int-x-by-b root-b int-x-by-a" root-a int-x-by-a
chain untrusted-root leaf-x "int-x-by-b root-b" root-a

# OCSP. The intermediate answers for its certificates itself, or through
# a delegated responder (which must carry the OCSP signing purpose).
printf '%s\n' "basicConstraints=critical,CA:FALSE" \
  "keyUsage=critical,digitalSignature" "extendedKeyUsage=OCSPSigning" |
  cert responder responder "/O=Chain Tests/CN=Responder" int 3650
printf '%s\n' "basicConstraints=critical,CA:FALSE" \
  "keyUsage=critical,digitalSignature" |
  cert responder-noeku responder "/O=Chain Tests/CN=Responder" int 3650
leaf_ext | cert leaf-revoked leaf "/CN=www.example.test" int 3650
serial_of() { openssl x509 -in "$1.pem" -noout -serial | sed 's/serial=//'; }
printf 'V\t351231235959Z\t\t%s\tunknown\t/CN=www.example.test\n' \
  "$(serial_of leaf-ok)" > index.txt
printf 'R\t351231235959Z\t200101000000Z\t%s\tunknown\t/CN=www.example.test\n' \
  "$(serial_of leaf-revoked)" >> index.txt
echo "unique_subject = no" > index.txt.attr

request() {
  openssl ocsp -issuer int.pem -cert "$1.pem" -no_nonce -reqout "$1.req" \
    >/dev/null 2>&1
}
# respond NAME REQUEST SIGNER [options]
respond() {
  name="$1" req="$2" signer="$3"; shift 3
  openssl ocsp -index index.txt -CA int.pem -rsigner "$signer.pem" \
    -rkey "$(cat "$signer.keyname").key" -reqin "$req.req" -respout "$name.ocsp" "$@" \
    >/dev/null 2>&1
}
request leaf-ok
request leaf-revoked
request leaf-expired
respond ocsp-good-by-issuer leaf-ok int -ndays 7
respond ocsp-good-delegated leaf-ok responder -ndays 7
respond ocsp-good-by-key leaf-ok responder -ndays 7 -resp_key_id
respond ocsp-revoked leaf-revoked int -ndays 7
respond ocsp-unknown leaf-expired int -ndays 7
respond ocsp-responder-without-eku leaf-ok responder-noeku -ndays 7
respond ocsp-next-update-passed leaf-ok int -nmin 1
respond ocsp-no-next-update leaf-ok int
