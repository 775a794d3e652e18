/*
 * Brings NSS up once per process and wraps a few of its calls. EnsureNssInitialized runs StartNss
 * under a once flag: NSPR first, then the user's database in the directory GetPkiDirectory picks,
 * or no database if that fails, then the password setup, the root module and the MD5 policy. If
 * NSS cannot start even without a database the process ends, whereas a root module that does not
 * load is only logged. The module helpers do not start NSS themselves, so their callers need
 * EnsureNssInitialized first.
 */
#include "net/cert/nss_util.h"

#include <nss.h>
#include <pk11pub.h>
#include <prerror.h>
#include <prinit.h>
#include <secmod.h>
#include <secmodt.h>
#include <secoidt.h>

#include <filesystem>
#include <mutex>

#include "base/check.h"
#include "base/environment.h"
#include "base/files/file_util.h"
#include "base/logging.h"
#include "base/path_service.h"
#include "base/base_paths.h"
#include "base/threading/thread_restrictions.h"

namespace crypto {
namespace {

// NSS asks for a password only with an argument; no call here passes one.
char* PasswordCallback(PK11SlotInfo*, PRBool, void* argument) {
  (void)argument;
  return nullptr;
}

// False is not fatal: StartNss then goes on without a database. Each failure is logged here, where
// its cause is still known.
bool OpenPersistentDatabase() {
  base::FilePath directory = GetPkiDirectory();
  if (directory.empty()) {
    LOG(ERROR) << "Failed to get PKI directory.";
    return false;
  }
  std::error_code error;
  std::filesystem::create_directories(directory.value(), error);
  // This overload reports through `error` instead of throwing. An error is let pass if the
  // directory is there all the same, since that is all the next step needs.
  if (error && !base::DirectoryExists(directory)) {
    LOG(ERROR) << "Failed to create " << directory.value() << " directory.";
    return false;
  }
  // The prefix selects NSS's SQLite format: "/home/u/.pki/nssdb" becomes "sql:/home/u/.pki/nssdb".
  const std::string configuration = "sql:" + directory.value();
  if (NSS_InitReadWrite(configuration.c_str()) != SECSuccess) {
    LOG(ERROR) << "Error initializing NSS with a persistent database ("
               << configuration << "): " << NssErrorText();
    return false;
  }
  return true;
}

// NSS's start-up opens and may create its database on the calling thread.
// The allowing scope is made here so that traces name it after the
// start-up ("ScopedAllowBlockingForNSS" is its location).
class ScopedAllowBlockingForNSS {
 public:
  ScopedAllowBlockingForNSS() : allow_blocking_(FROM_HERE) {}

