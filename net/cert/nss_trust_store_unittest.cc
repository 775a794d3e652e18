#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "gtest/gtest.h"
#include "net/cert/internal/trust_store_nss.h"
#include "net/cert/nss_util.h"
#include "net/cert/verify_test_chains.h"

namespace net {
namespace {

namespace fs = std::filesystem;

// Every test of this binary that reaches the certificate database must
// find one made here, never the user's: before main, HOME and
// XDG_DATA_HOME point into a scratch directory whose database holds one
// trusted and one distrusted root.
class IsolatedNssHome {
 public:
  IsolatedNssHome()
      : root_(fs::path(ZV_CERT_TEST_FILES_CACHE) /
              ("nss-home-" + std::to_string(getpid()))) {
    fs::remove_all(root_);
    fs::create_directories(root_ / "home");
    fs::create_directories(root_ / "xdg");
    setenv("HOME", (root_ / "home").c_str(), 1);
    setenv("XDG_DATA_HOME", (root_ / "xdg").c_str(), 1);
    database_ = root_ / "xdg" / "pki" / "nssdb";
    fs::create_directories(database_);
    const fs::path chains = test::VerifyChainsDir();
    if (chains.empty()) return;
    const std::string db = "sql:" + database_.string();
    seeded_ =
        Run("certutil -N -d '" + db + "' --empty-password") &&
        Run("certutil -A -d '" + db + "' -n nss-root -t C,, -i '" +
            (chains / "nss-root.pem").string() + "'") &&
        Run("certutil -A -d '" + db + "' -n nss-distrusted -t p,, -i '" +
            (chains / "nss-distrusted-root.pem").string() + "'");
  }
  ~IsolatedNssHome() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  bool seeded() const { return seeded_; }
  const fs::path& root() const { return root_; }
  const fs::path& database() const { return database_; }

 private:
  static bool Run(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
  }

  fs::path root_;
  fs::path database_;
  bool seeded_ = false;
};

const IsolatedNssHome& NssHome() {
  static const IsolatedNssHome home;
  return home;
}
[[maybe_unused]] const bool kIsolatedBeforeMain = (NssHome(), true);

TEST(NssStartupTest, PkiDirectoryPrefersAnExistingHomeDatabase) {
  const fs::path base = NssHome().root() / "directory-cases";
  fs::create_directories(base / "with/.pki/nssdb");
  fs::create_directories(base / "without");
  EXPECT_EQ(crypto::PkiDirectoryFor((base / "with").string(), "/x").value(),
            (base / "with/.pki/nssdb").string());
  EXPECT_EQ(crypto::PkiDirectoryFor((base / "without").string(), "/x").value(),
            "/x/pki/nssdb");
  EXPECT_EQ(
      crypto::PkiDirectoryFor((base / "without").string(), std::nullopt).value(),
      (base / "without/.local/share/pki/nssdb").string());
  EXPECT_TRUE(crypto::PkiDirectoryFor(std::nullopt, std::nullopt).empty());
}

TEST(NssStartupTest, OpensTheDatabaseUnderXdgDataHomeOnce) {
  ASSERT_TRUE(NssHome().seeded()) << "certutil failed";
  EXPECT_EQ(crypto::GetPkiDirectory().value(), NssHome().database().string());
  crypto::EnsureNssInitialized();
  crypto::EnsureNssInitialized();  // the second call does nothing
  // The seeded root is found: the persistent database is the one opened.
  TrustStoreNSS store;
  auto root = test::ParsedChainCert("nss-root");
  ASSERT_TRUE(root);
  EXPECT_TRUE(store.GetTrust(root.get()).IsTrustAnchor());
}

TEST(NssTrustStoreTest, TrustFromTheDatabase) {
  ASSERT_TRUE(NssHome().seeded()) << "certutil failed";
  TrustStoreNSS store;
  struct Case {
    const char* cert;
    pki::CertificateTrust trust;
  } cases[] = {
      {"nss-root", pki::CertificateTrust::ForTrustAnchor()
                       .WithEnforceAnchorExpiry()
                       .WithEnforceAnchorConstraints()},
      {"nss-distrusted-root", pki::CertificateTrust::ForDistrusted()},
      {"root", pki::CertificateTrust::ForUnspecified()},  // not in it
  };
  for (const Case& c : cases) {
    auto cert = test::ParsedChainCert(c.cert);
    ASSERT_TRUE(cert) << c.cert;
    EXPECT_EQ(store.GetTrust(cert.get()).ToDebugString(),
              c.trust.ToDebugString())
        << c.cert;
  }
}

TEST(NssTrustStoreTest, IssuersFromTheDatabase) {
  ASSERT_TRUE(NssHome().seeded()) << "certutil failed";
  TrustStoreNSS store;
  auto leaf = test::ParsedChainCert("leaf-nss");
  ASSERT_TRUE(leaf);
  pki::ParsedCertificateList issuers;
  store.SyncGetIssuersOf(leaf.get(), &issuers);
  ASSERT_EQ(issuers.size(), 1u);
  EXPECT_EQ(issuers[0]->der_cert(), test::ParsedChainCert("nss-root")->der_cert());
}

TEST(NssTrustStoreTest, LocallyAddedCertsLeaveOutTheBuiltinRoots) {
  ASSERT_TRUE(NssHome().seeded()) << "certutil failed";
  TrustStoreNSS store;
  const auto added = store.ListLocallyAddedCerts();
  auto trust_of = [&](const std::string& name) -> std::string {
    const std::string der = test::ChainFile(name + ".der");
    for (const auto& entry : added) {
      if (entry.der == der) return entry.trust.ToDebugString();
    }
    return "absent";
  };
  EXPECT_EQ(trust_of("nss-root"), pki::CertificateTrust::ForTrustAnchor()
                                      .WithEnforceAnchorExpiry()
                                      .WithEnforceAnchorConstraints()
                                      .ToDebugString());
  EXPECT_EQ(trust_of("nss-distrusted-root"),
            pki::CertificateTrust::ForDistrusted().ToDebugString());
  EXPECT_EQ(trust_of("root"), "absent");
  // The roots module loaded at start-up holds well over a hundred roots;
  // at most its few distrust records show up here.
  EXPECT_LT(added.size(), 20u);
}

}  // namespace
}  // namespace net
