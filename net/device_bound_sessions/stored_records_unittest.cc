// The stored session records and the network key record, byte for byte,
// and as protoc's raw decoder reads them.
#include <gtest/gtest.h>

#include <string>

#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "base/process/run_tool_for_testing.h"
#include "net/device_bound_sessions/network_id_key.h"
#include "network_id.pb.h"
#include "storage.pb.h"

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>

namespace net::device_bound_sessions {
namespace {

// Building from a range keeps zero bytes, where a C string would end at the first one.
std::string Bytes(std::initializer_list<uint8_t> bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// protoc --decode_raw over `bytes`, fed through a file on standard input.
std::string DecodeRaw(const std::string& bytes) {
  base::ScopedTempDir dir;
  // EXPECT is used throughout because ASSERT returns without a value and does not compile in a
  // function that returns a string.
  EXPECT_TRUE(dir.CreateUniqueTempDir("dbsc_records"));
  base::FilePath input = dir.GetPath().Append("record.bin");
  EXPECT_TRUE(base::WriteFile(input, bytes));
  // The shell is there for the redirections; both file names are relative to the directory passed
  // as the second argument.
  EXPECT_EQ(base::RunToolForTesting(
                {"/bin/sh", "-c",
                 std::string(ZV_PROTOC) + " --decode_raw < record.bin > text"},
                dir.GetPath()),
            0);
  std::string output;
  EXPECT_TRUE(base::ReadFileToString(dir.GetPath().Append("text"), &output));
  return output;
}

// Fields are written by number, not in the order they were set. A tag is the field number times 8
// plus the wire type: 0x0a is field 1 and 0x2a is field 5, both of type 2 with a length after the
// tag.
TEST(StoredRecordsTest, SessionIdAndWrappedKey) {
  proto::Session session;
  session.set_wrapped_key(Bytes({0x00, 0xff, 0x10}));
  session.set_id("s1");
  EXPECT_EQ(session.SerializeAsString(),
            Bytes({0x0a, 0x02, 's', '1', 0x2a, 0x03, 0x00, 0xff, 0x10}));
  EXPECT_EQ(DecodeRaw(session.SerializeAsString()),
            "1: \"s1\"\n5: \"\\000\\377\\020\"\n");
}

// A negative int32 is extended to 64 bits before encoding. At 7 bits a byte that takes ten bytes,
// the last holding the one bit left. The raw decoder knows no schema and prints the value as
// unsigned, 2^64 - 1.
TEST(StoredRecordsTest, NegativeSourcePortTakesTenBytes) {
  proto::CookieCraving craving;
  craving.set_source_port(-1);
  EXPECT_EQ(craving.SerializeAsString(),
            Bytes({0x30, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                   0x01}));
  EXPECT_EQ(DecodeRaw(craving.SerializeAsString()),
            "6: 18446744073709551615\n");
}

TEST(StoredRecordsTest, SiteSessionsInKeyOrderWhenDeterministic) {
  proto::SiteSessions site;
  // Inserted in reverse, so sorted output cannot be an accident of insertion order.
  for (const char* id : {"b", "a"}) (*site.mutable_sessions())[id].set_id(id);
  std::string bytes;
  {
    // The coded stream hands back its unused buffer space when destroyed, so both streams must be
    // gone before bytes is read.
    google::protobuf::io::StringOutputStream stream(&bytes);
    google::protobuf::io::CodedOutputStream coded(&stream);
    coded.SetSerializationDeterministic(true);
    ASSERT_TRUE(site.SerializeToCodedStream(&coded));
  }
  // Each entry: field 1 the key, field 2 the Session.
  EXPECT_EQ(bytes, Bytes({0x0a, 0x08, 0x0a, 0x01, 'a', 0x12, 0x03, 0x0a, 0x01,
                          'a', 0x0a, 0x08, 0x0a, 0x01, 'b', 0x12, 0x03, 0x0a,
                          0x01, 'b'}));
  EXPECT_EQ(DecodeRaw(bytes),
            "1 {\n  1: \"a\"\n  2 {\n    1: \"a\"\n  }\n}\n"
            "1 {\n  1: \"b\"\n  2 {\n    1: \"b\"\n  }\n}\n");
}

// Fields the schema lacks are kept on parsing and written after the known ones, so the new field 3
// (tag 0x18) lands between fields 1 and 10.
TEST(StoredRecordsTest, UnknownFieldSurvivesRewrite) {
  // A newer writer's field 10 (varint 7) after field 1.
  std::string stored = Bytes({0x0a, 0x01, 'x', 0x50, 0x07});
  proto::Session session;
  ASSERT_TRUE(session.ParseFromString(stored));
  session.set_defer_when_expired(true);
  EXPECT_EQ(session.SerializeAsString(),
            Bytes({0x0a, 0x01, 'x', 0x18, 0x01, 0x50, 0x07}));
}

TEST(StoredRecordsTest, NetworkIdRecord) {
  using net::nqe::internal::NetworkIDProto;
  struct Case {
    int32_t connection_type;  // -99: absent
    const char* id;           // null: absent
    // Wider than the int32 field, so the mark for "absent" cannot collide with a real value such
    // as -1.
    int64_t signal_strength;  // INT64_MIN: absent
    std::string bytes;
  } cases[] = {
      {2, nullptr, INT64_MIN, Bytes({0x08, 0x02})},
      {-99, nullptr, -1,
       Bytes({0x18, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01})},
      {1, "abc", INT64_MIN, Bytes({0x08, 0x01, 0x12, 0x03, 'a', 'b', 'c'})},
      {-99, nullptr, INT64_MIN, ""},
  };
  // Only fields that were set are written, so a record with none serializes to an empty string.
  for (const Case& c : cases) {
    NetworkIDProto record;
    if (c.id) record.set_id(c.id);
    if (c.connection_type != -99) record.set_connection_type(c.connection_type);
    if (c.signal_strength != INT64_MIN)
      record.set_signal_strength(static_cast<int32_t>(c.signal_strength));
    EXPECT_EQ(record.SerializeAsString(), c.bytes);
  }

  nqe::NetworkID network{3, "wifi-1", -60};
  EXPECT_EQ(nqe::NetworkID::FromString(network.ToString()), network);
  // Text that cannot be read back gives a default NetworkID instead of an error. Its signal
  // strength is INT32_MIN, not 0.
  EXPECT_EQ(nqe::NetworkID::FromString("%%%"), nqe::NetworkID());
  EXPECT_EQ(nqe::NetworkID::FromString("/w=="), nqe::NetworkID());
  EXPECT_EQ(nqe::NetworkID::FromString("%%%").signal_strength, INT32_MIN);
}

}  // namespace
}  // namespace net::device_bound_sessions