 private:
  base::ScopedAllowBlocking allow_blocking_;
};

void StartNss() {
  // Declared first so that it lasts to the end of the function; loading the root module below also
  // reads from disk.
  ScopedAllowBlockingForNSS allow_blocking;
  EnsureNsprInitialized();
  CHECK(NSS_VersionCheck("3.35"))
      << "NSS_VersionCheck(\"3.35\") failed. NSS >= 3.35 is required. Please "
         "upgrade to the latest NSS, and if you still get this error, "
         "contact your distribution maintainer.";
  if (!OpenPersistentDatabase()) {
    VLOG(1) << "Initializing NSS without a persistent database.";
    if (NSS_NoDB_Init(nullptr) != SECSuccess) {
      // Both codes are read before anything is logged, so that no call made while logging can
      // replace them.
      const PRErrorCode nss_error = PR_GetError();
      const PRInt32 os_error = PR_GetOSError();
      LOG(ERROR) << "Error initializing NSS without a persistent database: "
                 << NssErrorText();
      LOG(FATAL) << "nss_error=" << nss_error << ", os_error=" << os_error;
    }
  }
  PK11_SetPasswordFunc(PasswordCallback);
  if (PK11SlotInfo* slot = PK11_GetInternalKeySlot()) {
    // A new database has no password set yet. Initialising it without one lets keys be used later
    // with no login.
    if (PK11_NeedUserInit(slot)) PK11_InitPin(slot, nullptr, nullptr);
    PK11_FreeSlot(slot);
  }
  LoadNssModule("Root Certs", "libnssckbi.so", "");
  // MD5 may not sign certificates.
  NSS_SetAlgorithmPolicy(SEC_OID_MD5, 0, NSS_USE_ALG_IN_CERT_SIGNATURE);
  // The second argument holds bits to set, here none, and the third bits to clear, so other uses
  // of MD5 keep their policy.
  NSS_SetAlgorithmPolicy(SEC_OID_PKCS1_MD5_WITH_RSA_ENCRYPTION, 0,
                         NSS_USE_ALG_IN_CERT_SIGNATURE);
}

}  // namespace

void EnsureNsprInitialized() {
  static std::once_flag once;
  std::call_once(once, [] { PR_Init(PR_USER_THREAD, PR_PRIORITY_NORMAL, 0); });
}

// Nothing that StartNss calls may call this function: entering the same once flag again from
// inside it can deadlock.
void EnsureNssInitialized() {
  static std::once_flag once;
  std::call_once(once, StartNss);
}

// An empty string counts as unset. With home "/home/u" and XDG "/data", an existing
// /home/u/.pki/nssdb wins; otherwise the result is /data/pki/nssdb, or
// /home/u/.local/share/pki/nssdb without XDG. Only the first is tested for existence;
// OpenPersistentDatabase creates the others when needed.
base::FilePath PkiDirectoryFor(const std::optional<std::string>& home,
                               const std::optional<std::string>& xdg_data_home) {
  if (home && !home->empty()) {
    const base::FilePath candidate = base::FilePath(*home).Append(".pki/nssdb");
    if (base::DirectoryExists(candidate)) return candidate;
  }
  if (xdg_data_home && !xdg_data_home->empty())
    return base::FilePath(*xdg_data_home).Append("pki/nssdb");
  if (home && !home->empty())
    return base::FilePath(*home).Append(".local/share").Append("pki/nssdb");
  return base::FilePath();
}

base::FilePath GetPkiDirectory() {
  std::optional<std::string> home;
  base::FilePath home_path;
  if (base::PathServiceGet(base::PATH_HOME_DIR, &home_path))
    home = home_path.value();
  return PkiDirectoryFor(home, base::Environment::Create()->Get("XDG_DATA_HOME"));
}

SECMODModule* LoadNssModule(const std::string& name, const std::string& library,
                            const std::string& parameters) {
  // Gives for example: name="Root Certs" library="libnssckbi.so", then the parameters. Nothing is
  // escaped, so name and library must not contain a double quote.
  std::string module_spec =
      "name=\"" + name + "\" library=\"" + library + "\" " + parameters;
  SECMODModule* module =
      SECMOD_LoadUserModule(module_spec.data(), nullptr, PR_FALSE);
  if (!module) {
    LOG(ERROR) << "Error loading " << name << " module into NSS: "
               << NssErrorText();
    return nullptr;
  }
  // NSS can return a module object whose library did not load. Its error text is read before the
  // reference is given up, as the release could change the current error.
  if (!module->loaded) {
    LOG(ERROR) << "After loading " << name << ", loaded==false: "
               << NssErrorText();
    SECMOD_DestroyModule(module);
    return nullptr;
  }
  return module;
}

std::string NssErrorText() {
  const PRInt32 length = PR_GetErrorTextLength();
  if (length <= 0) return "NSS error code: " + std::to_string(PR_GetError());
  // The extra byte is for the terminator NSPR writes: a text of 5 characters needs 6 bytes, and
  // the resize below cuts it back to 5.
  std::string text(static_cast<size_t>(length) + 1, '\0');
  const PRInt32 copied = PR_GetErrorText(text.data());
  text.resize(static_cast<size_t>(copied > 0 ? copied : 0));
  return text;
}

// The lock is fetched once and kept, so the destructor releases the very lock that was taken here.
AutoNssModuleListReadLock::AutoNssModuleListReadLock()
    : lock_(SECMOD_GetDefaultModuleListLock()) {
  SECMOD_GetReadLock(static_cast<SECMODListLock*>(lock_));
}

AutoNssModuleListReadLock::~AutoNssModuleListReadLock() {
  SECMOD_ReleaseReadLock(static_cast<SECMODListLock*>(lock_));
}

}  // namespace crypto
