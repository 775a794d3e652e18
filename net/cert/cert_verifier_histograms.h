// Histograms the certificate verifiers record under a plain name and, for
// the maker's own hosts, two variants: one for its primary hosts reached
// over HTTP/3 and one for every maker host.

#ifndef NET_CERT_CERT_VERIFIER_HISTOGRAMS_H_
#define NET_CERT_CERT_VERIFIER_HISTOGRAMS_H_

#include <functional>
#include <string>

#include "base/time/time.h"

namespace net {

struct MakerHistogramNames {
  const char* plain;
  const char* primary_h3;
  const char* maker;
};

// Calls `record` with the plain name, then, for a maker host, with the
// HTTP/3 variant (primary hosts only) and the maker variant.
void RecordWithMakerVariants(const MakerHistogramNames& names,
                             const std::string& hostname,
                             const std::function<void(const char*)>& record);

// A verification time, 1 ms to 10 min in 100 buckets, under each name
// RecordWithMakerVariants gives.
void RecordVerifyTimeWithMakerVariants(const MakerHistogramNames& names,
                                       const std::string& hostname,
                                       base::TimeDelta elapsed);

}  // namespace net

#endif  // NET_CERT_CERT_VERIFIER_HISTOGRAMS_H_
