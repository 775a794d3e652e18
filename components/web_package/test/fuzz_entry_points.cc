/*
 * Runs one input through the parser twice, as a sequential and as a random-access source. Each run
 * asks for the metadata, for every response the metadata lists and for the integrity block, and
 * crashes through CHECK when a result breaks a rule.
 */
#include "components/web_package/test/fuzz_entry_points.h"

#include <memory>
#include <vector>

#include "base/check.h"
#include "base/functional/bind.h"
#include "components/web_package/test/fake_data_source.h"
#include "components/web_package/web_bundle_parser.h"

namespace web_package::test {

namespace {

template <typename T>
base::SingleUseCallback<void(std::optional<T>, std::optional<BundleParseError>)>
Store(int* answers, std::optional<T>* out) {
  return base::BindSingleUse(
      [](int* answers, std::optional<T>* out, std::optional<T> value,
         std::optional<BundleParseError> error) {
        // A result carries either a value or an error, never both and never neither.
        CHECK(value.has_value() != error.has_value());
        ++*answers;
        *out = std::move(value);
      },
      answers, out);
}

}  // namespace

void FuzzBundleParser(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> bytes(data, data + size);
  for (bool random_access : {false, true}) {
    WebBundleParser parser(
        std::make_unique<FakeDataSource>(bytes, nullptr, random_access),
        url::CanonicalURL("https://fuzz.test/dir/"),
        base::BindReusable([](std::string_view) { CHECK(false); }));
    int answers = 0;
    int asked = 0;
    std::optional<BundleMetadata> metadata;
    parser.ParseMetadata(random_access ? std::nullopt : std::optional<uint64_t>(0),
                         Store(&answers, &metadata));
    ++asked;
    if (metadata) {
      for (const auto& [url, location] : metadata->requests) {
        CHECK(url.is_valid());
        // Store keeps a raw pointer to this local, so the answer has to arrive before the
        // iteration ends; the source is not deferred and answers reads within the call.
        std::optional<BundleResponse> response;
        parser.ParseResponse(location.offset, location.length,
                             Store(&answers, &response));
        ++asked;
        if (response) {
          // The payload has to end exactly where the response's range ends.
          CHECK(response->payload_offset + response->payload_length ==
                location.offset + location.length);
        }
      }
    }
    std::optional<BundleIntegrityBlock> block;
    parser.ParseIntegrityBlock(Store(&answers, &block));
    ++asked;
    if (block) CHECK(block->size <= size);
    // Catches requests left unanswered as well as surplus answers.
    CHECK_EQ(answers, asked);
    CHECK_EQ(parser.requests_in_progress(), 0u);
  }
}

}  // namespace web_package::test
