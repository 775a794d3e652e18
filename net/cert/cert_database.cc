/*
 * Gives the process one registry and passes observers to a posting list.
 */
#include "net/cert/cert_database.h"

namespace net {

CertDatabase* CertDatabase::GetInstance() {
  // Initialised once even when threads race; never deleting it keeps it usable during exit.
  static CertDatabase* const instance = new CertDatabase();
  return instance;
}

CertDatabase::CertDatabase()
    : observers_(new base::PostingObserverList<CertDatabaseObserver>()) {}

void CertDatabase::AddObserver(CertDatabaseObserver* observer) {
  observers_->AddObserver(observer);
}

void CertDatabase::RemoveObserver(CertDatabaseObserver* observer) {
  observers_->RemoveObserver(observer);
}

}  // namespace net
