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

find_package(ICU REQUIRED COMPONENTS uc i18n)
