#!/bin/sh
# Checks with ldd that each binary given links ngtcp2 and nghttp3, takes
# libssl and libcrypto from Debian's android BoringSSL package only, and
# links neither GnuTLS (nor ngtcp2's crypto helper over it) nor OpenSSL's
# libraries. Exits 1 naming every offending binary and library.
status=0
for binary in "$@"; do
  if ! libraries=$(ldd "$binary" 2>&1); then
    echo "$binary: ldd failed: $libraries"
    status=1
    continue
  fi
  for wanted in libngtcp2.so libnghttp3.so libssl.so libcrypto.so; do
    if ! printf '%s\n' "$libraries" | grep -q "$wanted"; then
      echo "$binary: does not link $wanted"
      status=1
    fi
  done
  offending=$(printf '%s\n' "$libraries" |
              grep -Ei 'gnutls|ngtcp2_crypto|(libssl|libcrypto)[.]so' |
              grep -Ev '=> /usr/lib/[^ ]*/android/lib(ssl|crypto)[.]so[.]0 ')
  if [ -n "$offending" ]; then
    echo "$binary links libraries it must not:"
    printf '%s\n' "$offending"
    status=1
  fi
done
exit $status
