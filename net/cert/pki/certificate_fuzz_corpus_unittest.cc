#include "base/test/fuzz_corpus_replay.h"
#include "net/cert/pki/test/certificate_fuzz_entry_point.h"
#include "gtest/gtest.h"

namespace net::pki {
namespace {

// Every corpus certificate and its truncations, bit flips and seeded
// mutations go through our reader and BoringSSL's: a different verdict or
// a field read differently, beyond the known differences, stops the
// process with what differed.
TEST(CertificateFuzzCorpusTest, ReplaysEveryInputAgainstBoringSsl) {
  const base::test::FuzzReplayCounts counts = base::test::ReplayFuzzCorpus(
      NET_CERT_PKI_FUZZ_CORPUS, "cert", /*mutation_rounds=*/200, /*seed=*/23,
      [](const uint8_t* data, size_t size) {
        test::FuzzCertificateParser(data, size);
      });
  EXPECT_GE(counts.inputs, 8u);
  EXPECT_GT(counts.runs, 5000u);
}

}  // namespace
}  // namespace net::pki
