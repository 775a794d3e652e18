/*
 * Runs one input through CborReader twice, first with the strict defaults and then with every
 * leniency switched on, and writes each accepted value back with CborWriter. A broken expectation
 * ends in a fatal CHECK, which a fuzzer sees as a crash.
 */
#include "components/cbor/test/fuzz_entry_points.h"

#include <span>
#include <vector>

#include "base/check.h"
#include "components/cbor/reader.h"
#include "components/cbor/writer.h"

namespace cbor::test {

void FuzzCborReader(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> input(data, size);
  CborError error = CborError::kUnknown;
  std::optional<CborValue> value = CborReader::Read(input, &error);
  CHECK_EQ(value.has_value(), error == CborError::kOk);
  if (value) {
    // Canonical in, canonical out: the same bytes.
    std::optional<std::vector<uint8_t>> written = CborWriter::Write(*value);
    CHECK(written.has_value());
    // The sizes are compared first because std::equal reads as many bytes from `data` as were
    // written.
    CHECK(std::span<const uint8_t>(*written).size() == size &&
          std::equal(written->begin(), written->end(), data));
  }

  CborReaderConfig config;
  size_t consumed = 0;
  config.consumed_bytes_out = &consumed;
  config.error_out = &error;
  config.accept_invalid_utf8 = true;
  config.sort_unordered_keys = true;
  config.allow_floating_point = true;
  value = CborReader::Read(input, config);
  CHECK(consumed <= size);
  if (value) {
    CHECK(consumed > 0);
    CborWriterConfig writer_config;
    writer_config.write_invalid_utf8 = true;
    // Only success is required here: reordered keys or trailing bytes can make the output differ
    // from the input.
    CHECK(CborWriter::Write(*value, writer_config).has_value());
  } else {
    CHECK_EQ(consumed, 0u);
  }
}

}  // namespace cbor::test
