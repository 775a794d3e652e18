#include <cert.h>
#include <certdb.h>
#include <nss.h>
#include <pk11pub.h>
#include <prerror.h>
#include <secmod.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "base/files/file_util.h"
#include "base/logging.h"
#include "base/trace_event/trace_event.h"
#include "gtest/gtest.h"
#include "net/cert/internal/system_trust_store.h"
#include "net/cert/internal/trust_store_nss.h"
#include "net/cert/internal/trust_store_vellum.h"
#include "net/cert/nss_util.h"
#include "net/cert/verify_test_chains.h"
#include "net/cert/x509_certificate.h"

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

// NSS starts once per process, so each start-up case runs
// in a child of its own: gtest's "threadsafe" death-test style starts this
// binary afresh for the case, and only the statement inside EXPECT_EXIT
// runs there (the database the child's own start-up seeded is left alone;
// the case points HOME and XDG_DATA_HOME elsewhere before NSS starts). The
// child reports on standard error and exits with 0 when every check held.
class NssStartupChildTest : public testing::Test {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ASSERT_TRUE(NssHome().seeded()) << "certutil failed";
  }
};

// In the child: a fresh directory for the case, under the child's own
// scratch root.
fs::path ChildCaseDir(const char* name) {
  const fs::path dir = NssHome().root() / name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

void PointEnvironmentAt(const fs::path& home, const fs::path& xdg) {
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_DATA_HOME", xdg.c_str(), 1);
}

bool SeedDatabase(const fs::path& dir) {
  fs::create_directories(dir);
  const std::string db = "sql:" + dir.string();
  const std::string quiet = " >/dev/null 2>&1";
  return std::system(("certutil -N -d '" + db + "' --empty-password" + quiet)
                         .c_str()) == 0 &&
         std::system(("certutil -A -d '" + db + "' -n nss-root -t C,, -i '" +
                      (test::VerifyChainsDir() / "nss-root.pem").string() +
                      "'" + quiet)
                         .c_str()) == 0;
}

bool TrustsTheSeededRoot() {
  TrustStoreNSS store;
  auto root = test::ParsedChainCert("nss-root");
  return root && store.GetTrust(root.get()).IsTrustAnchor();
}

// Ends the child: removes its scratch root (exit handlers do not run) and
// exits 0 when `ok`.
[[noreturn]] void FinishChild(bool ok, const std::string& report) {
  std::fprintf(stderr, "%s: %s\n", ok ? "child passed" : "child failed",
               report.c_str());
  std::fflush(stderr);
  std::error_code ignored;
  fs::remove_all(NssHome().root(), ignored);
  std::_Exit(ok ? 0 : 1);
}

TEST_F(NssStartupChildTest, ExistingHomeDatabaseIsOpened) {
  EXPECT_EXIT(
      {
        const fs::path dir = ChildCaseDir("home-database");
        const fs::path home = dir / "home";
        const fs::path xdg = dir / "xdg";
        fs::create_directories(xdg);
        if (!SeedDatabase(home / ".pki/nssdb")) FinishChild(false, "certutil");
        PointEnvironmentAt(home, xdg);
        const bool chosen =
            crypto::GetPkiDirectory().value() == (home / ".pki/nssdb").string();
        base::trace_event::SetCategoryEnabledForTesting("base", true);
        crypto::EnsureNssInitialized();
        base::trace_event::SetCategoryEnabledForTesting("base", false);
        // The start-up's disk work ran in its own allowing scope.
        bool scoped = false;
        for (const auto& event : base::trace_event::GetTraceEventsForTesting()) {
          const std::string* where = event.args.Find("location.function_name");
          scoped |= event.name == "ScopedAllowBlocking" && where &&
                    *where == "ScopedAllowBlockingForNSS";
        }
        // The root seeded in ~/.pki/nssdb is trusted: that database is the
        // one opened; nothing is made under the XDG directory.
        const bool trusted = TrustsTheSeededRoot();
        const bool xdg_untouched = !fs::exists(xdg / "pki");
        FinishChild(chosen && trusted && xdg_untouched && scoped,
                    "chosen=" + std::to_string(chosen) +
                        " trusted=" + std::to_string(trusted) +
                        " xdg_untouched=" + std::to_string(xdg_untouched) +
                        " scoped=" + std::to_string(scoped));
      },
      testing::ExitedWithCode(0), "child passed");
}

TEST_F(NssStartupChildTest, DatabaseIsCreatedUnderXdgDataHome) {
  EXPECT_EXIT(
      {
        const fs::path dir = ChildCaseDir("xdg-database");
        const fs::path home = dir / "home";
        const fs::path xdg = dir / "xdg";
        fs::create_directories(home);
        PointEnvironmentAt(home, xdg);  // xdg itself does not exist yet
        // Concurrent first callers: one starts NSS, the other waits for it.
        std::atomic<int> initialized{0};
        std::thread other([&] {
          crypto::EnsureNssInitialized();
          initialized += NSS_IsInitialized() ? 1 : 0;
        });
        crypto::EnsureNssInitialized();
        initialized += NSS_IsInitialized() ? 1 : 0;
        other.join();
        const fs::path database = xdg / "pki/nssdb";
        const bool created = fs::exists(database / "cert9.db") &&
                             fs::exists(database / "key4.db");
        const bool empty = !TrustsTheSeededRoot();
        FinishChild(initialized == 2 && created && empty,
                    "initialized=" + std::to_string(initialized.load()) +
                        " created=" + std::to_string(created) +
                        " empty=" + std::to_string(empty));
      },
      testing::ExitedWithCode(0), "child passed");
}

TEST_F(NssStartupChildTest, UncreatableDirectoryStartsWithoutADatabase) {
  EXPECT_EXIT(
      {
        const fs::path dir = ChildCaseDir("uncreatable");
        const fs::path home = dir / "home";
        fs::create_directories(home);
        // A regular file where the XDG directory should be: no directory
        // can be made below it, whoever runs the test.
        const fs::path xdg = dir / "xdg-is-a-file";
        if (FILE* file = std::fopen(xdg.c_str(), "w")) std::fclose(file);
        PointEnvironmentAt(home, xdg);
        crypto::EnsureNssInitialized();
        // NSS runs, without a persistent database.
        const bool running = NSS_IsInitialized();
        const bool nothing_made =
            fs::is_regular_file(xdg) && !fs::exists(home / ".local/share/pki");
        FinishChild(running && nothing_made,
                    "running=" + std::to_string(running) +
                        " nothing_made=" + std::to_string(nothing_made));
      },
      testing::ExitedWithCode(0),
      "Failed to create .*xdg-is-a-file/pki/nssdb directory\\.(.|\n)*"
      "child passed");
}

TEST(NssStartupTest, ErrorTextWithoutNsprText) {
  PR_SetError(-8181, 0);  // a code with no text set
  EXPECT_EQ(crypto::NssErrorText(), "NSS error code: -8181");
  const char text[] = "some text";
  PR_SetError(-8181, 0);
  PR_SetErrorText(sizeof(text) - 1, text);
  EXPECT_EQ(crypto::NssErrorText(), "some text");
}

std::string* g_logged = nullptr;
bool RecordLine(base::LogSeverity, const char*, int, size_t start,
                const std::string& line) {
  if (g_logged) g_logged->append(line, start, std::string::npos);
  return true;
}

TEST(NssStartupTest, ModuleThatDoesNotLoadIsLogged) {
  ASSERT_TRUE(NssHome().seeded()) << "certutil failed";
  crypto::EnsureNssInitialized();
  std::string logged;
  g_logged = &logged;
  base::SetLogHook(RecordLine);
  EXPECT_EQ(
      crypto::LoadNssModule("Missing Module", "libzv-no-such-module.so", ""),
      nullptr);
  base::SetLogHook(nullptr);
  g_logged = nullptr;
  // NSS hands back a module for a library it cannot open, marked as not
  // loaded; it is destroyed and the failure logged with NSPR's text.
  EXPECT_NE(logged.find("After loading Missing Module, loaded==false: "
                        "libzv-no-such-module.so"),
            std::string::npos)
      << logged;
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

// The system store: a root compiled in and trusted in the database is both
// known and locally trusted; a compiled-in root the database does not hold
// is only known; a root the database distrusts is neither, and its distrust
// wins in path building although the compiled-in store trusts it.
TEST(NssTrustStoreTest, SystemStoreCombinesCompiledRootsAndTheDatabase) {
  ASSERT_TRUE(NssHome().seeded()) << "certutil failed";
  RootStoreData data;
  for (const char* name : {"nss-root", "root", "nss-distrusted-root"}) {
    RootStoreAnchor anchor;
    anchor.certificate = test::ParsedChainCert(name);
    ASSERT_TRUE(anchor.certificate) << name;
    data.anchors.push_back(std::move(anchor));
  }
  auto system = CreateSystemTrustStore(TrustStoreVellum::Create(std::move(data)),
                                       std::make_unique<TrustStoreNSS>());
  ASSERT_TRUE(system->GetPlatformTrustStore());
  struct Case {
    const char* cert;
    bool known;
    bool locally_trusted;
    bool anchor_in_path_building;
  } cases[] = {
      {"nss-root", true, true, true},
      {"root", true, false, true},
      {"nss-distrusted-root", true, false, false},
      {"other-root", false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cert);
    auto cert = test::ParsedChainCert(c.cert);
    ASSERT_TRUE(cert);
    EXPECT_EQ(system->IsKnownRoot(cert.get()), c.known);
    EXPECT_EQ(system->IsLocallyTrustedRoot(cert.get()), c.locally_trusted);
    EXPECT_EQ(system->GetTrustStore()->GetTrust(cert.get()).IsTrustAnchor(),
              c.anchor_in_path_building);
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

// The one-slot choice: trust and listings from that slot alone.
TEST(NssTrustStoreTest, OneSlotChoice) {
  ASSERT_TRUE(NssHome().seeded()) << "certutil failed";
  crypto::EnsureNssInitialized();
  auto root = test::ParsedChainCert("nss-root");
  ASSERT_TRUE(root);

  // The user database's slot, where certutil put the roots.
  TrustStoreNSS user(PK11_GetInternalKeySlot());
  EXPECT_EQ(user.GetTrust(root.get()).ToDebugString(),
            pki::CertificateTrust::ForTrustAnchor()
                .WithEnforceAnchorExpiry()
                .WithEnforceAnchorConstraints()
                .ToDebugString());
  const auto added = user.ListLocallyAddedCerts();
  auto listed = [&](const std::string& name) {
    const std::string der = test::ChainFile(name + ".der");
    return std::any_of(added.begin(), added.end(),
                       [&](const auto& entry) { return entry.der == der; });
  };
  EXPECT_TRUE(listed("nss-root"));
  EXPECT_TRUE(listed("nss-distrusted-root"));

  // The library's own roots module: it does not hold the seeded root, and
  // everything it holds is a built-in root.
  SECMODModule* module = SECMOD_FindModule("Root Certs");
  if (!module || module->slotCount < 1)
    GTEST_SKIP() << "no roots module loaded";
  TrustStoreNSS builtin(PK11_ReferenceSlot(module->slots[0]));
  SECMOD_DestroyModule(module);
  EXPECT_TRUE(builtin.GetTrust(root.get()).HasUnspecifiedTrust());
  // At most the module's few certificates that lack the CA-policy mark
  // (its distrust records) show up; the seeded roots never do.
  const auto from_builtin = builtin.ListLocallyAddedCerts();
  EXPECT_LT(from_builtin.size(), 20u);
  for (const auto& entry : from_builtin) {
    EXPECT_NE(entry.der, test::ChainFile("nss-root.der"));
    EXPECT_NE(entry.der, test::ChainFile("nss-distrusted-root.der"));
  }
}

// The SSL trust flags of a certificate in the user database, row by row;
// then a built-in root that the user marked as a trusted peer, whose trust
// comes from the user database's own trust object, not from the flags
// merged with the module's.
TEST(NssTrustStoreTest, TrustFlagsAndUserTrustOfABuiltinRoot) {
  ASSERT_TRUE(NssHome().seeded()) << "certutil failed";
  crypto::EnsureNssInitialized();
  CERTCertDBHandle* db = CERT_GetDefaultCertDB();
  PK11SlotInfo* user_slot = PK11_GetInternalKeySlot();
  ASSERT_TRUE(user_slot);
  auto set_trust = [&](CERTCertificate* cert, const char* flags) {
    CERTCertTrust trust;
    return CERT_DecodeTrustString(&trust, flags) == SECSuccess &&
           CERT_ChangeCertTrust(db, cert, &trust) == SECSuccess;
  };
  TrustStoreNSS store;

  auto root = test::ParsedChainCert("root");
  ASSERT_TRUE(root);
  SECItem der = {siDERCertBuffer,
                 const_cast<unsigned char*>(root->der_cert().data()),
                 static_cast<unsigned>(root->der_cert().size())};
  CERTCertificate* cert =
      CERT_NewTempCertificate(db, &der, nullptr, PR_FALSE, PR_TRUE);
  ASSERT_TRUE(cert);
  ASSERT_EQ(SECSuccess, PK11_ImportCert(user_slot, cert, CK_INVALID_HANDLE,
                                        "trust-flags", PR_FALSE));
  const pki::CertificateTrust anchor = pki::CertificateTrust::ForTrustAnchor()
                                           .WithEnforceAnchorExpiry()
                                           .WithEnforceAnchorConstraints();
  struct Case {
    const char* flags;
    pki::CertificateTrust trust;
  } const cases[] = {
      {"P,,", pki::CertificateTrust::ForTrustedLeaf()},
      {"CP,,", pki::CertificateTrust::ForTrustAnchorOrLeaf()
                   .WithEnforceAnchorExpiry()
                   .WithEnforceAnchorConstraints()},
      {"C,,", anchor},
      {"p,,", pki::CertificateTrust::ForDistrusted()},
      {",,", pki::CertificateTrust::ForUnspecified()},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(set_trust(cert, c.flags)) << c.flags;
    EXPECT_EQ(store.GetTrust(root.get()).ToDebugString(),
              c.trust.ToDebugString())
        << c.flags;
  }
  // Out again, so that the listings of the other tests stay as seeded.
  EXPECT_EQ(SECSuccess, SEC_DeletePermCertificate(cert));
  CERT_DestroyCertificate(cert);

  SECMODModule* module = SECMOD_FindModule("Root Certs");
  if (!module || module->slotCount < 1) {
    if (module) SECMOD_DestroyModule(module);
    PK11_FreeSlot(user_slot);
    GTEST_SKIP() << "no roots module loaded";
  }
  CERTCertList* builtins = PK11_ListCertsInSlot(module->slots[0]);
  SECMOD_DestroyModule(module);
  ASSERT_TRUE(builtins);
  // A root of the module that carries the CA-policy mark: it gains no
  // trust from this store while only the module holds it.
  CERTCertificate* builtin = nullptr;
  std::shared_ptr<const pki::ParsedCertificate> parsed;
  for (CERTCertListNode* node = CERT_LIST_HEAD(builtins);
       !CERT_LIST_END(node, builtins) && !builtin;
       node = CERT_LIST_NEXT(node)) {
    pki::CertErrors errors;
    parsed = pki::ParsedCertificate::Create(
        ShareCertBuffer({node->cert->derCert.data, node->cert->derCert.len}),
        {}, &errors);
    if (parsed && !store.GetTrust(parsed.get()).HasUnspecifiedTrust())
      continue;
    if (parsed) builtin = CERT_DupCertificate(node->cert);
  }
  CERT_DestroyCertList(builtins);
  ASSERT_TRUE(builtin) << "no built-in root without trust here";
  ASSERT_EQ(SECSuccess, PK11_ImportCert(user_slot, builtin, CK_INVALID_HANDLE,
                                        "peer-builtin", PR_FALSE));
  ASSERT_TRUE(set_trust(builtin, "P,,"));
  EXPECT_EQ(store.GetTrust(parsed.get()).ToDebugString(),
            pki::CertificateTrust::ForTrustedLeaf().ToDebugString());
  CERT_DestroyCertificate(builtin);
  PK11_FreeSlot(user_slot);
}

// An issuer in the database whose serial number is negative is logged
// and skipped, as issuers are parsed strictly; the same certificate is
// still taken as a leaf.
TEST(NssTrustStoreTest, IssuerWithANegativeSerialIsSkipped) {
  ASSERT_TRUE(NssHome().seeded()) << "certutil failed";
  const fs::path dir = NssHome().root() / "negative-serial";
  fs::create_directories(dir);
  auto path = [&](const char* name) { return "'" + (dir / name).string() + "'"; };
  auto run = [](const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
  };
  const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes";
  ASSERT_TRUE(run("openssl req -x509" + ec + " -keyout " + path("ca.key") +
                  " -outform DER -out " + path("ca.der") +
                  " -subj '/CN=Negative Serial CA' -days 30 -set_serial -5"
                  " -addext basicConstraints=critical,CA:TRUE"));
  ASSERT_TRUE(run("openssl req" + ec + " -keyout " + path("leaf.key") +
                  " -out " + path("leaf.csr") + " -subj '/CN=leaf.test'"));
  ASSERT_TRUE(run("openssl x509 -req -in " + path("leaf.csr") + " -CA " +
                  path("ca.der") + " -CAform DER -CAkey " + path("ca.key") +
                  " -set_serial 77 -days 30 -outform DER -out " +
                  path("leaf.der")));
  std::string ca_der, leaf_der;
  ASSERT_TRUE(base::ReadFileToString(base::FilePath((dir / "ca.der").string()),
                                     &ca_der));
  ASSERT_TRUE(base::ReadFileToString(
      base::FilePath((dir / "leaf.der").string()), &leaf_der));
  const std::span<const uint8_t> ca_bytes(
      reinterpret_cast<const uint8_t*>(ca_der.data()), ca_der.size());
  const std::span<const uint8_t> ca_chain[] = {ca_bytes};
  EXPECT_TRUE(X509Certificate::CreateFromDERCertChain(ca_chain))
      << "taken as a leaf";

  crypto::EnsureNssInitialized();
  SECItem item = {siDERCertBuffer,
                  reinterpret_cast<unsigned char*>(ca_der.data()),
                  static_cast<unsigned>(ca_der.size())};
  CERTCertificate* ca = CERT_NewTempCertificate(CERT_GetDefaultCertDB(), &item,
                                                nullptr, PR_FALSE, PR_TRUE);
  ASSERT_TRUE(ca);
  PK11SlotInfo* user_slot = PK11_GetInternalKeySlot();
  ASSERT_EQ(SECSuccess, PK11_ImportCert(user_slot, ca, CK_INVALID_HANDLE,
                                        "negative-serial", PR_FALSE));
  PK11_FreeSlot(user_slot);

  pki::CertErrors errors;
  auto leaf = pki::ParsedCertificate::Create(
      ShareCertBuffer({reinterpret_cast<const uint8_t*>(leaf_der.data()),
                       leaf_der.size()}),
      {}, &errors);
  ASSERT_TRUE(leaf);
  std::string logged;
  g_logged = &logged;
  base::SetLogHook(RecordLine);
  TrustStoreNSS store;
  pki::ParsedCertificateList issuers;
  store.SyncGetIssuersOf(leaf.get(), &issuers);
  base::SetLogHook(nullptr);
  g_logged = nullptr;
  EXPECT_TRUE(issuers.empty());
  EXPECT_NE(logged.find("Error parsing issuer certificate:\n"),
            std::string::npos)
      << logged;
  EXPECT_EQ(SECSuccess, SEC_DeletePermCertificate(ca));
  CERT_DestroyCertificate(ca);
}

TEST(NssTrustStoreDeathTest, OneSlotChoiceNeedsASlot) {
  EXPECT_DEATH(TrustStoreNSS(static_cast<PK11SlotInfo*>(nullptr)),
               "needs a slot");
}

}  // namespace
}  // namespace net
