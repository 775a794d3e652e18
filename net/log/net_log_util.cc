/*
 * Builds the dictionary of constants with which a reader of a log can turn its numbers back into
 * names. NetLogConstants puts the event and source types, the fixed tables and the error codes
 * under one key each, then adds the offset from the log's clock to Unix time and, in full mode,
 * the active field trials. Nothing is cached: each call builds new dictionaries and reads the
 * clocks again, so two results can differ in timeTickOffset.
 */
#include "net/log/net_log_util.h"

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/metrics/field_trial.h"
#include "base/time/time.h"
#include "net/base/net_errors.h"
#include "net/base/quic_error_codes.h"
#include "net/log/net_log_event_type.h"
#include "net/log/net_log_source_type.h"
#include "net/log/net_log_values.h"

namespace net {

namespace {

struct NamedValue {
  const char* name;
  int32_t value;
};

// Each value is a single bit, so a status can combine several: 5 is COMMON_NAME_INVALID with
// AUTHORITY_INVALID. The bits have gaps, such as 8 and 512, so a row's position says nothing about
// its value.
constexpr NamedValue kCertStatusFlags[] = {
    {"COMMON_NAME_INVALID", 1},
    {"DATE_INVALID", 2},
    {"AUTHORITY_INVALID", 4},
    {"NO_REVOCATION_MECHANISM", 16},
    {"UNABLE_TO_CHECK_REVOCATION", 32},
    {"REVOKED", 64},
    {"INVALID", 128},
    {"WEAK_SIGNATURE_ALGORITHM", 256},
    {"NON_UNIQUE_NAME", 1024},
    {"WEAK_KEY", 2048},
    {"PINNED_KEY_MISSING", 8192},
    {"NAME_CONSTRAINT_VIOLATION", 16384},
    {"VALIDITY_TOO_LONG", 32768},
    {"IS_EV", 65536},
    {"REV_CHECKING_ENABLED", 131072},
    {"SHA1_SIGNATURE_PRESENT", 524288},
    {"KNOWN_INTERCEPTION_DETECTED", 2097152},
    {"IS_QWAC", 4194304},
    {"CERTIFICATE_TRANSPARENCY_REQUIRED", 16777216},
    {"KNOWN_INTERCEPTION_BLOCKED", 67108864},
    {"SELF_SIGNED_LOCAL_NETWORK", 268435456},
};

constexpr NamedValue kCertVerifierFlags[] = {
    {"VERIFY_DISABLE_NETWORK_FETCHES", 1},
    {"VERIFY_SXG_CT_REQUIREMENTS", 2},
};

// Not interchangeable with kCertVerifierFlags, though two names recur:
// VERIFY_DISABLE_NETWORK_FETCHES is 4 here and 1 there, VERIFY_SXG_CT_REQUIREMENTS 8 here and 2
// there.
constexpr NamedValue kCertVerifyFlags[] = {
    {"VERIFY_REV_CHECKING_ENABLED", 1},
    {"VERIFY_REV_CHECKING_REQUIRED_LOCAL_ANCHORS", 2},
    {"VERIFY_DISABLE_NETWORK_FETCHES", 4},
    {"VERIFY_SXG_CT_REQUIREMENTS", 8},
};

// NORMAL is the absence of flags, not a bit. The other rows are successive powers of two, so 18
// splits into BYPASS_CACHE (2) and DISABLE_CACHE (16).
constexpr NamedValue kLoadFlags[] = {
    {"NORMAL", 0},
    {"VALIDATE_CACHE", 1},
    {"BYPASS_CACHE", 2},
    {"SKIP_CACHE_VALIDATION", 4},
    {"ONLY_FROM_CACHE", 8},
    {"DISABLE_CACHE", 16},
    {"DISABLE_CERT_NETWORK_FETCHES", 32},
    {"DO_NOT_SAVE_COOKIES", 64},
    {"BYPASS_PROXY", 128},
    {"MAIN_FRAME_DEPRECATED", 256},
    {"PREFETCH", 512},
    {"IGNORE_LIMITS", 1024},
    {"DO_NOT_USE_EMBEDDED_IDENTITY", 2048},
    {"DISABLE_CONNECTION_MIGRATION_TO_CELLULAR", 4096},
    {"SUPPORT_ASYNC_REVALIDATION", 8192},
    {"RESTRICTED_PREFETCH_FOR_MAIN_FRAME", 16384},
    {"CAN_USE_RESTRICTED_PREFETCH_FOR_MAIN_FRAME", 32768},
    {"CAN_USE_SHARED_DICTIONARY", 65536},
    {"DISABLE_SHARED_DICTIONARY_AFTER_CROSS_ORIGIN_REDIRECT", 131072},
    {"SHOULD_BYPASS_HSTS", 262144},
    {"IS_MAIN_FRAME_ORIGIN_RECENTLY_ACCESSED", 524288},
};

// Plain numbers rather than bits: a value names exactly one row and must not be split.
constexpr NamedValue kLoadStates[] = {
    {"IDLE", 0},
    {"WAITING_FOR_STALLED_SOCKET_POOL", 1},
    {"WAITING_FOR_AVAILABLE_SOCKET", 2},
    {"WAITING_FOR_DELEGATE", 3},
    {"WAITING_FOR_CACHE", 4},
    {"OBSOLETE_WAITING_FOR_APPCACHE", 5},
    {"DOWNLOADING_PAC_FILE", 6},
    {"RESOLVING_PROXY_FOR_URL", 7},
    {"RESOLVING_HOST_IN_PAC_FILE", 8},
    {"ESTABLISHING_PROXY_TUNNEL", 9},
    {"RESOLVING_HOST", 10},
    {"CONNECTING", 11},
    {"SSL_HANDSHAKE", 12},
    {"SENDING_REQUEST", 13},
    {"WAITING_FOR_RESPONSE", 14},
    {"READING_RESPONSE", 15},
};

// Takes its numbers from the enum and so follows it, whereas the tables with literal numbers must
// be kept in step by hand.
constexpr NamedValue kEventPhases[] = {
    {"PHASE_NONE", static_cast<int32_t>(NetLogEventPhase::NONE)},
    {"PHASE_BEGIN", static_cast<int32_t>(NetLogEventPhase::BEGIN)},
    {"PHASE_END", static_cast<int32_t>(NetLogEventPhase::END)},
};

constexpr NamedValue kAddressFamilies[] = {
    {"ADDRESS_FAMILY_UNSPECIFIED", 0},
    {"ADDRESS_FAMILY_IPV4", 1},
    {"ADDRESS_FAMILY_IPV6", 2},
};

// Type 6 is unassigned.
constexpr NamedValue kDnsQueryTypes[] = {
    {"UNSPECIFIED", 0}, {"A", 1},   {"AAAA", 2},  {"TXT", 3},
    {"PTR", 4},         {"SRV", 5}, {"HTTPS", 7},
};

constexpr NamedValue kSecureDnsModes[] = {
    {"Off", 0},
    {"Automatic", 1},
    {"Secure", 2},
};

// Every non-zero result code, in list order.
constexpr int kNetErrorCodes[] = {
#define NET_ERROR(name, code) code,
#include "net/base/net_error_list.h"
#undef NET_ERROR
};

// Taking the array by reference lets N be deduced, so the loop covers the whole table and no
// length is passed. Names must be unique within a table, since they become the keys.
template <size_t N>
base::DictValue NamedValuesDict(const NamedValue (&table)[N]) {
  base::DictValue dict;
  for (const NamedValue& entry : table)
    base::DictSetInt(dict, entry.name, entry.value);
  return dict;
}

base::DictValue NetErrorsDict() {
  base::DictValue dict;
  // Zero is not among kNetErrorCodes, so OK is added separately. It also takes its name from a
  // different function than the codes in the loop.
  base::DictSetInt(dict, NetErrorToName(OK), OK);
  for (int code : kNetErrorCodes)
    base::DictSetInt(dict, NetErrorToShortName(code), code);
  return dict;
}

// The QUIC layer's codes under their names.
base::DictValue QuicCodesDict(std::span<const QuicErrorCodeName> codes) {
  base::DictValue dict;
  for (const QuicErrorCodeName& entry : codes)
    base::DictSetInt(dict, entry.name, entry.code);
  return dict;
}

// Milliseconds to add to an entry's "time" to get Unix time.
base::Value TimeTickOffset() {
  const base::TimeDelta since_unix_epoch =
      base::WallClockNow() - base::WallTime::UnixEpoch();
  // If the wall clock stands at 1700000000000 ms of Unix time while the monotonic clock reads
  // 5000000 ms, the offset is 1699995000000, and adding it to an entry time of "5000000" gives the
  // Unix time back.
  const base::TimeDelta offset =
      since_unix_epoch - base::MonotonicNow().SinceOrigin();
  // Far larger than an int32_t can hold, unlike the numbers in the tables above.
  return NetLogNumberValue(offset.InMilliseconds());
}

// The (trial, group) pairs of the active field trials, in the trial list's
// order; none without a trial list.
std::vector<std::pair<std::string, std::string>> ActiveFieldTrialGroups() {
  std::vector<std::pair<std::string, std::string>> groups;
  for (const base::FieldTrial::State& state :
       base::FieldTrialList::GetActiveGroups()) {
    groups.emplace_back(state.trial_name, state.group_name);
  }
  return groups;
}

}  // namespace

// Joins each pair with a colon: trial "Foo" in group "Bar" becomes "Foo:Bar". Without active
// trials the list is empty.
base::ListValue ActiveFieldTrialGroupsList() {
  base::ListValue list;
  for (const auto& [trial, group] : ActiveFieldTrialGroups())
    list.AppendString(trial + ":" + group);
  return list;
}

base::DictValue NetLogConstants(NetLogConstantsMode mode) {
  base::DictValue constants;
  base::DictSetInt(constants, "logFormatVersion", 1);
  base::DictSetDict(constants, "logEventTypes", NetLogEventTypesValue());
  base::DictSetDict(constants, "logSourceType", NetLogSourceTypesValue());
  base::DictSetDict(constants, "logEventPhase", NamedValuesDict(kEventPhases));
  base::DictSetDict(constants, "certStatusFlag",
                    NamedValuesDict(kCertStatusFlags));
  base::DictSetDict(constants, "certVerifierFlags",
                    NamedValuesDict(kCertVerifierFlags));
  base::DictSetDict(constants, "certVerifyFlags",
                    NamedValuesDict(kCertVerifyFlags));
  base::DictSetDict(constants, "loadFlag", NamedValuesDict(kLoadFlags));
  base::DictSetDict(constants, "loadState", NamedValuesDict(kLoadStates));
  base::DictSetDict(constants, "netError", NetErrorsDict());
  base::DictSetDict(constants, "quicError",
                    QuicCodesDict(QuicErrorCodeNames()));
  base::DictSetDict(constants, "quicRstStreamError",
                    QuicCodesDict(QuicRstStreamErrorCodeNames()));
  base::DictSetDict(constants, "addressFamily",
                    NamedValuesDict(kAddressFamilies));
  base::DictSetDict(constants, "dnsQueryType", NamedValuesDict(kDnsQueryTypes));
  base::DictSetDict(constants, "secureDnsMode",
                    NamedValuesDict(kSecureDnsModes));
  base::DictSet(constants, "timeTickOffset", TimeTickOffset());
  // The key is present but holds nothing at this point, so a lookup finds an empty dictionary.
  base::DictSetDict(constants, "clientInfo", base::DictValue());
  // In any other mode the key is missing altogether, which differs from the empty list that full
  // mode writes when no trial is active.
  if (mode == NetLogConstantsMode::kFull)
    base::DictSetList(constants, "activeFieldTrialGroups",
                      ActiveFieldTrialGroupsList());
  return constants;
}

}  // namespace net
