/*
 * Two header blocks are folded into maps from name to values, compared, and the outcome is put in
 * a histogram. If they differ and reporting is on, the same two maps are walked again to produce
 * the reports, which go to a callback or to crash keys followed by a dump. The parameters come
 * from the caller or from a process-wide set. The fallback body writer stands apart from this and
 * shares no state with the comparison.
 */
#include "services/network/public/cpp/synthetic_response.h"

#include <algorithm>
#include <unordered_map>

#include "base/debug/crash_logging.h"
#include "base/debug/dump_without_crashing.h"
#include "base/feature_list.h"
#include "base/feature_list_params.h"
#include "base/metrics/histogram_functions.h"
#include "base/source_location.h"
#include "base/strings/string_split.h"
#include "base/strings/string_util.h"

namespace network {

namespace {

// Read here for its parameters alone; IsHeaderConsistent compares and records whatever the
// feature's state.
constinit const base::Feature kServiceWorkerSyntheticResponseHeaderCheck{
    "ServiceWorkerSyntheticResponseHeaderCheck",
    base::FEATURE_DISABLED_BY_DEFAULT};

// Used when the feature supplies no "ignored_headers". A header such as Date changes from one
// response to the next, so comparing it would make nearly every pair differ.
constexpr char kDefaultIgnoredHeaders[] =
    "date,alt-svc,p3p,strict-transport-security";

// These names serve both as crash key names and as the keys a report callback receives, and
// KeyHandle looks handles up by them.
constexpr char kWrongHeaderKey[] = "SyntheticResponse-WrongHeader";
constexpr char kIncomingValueKey[] = "SyntheticResponse-IncomingValue";
constexpr char kStoredValueKey[] = "SyntheticResponse-StoredValue";
constexpr char kNoHeaderKey[] = "SyntheticResponse-NoHeader";
constexpr char kNotExpectedHeaderKey[] = "SyntheticResponse-NotExpectedHeader";
constexpr char kNotExpectedValueKey[] = "SyntheticResponse-NotExpectedValue";

using HeaderMultimap = std::unordered_map<std::string, std::vector<std::string>>;

HeaderMultimap BuildHeaderMultimap(const net::HttpResponseHeaders& headers,
                                   const std::vector<std::string>& ignored) {
  HeaderMultimap map;
  // NextLine keeps its cursor here, so it must start at zero and be left alone between calls.
  size_t position = 0;
  std::string_view name, value;
  while (headers.NextLine(&position, &name, &value)) {
    // Equal length plus a case-insensitive prefix amounts to case-insensitive equality. Without
    // the length test, ignoring "date" would also drop a header named "date-extra".
    const bool skip = std::any_of(
        ignored.begin(), ignored.end(), [&](const std::string& ignored_name) {
          return ignored_name.size() == name.size() &&
                 base::HasPrefix(name, ignored_name,
                                 base::CaseSensitivity::kInsensitiveAscii);
        });
    if (skip) continue;
    map[base::LowercaseAscii(name)].emplace_back(value);
  }
  // std::unique removes adjacent duplicates, so the sort must come first: {"2", "1", "2"} becomes
  // {"1", "2"}. With both sides in this form, a plain == ignores line order and repeats.
  for (auto& [header, values] : map) {
    if (values.size() < 2) continue;
    std::sort(values.begin(), values.end());
    values.erase(std::unique(values.begin(), values.end()), values.end());
  }
  return map;
}

// Values of these headers are credentials; a report names the header only.
bool IsSecretHeader(std::string_view lower_name) {
  // The match is exact, so the name must already be lower-case; the map keys passed in are.
  return lower_name == "cookie" || lower_name == "set-cookie" ||
         lower_name == "set-cookie2" || lower_name == "authorization" ||
         lower_name == "proxy-authorization";
}

std::string JoinValues(const std::vector<std::string>& values) {
  return base::JoinWithSeparator(std::span<const std::string>(values), ",");
}

base::CrashKeyHandle* KeyHandle(std::string_view name) {
  // The first call creates the whole set of handles, whichever name it asks for, and later calls
  // reuse them.
  static base::CrashKeyHandle* const wrong =
      base::CrashKey::Create(kWrongHeaderKey, base::CrashKey::kSmall);
  static base::CrashKeyHandle* const incoming =
      base::CrashKey::Create(kIncomingValueKey, base::CrashKey::kLarge);
  static base::CrashKeyHandle* const stored =
      base::CrashKey::Create(kStoredValueKey, base::CrashKey::kLarge);
  static base::CrashKeyHandle* const no_header =
      base::CrashKey::Create(kNoHeaderKey, base::CrashKey::kSmall);
  static base::CrashKeyHandle* const not_expected =
      base::CrashKey::Create(kNotExpectedHeaderKey, base::CrashKey::kSmall);
  static base::CrashKeyHandle* const not_expected_value =
      base::CrashKey::Create(kNotExpectedValueKey, base::CrashKey::kLarge);
  if (name == kWrongHeaderKey) return wrong;
  if (name == kIncomingValueKey) return incoming;
  if (name == kStoredValueKey) return stored;
  if (name == kNoHeaderKey) return no_header;
  if (name == kNotExpectedHeaderKey) return not_expected;
  // A name that matches none of the tests above lands here, so a new key needs its own handle and
  // test or it would overwrite this one.
  return not_expected_value;
}

// Sets the keys for the duration of one diagnostic report.
void Report(const SyntheticResponseCheckParams& params,
            const SyntheticResponseReportKeys& keys) {
  // A callback replaces the crash path entirely: no key is set and no dump is taken.
  if (params.report) {
    params.report.Run(keys);
    return;
  }
  // The scoped setters must outlive the loop, since a key is cleared when its setter is destroyed.
  // Holding them here keeps the keys set while the dump below is taken.
  std::vector<std::unique_ptr<base::CrashKey::ScopedSet>> set;
  for (const auto& [name, value] : keys) {
    set.push_back(
        std::make_unique<base::CrashKey::ScopedSet>(KeyHandle(name), value));
  }
  base::DumpWithoutCrashing(FROM_HERE, base::TimeDelta());
}

void ReportDifferences(const SyntheticResponseCheckParams& params,
                       const HeaderMultimap& incoming_map,
                       const HeaderMultimap& stored_map) {
  // This pass finds headers that are missing or changed; the second finds those the stored side
  // lacks. A name that differs therefore gives exactly one report.
  for (const auto& [name, stored_values] : stored_map) {
    const auto incoming = incoming_map.find(name);
    if (incoming == incoming_map.end()) {
      Report(params, {{kNoHeaderKey, name}});
      continue;
    }
    if (incoming->second == stored_values) continue;
    SyntheticResponseReportKeys keys = {{kWrongHeaderKey, name}};
    // For a credential header the report carries the name without the values. The second pass
    // needs the same test for its own value key.
    if (!IsSecretHeader(name)) {
      keys.emplace_back(kIncomingValueKey, JoinValues(incoming->second));
      keys.emplace_back(kStoredValueKey, JoinValues(stored_values));
    }
    Report(params, keys);
  }
  for (const auto& [name, values] : incoming_map) {
    if (stored_map.contains(name)) continue;
    SyntheticResponseReportKeys keys = {{kNotExpectedHeaderKey, name}};
    if (!IsSecretHeader(name)) {
      keys.emplace_back(kNotExpectedValueKey, JoinValues(values));
    }
    Report(params, keys);
  }
}

}  // namespace

std::vector<std::string> ParseIgnoredHeaderNames(std::string_view text) {
  return base::SplitText(text, ",", base::WhitespaceHandling::kTrimWhitespace,
                         base::SplitResultMode::kDropEmpty);
}

const SyntheticResponseCheckParams& SyntheticResponseCheckParamsForProcess() {
  // The object is never deleted, so references handed out stay valid until the process ends, even
  // during static destruction.
  static const SyntheticResponseCheckParams* const params = [] {
    auto* read = new SyntheticResponseCheckParams;
    read->ignored_headers = ParseIgnoredHeaderNames(base::ReadFeatureParamString(
        kServiceWorkerSyntheticResponseHeaderCheck, "ignored_headers",
        kDefaultIgnoredHeaders));
    read->report_inconsistent_header = base::ReadFeatureParamBool(
        kServiceWorkerSyntheticResponseHeaderCheck,
        "report_inconsistent_header", false);
    return read;
  }();
  return *params;
}

const std::vector<std::string>& IgnoredHeaderNames() {
  return SyntheticResponseCheckParamsForProcess().ignored_headers;
}

bool IsHeaderConsistent(const net::HttpResponseHeaders& incoming,
                        const net::HttpResponseHeaders& stored) {
  return IsHeaderConsistent(incoming, stored,
                            SyntheticResponseCheckParamsForProcess());
}

bool IsHeaderConsistent(const net::HttpResponseHeaders& incoming,
                        const net::HttpResponseHeaders& stored,
                        const SyntheticResponseCheckParams& params) {
  const HeaderMultimap incoming_map =
      BuildHeaderMultimap(incoming, params.ignored_headers);
  const HeaderMultimap stored_map =
      BuildHeaderMultimap(stored, params.ignored_headers);
  // Equality of unordered maps does not depend on iteration order. Names must match on both sides,
  // and so must each name's value list.
  const bool consistent = incoming_map == stored_map;
  // Recorded for both outcomes and whether or not reporting is on.
  base::RecordHistogramBoolean("Network.SyntheticResponse.IsHeaderConsistent",
                               consistent);
  if (!consistent && params.report_inconsistent_header) {
    ReportDifferences(params, incoming_map, stored_map);
  }
  return consistent;
}

SyntheticFallbackWriteResult WriteSyntheticFallbackBody(LumoHandle producer) {
  // Size 8, flags 1: all or nothing.
  const uint32_t options[2] = {8, 1};
  // Carries the length in and the number of bytes written out.
  uint32_t size = static_cast<uint32_t>(kSyntheticFallbackBody.size());
  const LumoResult result = lumo::SystemThunks::WriteData(
      producer, kSyntheticFallbackBody.data(), &size, options);
  const int32_t code = static_cast<int32_t>(result);
  // The histogram's limit of 18 is exclusive, so a code of 18 or more is counted in bucket 2; code
  // 5 stays in bucket 5.
  base::RecordHistogramExactLinear(
      "ServiceWorker.SyntheticResponse.WriteFallbackBodyResult",
      code >= 18 ? 2 : code, 18);
  // size held the full length before the call, so on failure zero is returned in its place.
  return {result, result == LUMO_RESULT_OK ? size : 0};
}

}  // namespace network
