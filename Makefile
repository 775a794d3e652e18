# The two set-up commands: `make test` and `make run`.

BUILD_DIR ?= out/default
CMAKE_FLAGS ?=
JOBS ?= $(shell nproc)
SERVER_ARGS ?=

.PHONY: all deps configure build test run asan asan-parsers tsan fuzz clean

all: build

deps:
	tools/install-deps

configure: deps
	cmake -S . -B $(BUILD_DIR) -G Ninja $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	cd $(BUILD_DIR) && ctest --output-on-failure --timeout 300 -j $(JOBS)

run: build
	tools/run-server $(BUILD_DIR) $(SERVER_ARGS)

asan:
	$(MAKE) test BUILD_DIR=out/asan CMAKE_FLAGS="-DZV_SANITIZE_ADDRESS=ON -DZV_HEAP_SHIM=OFF -DZV_BUILD_BENCHMARKS=OFF"

# The parsers and on-disk formats only, under AddressSanitizer: their fuzz
# corpora, damaged-file and malformed-input suites, in the test programs
# that hold them. CI runs this one; `make asan` runs everything.
ASAN_PARSER_PROGRAMS = base_unittests cbor_unittests web_package_unittests \
  lumo_bindings_unittests lumo_core_unittests nexo_unittests net_cert_pki_unittests \
  net_cert_unittests net_dns_unittests net_spdy_unittests net_quic_unittests \
  net_http_unittests net_http_cache_unittests \
  net_http_server_properties_unittests net_transport_security_unittests \
  net_disk_cache_unittests net_websockets_unittests \
  network_public_bindings_unittests url_loader_fuzz_unittests
ASAN_PARSER_SUITES = InterfaceFuzzCorpusTest|Cbor[A-Za-z]*Test|BundleFuzzCorpusTest|JsonFuzzCorpusTest|HpackFuzzCorpusTest|SpdySessionFuzzCorpusTest|CertificateFuzzCorpusTest|HttpStreamParserFuzzCorpusTest|ChunkedBodyDecoderFuzzCorpusTest|WebSocketFrameFuzzCorpusTest|WebBundleParserTest|IntegrityBlockParserTest|FuzzCorpusTest|ValidationTest|ReceivedHeaderValidationTest|NexoFuzzCorpusTest|NodeMessageValidationTest|ParsedCertificateTest|CertErrorsTest|ExtensionParsingTest|ParseValuesTest|ParserTest|OcspParseTest|PemTest|VerifyNameMatchTest|NameConstraintsTest|GeneralNamesTest|SignatureAlgorithmTest|ExtractSpkiFromDerCertTest|CertBufferTest|X509CertificateTest|CRLSetTest|DnsResponse[A-Za-z]*Test|DnsRecordParserTest|DnsResourceRecordTest|DnsQuery[A-Za-z]*Test|RecordRdata[A-Za-z]*Test|ParsedRecordTest|DnsNamesUtilTest|Http2Frame[A-Za-z]*Test|Hpack[A-Za-z]*Test|AlpsDecoderTest|QuicPacketProtectionTest|QuicServerInfoTest|HttpStreamParserTest|ChunkedBodyDecoderTest|HttpResponseHeadersTest|HttpResponseInfoStoredFormTest|StructuredHeadersTest|HttpCacheStoredResponseTest|HttpCacheKeyTest|NoVarySearchCacheStorageTest|NoVarySearchRuleTest|HttpServerPropertiesTest|TransportSecurityPersisterTest|PreloadDecoderTest|DamagedStoreTest|BlockFileDamageTest|BlockFileStartupDamageTest|IndexFileTest|SimpleIndexFileTest|SimpleEntryFormatTest|SimpleEntryFileTest|SimpleEntryMetadataTest|SqlStoreBodyTest|StoreFuzzCorpusTest|SystemInterfaceFuzzCorpusTest|URLLoaderFuzzCorpusTest|HttpCacheFuzzCorpusTest|QuicSessionFuzzCorpusTest

asan-parsers: deps
	cmake -S . -B out/asan-parsers -G Ninja -DZV_SANITIZE_ADDRESS=ON -DZV_HEAP_SHIM=OFF -DZV_BUILD_BENCHMARKS=OFF
	cmake --build out/asan-parsers -j $(JOBS) --target $(ASAN_PARSER_PROGRAMS)
	cd out/asan-parsers && ctest --output-on-failure --timeout 300 -j $(JOBS) \
	  -R '(^|/)($(ASAN_PARSER_SUITES))\.'

# The thread sanitizer's runtime sleeps a second at exit by default, waiting
# for other threads; the suites that time how fast the server ends would
# count that second as the server's.
tsan:
	TSAN_OPTIONS="atexit_sleep_ms=0 $${TSAN_OPTIONS:-}" $(MAKE) test BUILD_DIR=out/tsan CMAKE_FLAGS="-DZV_SANITIZE_THREAD=ON -DZV_HEAP_SHIM=OFF -DZV_BUILD_BENCHMARKS=OFF"

# Every libFuzzer program (cmake's zv_fuzzer), built by clang under
# AddressSanitizer and UndefinedBehaviorSanitizer with the heap shim off,
# each run for FUZZ_SECONDS from its committed corpus.
FUZZ_SECONDS ?= 60
fuzz: deps
	CC=clang CXX=clang++ cmake -S . -B out/fuzz -G Ninja -DZV_SANITIZE_ADDRESS=ON \
	  -DZV_HEAP_SHIM=OFF -DZV_BUILD_BENCHMARKS=OFF \
	  -DCMAKE_C_FLAGS=-fsanitize=fuzzer-no-link -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link
	cmake --build out/fuzz -j $(JOBS) --target fuzzers
	tools/run-fuzzers out/fuzz $(FUZZ_SECONDS)

clean:
	rm -rf out
