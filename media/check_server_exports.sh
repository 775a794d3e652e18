#!/bin/sh
# Checks a program that links the media library: every entry point in the
# export list is a defined dynamic symbol, and no OpenSSL library came in
# with the codec libraries (BoringSSL is the program's only TLS library).
set -eu
program=$1
list=$2

exports=$(nm -D --defined-only "$program" | awk '{print $3}')
status=0
for name in $(sed -n 's/^ *\([A-Za-z_0-9]*\);$/\1/p' "$list"); do
  if ! printf '%s\n' "$exports" | grep -qx "$name"; then
    echo "not exported: $name"
    status=1
  fi
done

if ldd "$program" | grep -E 'lib(ssl|crypto)\.so\.[0-9]' | grep -v '/android/'; then
  echo "an OpenSSL library is linked"
  status=1
fi
exit $status
