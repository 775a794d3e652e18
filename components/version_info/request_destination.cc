/*
 * Converts request destinations to their names and back through two compile-time tables with the
 * same entries. One is ordered by enum value, so a name is found by index; the other is sorted by
 * name, so a text is found by binary search. Static asserts tie the first table to the enum. The
 * option decides in both directions whether the empty destination is written as "" or "empty".
 */
#include "components/version_info/request_destination.h"

#include <algorithm>
#include <array>
#include <utility>

#include "base/check.h"

namespace version_info {

namespace {

using Entry = std::pair<RequestDestination, std::string_view>;
using D = RequestDestination;

// Ordered by value: entry i names destination i.
constexpr std::array<Entry, 29> kByValue = {{
    {D::kEmpty, ""},
    {D::kAudio, "audio"},
    {D::kAudioWorklet, "audioworklet"},
    {D::kDocument, "document"},
    {D::kEmbed, "embed"},
    {D::kFont, "font"},
    {D::kFrame, "frame"},
    {D::kIframe, "iframe"},
    {D::kImage, "image"},
    {D::kManifest, "manifest"},
    {D::kObject, "object"},
    {D::kPaintWorklet, "paintworklet"},
    {D::kReport, "report"},
    {D::kScript, "script"},
    {D::kServiceWorker, "serviceworker"},
    {D::kSharedWorker, "sharedworker"},
    {D::kStyle, "style"},
    {D::kTrack, "track"},
    {D::kVideo, "video"},
    {D::kWebBundle, "webbundle"},
    {D::kWorker, "worker"},
    {D::kXslt, "xslt"},
    {D::kFencedframe, "fencedframe"},
    {D::kWebIdentity, "webidentity"},
    {D::kDictionary, "dictionary"},
    {D::kSpeculationRules, "speculationrules"},
    {D::kJson, "json"},
    {D::kSharedStorageWorklet, "sharedstorageworklet"},
    {D::kEmailVerification, "emailverification"},
}};

// The order must be the one that the lower_bound in RequestDestinationFromString compares by, or
// lookups would miss entries.
constexpr std::array<Entry, 29> SortedByName() {
  std::array<Entry, 29> table = kByValue;
  std::sort(table.begin(), table.end(),
            [](const Entry& a, const Entry& b) { return a.second < b.second; });
  return table;
}

constexpr std::array<Entry, 29> kByName = SortedByName();

constexpr bool TableIsByValue() {
  for (size_t i = 0; i < kByValue.size(); ++i) {
    if (static_cast<size_t>(kByValue[i].first) != i)
      return false;
  }
  return true;
}
static_assert(TableIsByValue());
// The order check alone would not notice an entry missing at the end; the count does, as 29
// entries need a largest value of 28.
static_assert(kByValue.size() ==
              static_cast<size_t>(RequestDestination::kMaxValue) + 1);

}  // namespace

std::string RequestDestinationToString(RequestDestination destination,
                                       EmptyRequestDestinationOption option) {
  const auto value = static_cast<int32_t>(destination);
  // Checked while still signed, before the cast to an index.
  CHECK(value >= 0 && value < static_cast<int32_t>(kByValue.size()))
      << "request destination " << value;
  if (destination == RequestDestination::kEmpty &&
      option == EmptyRequestDestinationOption::kUseFiveCharEmptyString) {
    return "empty";
  }
  return std::string(kByValue[static_cast<size_t>(value)].second);
}

std::optional<RequestDestination> RequestDestinationFromString(
    std::string_view text, EmptyRequestDestinationOption option) {
  if (option == EmptyRequestDestinationOption::kUseFiveCharEmptyString) {
    // Without this return, "" would find the table's entry for kEmpty.
    if (text.empty())
      return std::nullopt;
    if (text == "empty")
      return RequestDestination::kEmpty;
  }
  auto it = std::lower_bound(kByName.begin(), kByName.end(), text,
                             [](const Entry& entry, std::string_view key) {
                               return entry.second < key;
                             });
  // lower_bound gives the first name not less than the text, which need not be equal: "fon" lands
  // on "font" and must give nullopt.
  if (it == kByName.end() || it->second != text)
    return std::nullopt;
  return it->first;
}

}  // namespace version_info
