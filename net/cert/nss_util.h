// Start-up of the system certificate database library, once per process:
// the user's database (or none), the internal key slot, the system
// root-certificate module, and no MD5 in certificate signatures. NSS is
// never shut down.

#ifndef NET_CERT_NSS_UTIL_H_
#define NET_CERT_NSS_UTIL_H_

#include <optional>
#include <string>

#include "base/files/file_path.h"

typedef struct SECMODModuleStr SECMODModule;

namespace crypto {

// Starts NSPR and NSS on the first call; later calls return at once.
// Concurrent first callers wait for the one that runs it.
void EnsureNssInitialized();
void EnsureNsprInitialized();

// "~/.pki/nssdb" when it exists, else "pki/nssdb" under the XDG data
// directory. Empty when neither the home nor the XDG directory is known.
base::FilePath GetPkiDirectory();
// The same, from given values (for tests; the path service caches home).
base::FilePath PkiDirectoryFor(const std::optional<std::string>& home,
                               const std::optional<std::string>& xdg_data_home);

// A user module by name and library; null (and logged) when it does not
// load.
SECMODModule* LoadNssModule(const std::string& name, const std::string& library,
                            const std::string& parameters);

// NSPR's text for its current error, else "NSS error code: N".
std::string NssErrorText();

// Holds NSS's module-list lock for reading for its lifetime.
class AutoNssModuleListReadLock {
 public:
  AutoNssModuleListReadLock();
  AutoNssModuleListReadLock(const AutoNssModuleListReadLock&) = delete;
  AutoNssModuleListReadLock& operator=(const AutoNssModuleListReadLock&) =
      delete;
  ~AutoNssModuleListReadLock();

 private:
  void* lock_;
};

}  // namespace crypto

#endif  // NET_CERT_NSS_UTIL_H_
