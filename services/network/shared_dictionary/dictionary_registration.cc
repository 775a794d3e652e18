/*
 * Turns a "use-as-dictionary" header and the facts of its load into either a dictionary writer or
 * an error code. CreateDictionaryWriterForResponse fills in the request's permission and mode,
 * MaybeCreateDictionaryWriter adds the feature state, and MaybeCreateDictionaryWriterWith does the
 * checks, with ParseDictionaryHeader in the middle. The order of the checks matters to callers,
 * because the first failure is the code they get. A response from the cache leaves the path early
 * and is settled by the storage.
 */
#include "services/network/shared_dictionary/dictionary_registration.h"

#include <limits>
#include <utility>

#include "net/http/structured_headers.h"
#include "services/network/loader/fetch_metadata.h"

namespace network {

constinit const base::Feature kCompressionDictionaryTTL{
    "CompressionDictionaryTTL", base::FEATURE_DISABLED_BY_DEFAULT};

namespace {

constexpr int32_t kNoCorsMode = 1;
constexpr int32_t kBasicTainting = 0;
// The upper end of DestinationFromName's scan: a destination with a higher number is not
// recognised until this is raised.
constexpr int32_t kLastDestination = 28;

// The single item of a member, or null when the member is an inner list.
const net::StructuredItem* SingleItem(const net::StructuredMember& member) {
  // An inner list of one item is still refused, so id=("x") does not pass for id="x".
  if (member.is_inner_list || member.items.size() != 1)
    return nullptr;
  return &member.items[0].item;
}

}  // namespace

std::optional<int32_t> DestinationFromName(std::string_view name) {
  if (name.empty())
    return 0;
  // The scan starts at 1, so the name of destination 0 is not matched and only the empty string
  // gives 0. The comparison is exact: "document" gives 3, "Document" nothing.
  for (int32_t destination = 1; destination <= kLastDestination;
       ++destination) {
    if (FetchDestinationName(destination) == name)
      return destination;
  }
  return std::nullopt;
}

std::variant<DictionaryHeaderInfo, DictionaryRegistrationError>
ParseDictionaryHeader(std::string_view value, bool ttl_enabled) {
  using Error = DictionaryRegistrationError;
  using Type = net::StructuredItem::Type;
  std::optional<net::StructuredDictionary> dictionary =
      net::ParseStructuredDictionary(value);
  if (!dictionary)
    return Error::kNotADictionary;

  DictionaryHeaderInfo info;
  // Tracked apart from info.match, because a header with match="" has the member and yet leaves
  // the text empty.
  bool has_match = false;
  // Names not handled below are skipped, and so is "ttl" when it is not enabled, whatever its
  // value.
  for (const auto& [name, member] : *dictionary) {
    const net::StructuredItem* item = SingleItem(member);
    if (name == "match") {
      if (item == nullptr || item->type != Type::kString)
        return Error::kMatchNotString;
      info.match = item->text;
      has_match = true;
    } else if (name == "match-dest") {
      if (!member.is_inner_list)
        return Error::kMatchDestNotList;
      for (const net::ParameterizedItem& entry : member.items) {
        if (entry.item.type != Type::kString)
          return Error::kMatchDestItemNotString;
        // Unknown names are dropped without an error, so a list of nothing else leaves the set
        // empty, just as if "match-dest" were absent.
        if (std::optional<int32_t> destination =
                DestinationFromName(entry.item.text)) {
          info.match_destinations.insert(*destination);
        }
      }
    } else if (name == "type") {
      if (item == nullptr || item->type != Type::kToken)
        return Error::kTypeNotToken;
      info.type = item->text;
    } else if (name == "id") {
      if (item == nullptr || item->type != Type::kString)
        return Error::kIdNotString;
      if (item->text.size() > kMaxDictionaryIdLength)
        return Error::kIdTooLong;
      info.id = item->text;
    } else if (name == "ttl" && ttl_enabled) {
      if (item == nullptr || item->type != Type::kInteger)
        return Error::kTtlNotInteger;
      if (item->integer <= 0)
        return Error::kNonPositiveTtl;
      // The bound is 9223372036854 seconds; one second more already becomes TimeDelta::Max().
      constexpr int64_t kMaxSeconds =
          std::numeric_limits<int64_t>::max() / 1000000;
      // Up to the bound the seconds fit in microseconds; past it, for ever.
      info.expiration = item->integer > kMaxSeconds
                            ? base::TimeDelta::Max()
                            : base::TimeDelta::FromSeconds(item->integer);
    }
  }
  if (!has_match)
    return Error::kNoMatch;
  return info;
}

DictionaryWriterOrError MaybeCreateDictionaryWriter(
    DictionaryRegistrationRequest request, base::WallClockSource* clock) {
  return MaybeCreateDictionaryWriterWith(
      std::move(request), base::IsFeatureEnabled(kCompressionDictionaryTTL),
      clock);
}

DictionaryWriterOrError MaybeCreateDictionaryWriterWith(
    DictionaryRegistrationRequest request, bool ttl_enabled,
    base::WallClockSource* clock) {
  using Error = DictionaryRegistrationError;
  if (request.request_mode == kNoCorsMode &&
      request.response_tainting != kBasicTainting) {
    return {nullptr, Error::kNoCorsNotBasic};
  }
  if (!request.writing_enabled)
    return {nullptr, Error::kWritingDisabled};
  if (!request.storage)
    return {nullptr, Error::kNoStorage};

  auto parsed = ParseDictionaryHeader(request.header_value, ttl_enabled);
  if (auto* error = std::get_if<Error>(&parsed))
    return {nullptr, *error};
  DictionaryHeaderInfo info = std::move(std::get<DictionaryHeaderInfo>(parsed));

  base::TimeDelta expiration;
  // A ttl replaces the lifetime from the response headers altogether. With neither a ttl nor
  // headers the expiration stays zero and is refused below.
  if (info.expiration) {
    expiration = *info.expiration;
  } else if (request.response_headers != nullptr) {
    const net::FreshnessLifetimes lifetimes =
        request.response_headers->FreshnessWindows(request.response_time);
    // The lifetime left when the response arrived, since response_time is also passed as the
    // current time: max-age=100, stale-while-revalidate=50 and Age: 10 leave 140 seconds.
    expiration = lifetimes.freshness + lifetimes.staleness -
                 request.response_headers->CurrentAge(request.request_time,
                                                      request.response_time,
                                                      request.response_time);
  }
  if (expiration <= base::TimeDelta())
    return {nullptr, Error::kExpired};
  // Checked after the expiration, so a response that is both expired and of another type reports
  // kExpired.
  if (info.type != "raw")
    return {nullptr, Error::kUnsupportedType};

  if (clock == nullptr)
    clock = base::DefaultClocks::Get<base::WallClockSource>();
  DictionaryRegistration registration{
      request.request_url,      request.response_time, expiration,
      info.match,               info.match_destinations, info.id,
      clock->Now()};

  // Neither the settings callback nor the pattern check runs on this path.
  if (request.was_cached) {
    return request.storage->HandleCachedRegistration(std::move(registration));
  }
  // A null callback refuses just like one that returns false.
  if (!request.allowed_by_settings || !std::move(request.allowed_by_settings).Run())
    return {nullptr, Error::kDisallowedBySettings};

  // Must come before the NewWriter call, which moves the registration and the pattern text with
  // it.
  auto matcher = url_pattern::SimpleUrlPatternMatcher::Create(
      registration.match, &request.request_url);
  if (!matcher.ok())
    return {nullptr, Error::kInvalidMatchPattern};
  std::shared_ptr<DictionaryWriter> writer = request.storage->NewWriter(
      std::move(registration), std::move(*matcher));
  return {std::move(writer), {}};
}

DictionaryWriterOrError CreateDictionaryWriterForResponse(
    const lumom::ResourceRequest& request,
    DictionaryRegistrationRequest registration, base::WallClockSource* clock) {
  // Whatever the caller put in these two fields is replaced.
  registration.writing_enabled = request.allow_dictionary_registration;
  registration.request_mode = request.mode;
  return MaybeCreateDictionaryWriter(std::move(registration), clock);
}

}  // namespace network
