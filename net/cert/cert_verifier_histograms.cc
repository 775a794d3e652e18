/*
 * Fans one measurement out to one, two or three histogram names chosen by host; the timing
 * function supplies only the recording step.
 */
#include "net/cert/cert_verifier_histograms.h"

#include "base/metrics/histogram_functions.h"
#include "net/base/url_util.h"

namespace net {

void RecordWithMakerVariants(const MakerHistogramNames& names,
                             const std::string& hostname,
                             const std::function<void(const char*)>& record) {
  record(names.plain);
  if (!IsMakerHost(hostname)) return;
  // A primary host is recorded under three names, another maker host under two. The variants are
  // subsets of the plain histogram, so their counts must not be added to it.
  if (IsMakerPrimaryHost(hostname)) record(names.primary_h3);
  record(names.maker);
}

void RecordVerifyTimeWithMakerVariants(const MakerHistogramNames& names,
                                       const std::string& hostname,
                                       base::TimeDelta elapsed) {
  RecordWithMakerVariants(names, hostname, [&](const char* histogram) {
    base::RecordHistogramCustomTimes(histogram, elapsed,
                                     base::TimeDelta::FromMilliseconds(1),
                                     base::TimeDelta::FromMinutes(10), 100);
  });
}

}  // namespace net
