// CertDatabase: the process-wide place where code that watches the trust
// store and the client certificate store registers. Each observer is called
// on the sequence it registered from.

#ifndef NET_CERT_CERT_DATABASE_H_
#define NET_CERT_CERT_DATABASE_H_

#include "base/posting_observer_list.h"
#include "base/task/task_runner.h"

namespace net {

class CertDatabaseObserver {
 public:
  virtual ~CertDatabaseObserver() = default;
  virtual void OnTrustStoreChanged() {}
  virtual void OnClientCertStoreChanged() {}
};

class CertDatabase {
 public:
  // Created on first use, never destroyed.
  static CertDatabase* GetInstance();

  CertDatabase(const CertDatabase&) = delete;
  CertDatabase& operator=(const CertDatabase&) = delete;

  // On a sequence with a current runner. Observers remove themselves
  // before they are destroyed.
  void AddObserver(CertDatabaseObserver* observer);
  void RemoveObserver(CertDatabaseObserver* observer);

 private:
  CertDatabase();
  ~CertDatabase() = delete;

  base::TaskRunnerRef<base::PostingObserverList<CertDatabaseObserver>>
      observers_;
};

}  // namespace net

#endif  // NET_CERT_CERT_DATABASE_H_
