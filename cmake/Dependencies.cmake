# Every dependency comes from a Debian package; tools/install-deps installs them.

find_package(Threads REQUIRED)
find_package(GTest REQUIRED)
find_package(benchmark QUIET)

find_path(DOUBLE_CONVERSION_INCLUDE_DIR double-conversion/double-conversion.h REQUIRED)
find_library(DOUBLE_CONVERSION_LIBRARY double-conversion REQUIRED)
add_library(zv_double_conversion INTERFACE)
target_include_directories(zv_double_conversion SYSTEM INTERFACE ${DOUBLE_CONVERSION_INCLUDE_DIR})
target_link_libraries(zv_double_conversion INTERFACE ${DOUBLE_CONVERSION_LIBRARY})

# BoringSSL as Debian packages it for its Android tools. Its headers live in a
# directory of their own so they never mix with another TLS library's.
set(ZV_BORINGSSL_INCLUDE_HINT /usr/include/android)
set(ZV_BORINGSSL_LIBRARY_HINT /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/android)
find_path(BORINGSSL_INCLUDE_DIR openssl/sha.h
  PATHS ${ZV_BORINGSSL_INCLUDE_HINT} NO_DEFAULT_PATH REQUIRED)
find_library(BORINGSSL_CRYPTO_LIBRARY crypto
  PATHS ${ZV_BORINGSSL_LIBRARY_HINT} NO_DEFAULT_PATH REQUIRED)
add_library(zv_boringssl_crypto INTERFACE)
target_include_directories(zv_boringssl_crypto SYSTEM INTERFACE ${BORINGSSL_INCLUDE_DIR})
target_link_libraries(zv_boringssl_crypto INTERFACE ${BORINGSSL_CRYPTO_LIBRARY})
target_link_options(zv_boringssl_crypto INTERFACE
  "LINKER:-rpath,${ZV_BORINGSSL_LIBRARY_HINT}")
# The same package's TLS library, for the TLS client socket. It needs the
# crypto library above and never the system's other TLS libraries.
find_library(BORINGSSL_SSL_LIBRARY ssl
  PATHS ${ZV_BORINGSSL_LIBRARY_HINT} NO_DEFAULT_PATH REQUIRED)
add_library(zv_boringssl_ssl INTERFACE)
target_link_libraries(zv_boringssl_ssl INTERFACE ${BORINGSSL_SSL_LIBRARY}
  zv_boringssl_crypto)

find_package(ICU REQUIRED COMPONENTS uc i18n)

# Abseil: status results and formatted messages of the URL-pattern library.
find_package(absl REQUIRED)

# RE2 compiles and runs the expressions of URL patterns. Debian 12 ships no
# CMake package for it, only a pkg-config file.
find_package(re2 CONFIG QUIET)
if(NOT TARGET re2::re2)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET GLOBAL re2)
  add_library(re2::re2 ALIAS PkgConfig::RE2)
endif()

# GLib for the UI message pump (base/message_loop/message_pump_glib).
find_package(PkgConfig REQUIRED)
pkg_check_modules(GLIB REQUIRED IMPORTED_TARGET GLOBAL glib-2.0)

# zlib: permessage-deflate of the server-side WebSocket and content decoding.
find_package(ZLIB REQUIRED)

# Brotli and Zstandard: the "br" and "zstd" content codings of response
# bodies. Neither ships a CMake package in Debian, only pkg-config files.
pkg_check_modules(BROTLIDEC REQUIRED IMPORTED_TARGET GLOBAL libbrotlidec)
pkg_check_modules(ZSTD REQUIRED IMPORTED_TARGET GLOBAL libzstd)

# SQLite: the storage of the SQL wrapper under sql/.
find_path(SQLITE3_INCLUDE_DIR sqlite3.h REQUIRED)
find_library(SQLITE3_LIBRARY sqlite3 REQUIRED)
add_library(zv_sqlite3 INTERFACE)
target_include_directories(zv_sqlite3 SYSTEM INTERFACE ${SQLITE3_INCLUDE_DIR})
target_link_libraries(zv_sqlite3 INTERFACE ${SQLITE3_LIBRARY})

# QUIC and HTTP/3 under the QUIC library interface. Only the core libraries:
# the packet protection is our own over BoringSSL, never a crypto helper
# library of theirs.
pkg_check_modules(NGTCP2 REQUIRED IMPORTED_TARGET GLOBAL libngtcp2)
pkg_check_modules(NGHTTP3 REQUIRED IMPORTED_TARGET GLOBAL libnghttp3)
