// Test-only: the chains of testdata/make_verify_chains.sh and the pieces
// the verifier tests build procedures from.

#ifndef NET_CERT_VERIFY_TEST_CHAINS_H_
#define NET_CERT_VERIFY_TEST_CHAINS_H_

#include <atomic>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/time/clock_source.h"
#include "net/cert/cert_test_files.h"
#include "net/cert/crypto_hash.h"
#include "net/cert/pki/parsed_certificate.h"
#include "net/cert/pki/parse_values.h"
#include "net/cert/x509_certificate.h"

namespace net::test {

// The directory is generated on the first call and kept in a function-local static, so all tests
// in the process share one set of files, and threads calling at once still run the script once.
// Tests check for an empty path before relying on it.
inline const std::filesystem::path& VerifyChainsDir() {
  static const std::filesystem::path dir =
      GenerateCertTestDir("make_verify_chains.sh");
  return dir;
}

// A file that cannot be read gives an empty string and no test failure, so a mistyped name shows
// up only later.
inline std::string ChainFile(const std::string& name) {
  return ReadFileOrEmpty(VerifyChainsDir() / name);
}

// Takes the name without ".der". The parse errors are dropped, so callers see only whether the
// result is null.
inline std::shared_ptr<const pki::ParsedCertificate> ParsedChainCert(
    const std::string& name) {
  pki::CertErrors errors;
  return pki::ParsedCertificate::CreateFromBytes(
      pki::der::Input(ChainFile(name + ".der")), {}, &errors);
}

// Leaf first.
inline X509CertificateRef ChainOf(const std::vector<std::string>& names) {
  std::vector<std::string> ders;
  // All files are read before any span is made: growing `ders` may move its strings, which would
  // leave earlier spans dangling.
  for (const std::string& name : names) ders.push_back(ChainFile(name + ".der"));
  std::vector<std::span<const uint8_t>> spans;
  for (const std::string& der : ders) {
    spans.emplace_back(reinterpret_cast<const uint8_t*>(der.data()),
                       der.size());
  }
  return X509Certificate::CreateFromDERCertChain(spans);
}

// The SHA-256 of a certificate's key, as CRL sets list them.
inline std::string SpkiHashOf(const std::string& name) {
  return crypto::Sha256String(ChainFile(name + ".spki"));
}

inline base::WallTime UtcDate(int year, int month, int day) {
  pki::der::GeneralizedTime time;
  // The casts narrow without a check, so a month of 257 would become 1.
  time.year = static_cast<uint16_t>(year);
  time.month = static_cast<uint8_t>(month);
  time.day = static_cast<uint8_t>(day);
  int64_t seconds = 0;
  // A date that cannot be converted gives a default WallTime, not a test failure.
  if (!pki::der::GeneralizedTimeToPosixTime(time, &seconds)) return {};
  return base::WallTime::UnixEpoch() + base::TimeDelta::FromSeconds(seconds);
}

// Set on the network thread, read by workers too.
class FakeWallClock : public base::WallClockSource {
 public:
  explicit FakeWallClock(base::WallTime now) : now_us_(now.ToMicroseconds()) {}
  base::WallTime Now() override {
    return base::WallTime::FromMicroseconds(now_us_.load());
  }
  void set_now(base::WallTime now) { now_us_.store(now.ToMicroseconds()); }
  void Advance(base::TimeDelta delta) {
    // One atomic step, so advances made at the same time are not lost.
    now_us_.fetch_add(delta.InMicroseconds());
  }

 private:
  std::atomic<int64_t> now_us_;
};

// Moves on by `step` at every reading.
class SteppingMonotonicClock : public base::MonotonicClockSource {
 public:
  explicit SteppingMonotonicClock(base::TimeDelta step) : step_(step) {}
  // Readings come from the network thread and from workers.
  base::MonotonicTime Now() override {
    // fetch_add returns the value before the addition, so the step is added again. Starting from 1
    // with a step of 5 microseconds, the readings are 6, 11, 16.
    return base::MonotonicTime::FromMicroseconds(
        now_us_.fetch_add(step_.InMicroseconds()) + step_.InMicroseconds());
  }
  void Advance(base::TimeDelta delta) {
    now_us_.fetch_add(delta.InMicroseconds());
  }

 private:
  std::atomic<int64_t> now_us_{1};
  const base::TimeDelta step_;
};

}  // namespace net::test

#endif  // NET_CERT_VERIFY_TEST_CHAINS_H_
