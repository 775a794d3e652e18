/*
 * Builds the timing options for the HTTPS query from the parameters of one feature, through two
 * small readers that supply a default for each value.
 */
#include "net/dns/https_svcb_options.h"

#include "base/feature_list_params.h"

namespace net {

// Constant initialization makes the feature usable from other static initializers, whatever order
// they run in.
constinit const base::Feature kUseDnsHttpsSvcb{
    "UseDnsHttpsSvcb", base::FEATURE_ENABLED_BY_DEFAULT};

namespace {

// The default is given in milliseconds.
base::TimeDelta ReadTime(const char* name, int64_t default_ms) {
  return base::ReadFeatureParamTimeDelta(
      kUseDnsHttpsSvcb, name, base::TimeDelta::FromMilliseconds(default_ms));
}

int32_t ReadPercent(const char* name) {
  return base::ReadFeatureParamInt(kUseDnsHttpsSvcb, name, 20);
}

}  // namespace

// Nothing is cached here: each call reads the parameters anew, and a copy made earlier keeps its
// old values.
HttpsSvcbOptions HttpsSvcbOptions::FromFeatures() {
  HttpsSvcbOptions options;
  options.insecure_extra_time_max =
      ReadTime("UseDnsHttpsSvcbInsecureExtraTimeMax", 50);
  options.insecure_extra_time_percent =
      ReadPercent("UseDnsHttpsSvcbInsecureExtraTimePercent");
  options.insecure_extra_time_min =
      ReadTime("UseDnsHttpsSvcbInsecureExtraTimeMin", 5);
  options.secure_extra_time_max =
      ReadTime("UseDnsHttpsSvcbSecureExtraTimeMax", 50);
  options.secure_extra_time_percent =
      ReadPercent("UseDnsHttpsSvcbSecureExtraTimePercent");
  options.secure_extra_time_min =
      ReadTime("UseDnsHttpsSvcbSecureExtraTimeMin", 5);
  return options;
}

}  // namespace net
