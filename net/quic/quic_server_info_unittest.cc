/*
 * Exercises the cached server state from three sides: through HttpServerProperties, through
 * Serialize and Parse directly, and through a live session whose proof has just been accepted.
 * FullState supplies the reference value that each round trip must reproduce, while
 * BlobWithVersion builds the binary form by hand so that the version field can be wrong. Objects
 * made in a fixture test share one HttpServerProperties, so what one persists another can load.
 */
#include "net/quic/quic_server_info.h"

#include <string>

#include "base/base64.h"
#include "base/metrics/histogram_functions.h"
#include "base/serial_buffer.h"
#include "gtest/gtest.h"
#include "net/http/server_properties/http_server_properties.h"
#include "net/quic/quic_test_session_for_testing.h"

namespace net {
namespace {

constexpr char kFailureHistogram[] =
    "Net.QuicDiskCache.FailureReason.PropertiesBasedCache";

// Callers compare this count before and after a load, so samples recorded earlier in the process
// do not matter.
int64_t FailureCount(int reason) {
  return base::GetHistogramSamplesForTesting(kFailureHistogram)[reason];
}

QuicServerInfo::State FullState() {
  QuicServerInfo::State state;
  state.server_config = "server config";
  state.source_address_token = "token";
  state.cert_sct = "sct";
  state.chlo_hash = "chlo hash";
  state.server_config_sig = "signature";
  state.certs = {"leaf certificate", "intermediate"};
  return state;
}

// A serialised state whose version field is `version`.
std::string BlobWithVersion(uint32_t version) {
  base::SerialBuffer buffer;
  buffer.WriteUInt32(version);
  // Five one-byte strings stand for the five string fields of the state, and the zero after them
  // is the certificate count.
  for (int i = 0; i < 5; ++i) buffer.WriteBytesWithLength("x", 1);
  buffer.WriteUInt32(0);
  return std::string(reinterpret_cast<const char*>(buffer.data()), buffer.size());
}

class PropertiesQuicServerInfoTest : public testing::Test {
 protected:
  // The type cannot be copied or moved; returning it by value works because the returned temporary
  // is constructed directly in the caller's variable.
  PropertiesQuicServerInfo MakeInfo() {
    return PropertiesQuicServerInfo(server_id_, PrivacyMode::kDisabled,
                                    NetworkAnonymizationKey(), &properties_);
  }
  void Store(const std::string& text) {
    properties_.SetQuicServerInfo(server_id_, PrivacyMode::kDisabled,
                                  NetworkAnonymizationKey(), text);
  }
  // Null when nothing is stored. The pointer refers to text owned by the properties, so a test
  // that needs the old text after another write has to copy it.
  const std::string* Stored() {
    return properties_.GetQuicServerInfo(server_id_, PrivacyMode::kDisabled,
                                         NetworkAnonymizationKey());
  }

  const QuicServerId server_id_{"a.test", 443};
  HttpServerProperties properties_;
};

// Two certificates survive the trip through the server properties in
// their order; persisting leaves the object empty.
TEST_F(PropertiesQuicServerInfoTest, RoundTripWithTwoCertificates) {
  PropertiesQuicServerInfo writer = MakeInfo();
  *writer.mutable_state() = FullState();
  writer.Persist();
  EXPECT_TRUE(writer.state().IsEmpty());
  ASSERT_TRUE(Stored());
  std::string decoded;
  // Only the encoding is checked here; the content is compared after the load below.
  EXPECT_TRUE(base::DecodeBase64(*Stored(), &decoded)) << "stored as Base64";

  PropertiesQuicServerInfo reader = MakeInfo();
  ASSERT_TRUE(reader.Load());
  EXPECT_EQ(FullState(), reader.state());

  // Another privacy mode is another entry.
  PropertiesQuicServerInfo other(server_id_, PrivacyMode::kEnabled,
                                 NetworkAnonymizationKey(), &properties_);
  EXPECT_FALSE(other.Load());
}

// Reason 5 covers text that decodes from Base64 but is not a usable state, and reason 11 covers
// text that is not Base64 at all. The truncated case keeps a valid version 2 in its 12 bytes, so
// it fails on the fields and not on the version.
TEST_F(PropertiesQuicServerInfoTest, LoadFailureReasons) {
  const struct {
    const char* name;
    bool store;
    std::string text;
    int reason;
  } cases[] = {
      {"nothing stored", false, "", 4},
      {"version 1", true, base::EncodeBase64(BlobWithVersion(1)), 5},
      {"version 3", true, base::EncodeBase64(BlobWithVersion(3)), 5},
      {"truncated", true,
       base::EncodeBase64(BlobWithVersion(2).substr(0, 12)), 5},
      {"not Base64", true, "not*base64!", 11},
  };
  // The order matters: the cases share properties_, so "nothing stored" has to run before the
  // first Store.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.store) Store(c.text);
    const int64_t before = FailureCount(c.reason);
    PropertiesQuicServerInfo info = MakeInfo();
    // Without this value the emptiness check below would pass even if a failed Load left the state
    // untouched.
    info.mutable_state()->server_config = "left over";
    EXPECT_FALSE(info.Load());
    EXPECT_TRUE(info.state().IsEmpty()) << "a failed load leaves nothing";
    EXPECT_EQ(before + 1, FailureCount(c.reason));
  }
  // Version 2 with the same fields loads.
  Store(base::EncodeBase64(BlobWithVersion(2)));
  PropertiesQuicServerInfo info = MakeInfo();
  EXPECT_TRUE(info.Load());
  EXPECT_EQ("x", info.state().server_config_sig);
}

// An empty state keeps what an earlier session stored.
TEST_F(PropertiesQuicServerInfoTest, PersistingNothingKeepsTheStoredText) {
  PropertiesQuicServerInfo writer = MakeInfo();
  *writer.mutable_state() = FullState();
  writer.Persist();
  // A copy, because Stored points at the live entry and would otherwise be compared with itself.
  const std::string stored = *Stored();
  // The first Persist emptied the writer, so this one has an empty state to write; the next line
  // does the same with an object that never held anything.
  writer.Persist();
  MakeInfo().Persist();
  EXPECT_EQ(stored, *Stored());
}

TEST(QuicServerInfoTest, ParseRejectsBadInputAndClears) {
  PropertiesQuicServerInfo::State empty;
  HttpServerProperties properties;
  PropertiesQuicServerInfo info(QuicServerId("a.test", 443),
                                PrivacyMode::kDisabled,
                                NetworkAnonymizationKey(), &properties);
  *info.mutable_state() = FullState();
  const std::string data = info.Serialize();
  EXPECT_TRUE(info.state().IsEmpty()) << "serialising empties the state";
  EXPECT_FALSE(info.Parse(""));
  // Cutting four bytes leaves "intermed", 8 characters, where the length field still announces the
  // 12 of "intermediate". The fields before it decode, so the next check proves that a late
  // failure clears them too.
  EXPECT_FALSE(info.Parse(data.substr(0, data.size() - 4)))
      << "the last certificate is cut";
  EXPECT_EQ(empty, info.state());
  // The same object parses the full data after two failures, so a rejected input leaves no lasting
  // mark.
  ASSERT_TRUE(info.Parse(data));
  EXPECT_EQ(FullState(), info.state());
}

// A valid proof fills the session's entry in the library's order and
// persists it; without an entry nothing happens. The pool's creation
// record reaches handles while the session lives.
class QuicSessionServerInfoTest : public test::QuicSessionTestBase {};

TEST_F(QuicSessionServerInfoTest, ProofValidPersistsAndRecordPassesOn) {
  QuicClientSession::Config config;
  QuicSessionCreationRecord record;
  record.initiator = SessionCreationInitiator::kPreconnect;
  config.session_creation_record = record;
  MakeSessionWithConfig(config);
  QuicCryptoCachedState cached;
  cached.server_config = "server config";
  cached.source_address_token = "token";
  cached.cert_sct = "sct";
  cached.chlo_hash = "chlo hash";
  cached.server_config_sig = "signature";
  cached.certs = {"leaf certificate", "intermediate"};
  session()->OnServerProofValid(cached);  // No entry: nothing to do.

  HttpServerProperties properties;
  const QuicServerId id("example.test", 443);
  session()->SetServerInfo(std::make_unique<PropertiesQuicServerInfo>(
      id, PrivacyMode::kDisabled, NetworkAnonymizationKey(), &properties));
  // The same call as before, now with an entry attached: it copies the cached fields into the
  // entry and persists them, which is why the entry's state reads empty next.
  session()->OnServerProofValid(cached);
  EXPECT_TRUE(session()->server_info()->state().IsEmpty()) << "persisted";
  // A separate object over the same properties, so the values can only come from storage.
  PropertiesQuicServerInfo loaded(id, PrivacyMode::kDisabled,
                                  NetworkAnonymizationKey(), &properties);
  ASSERT_TRUE(loaded.Load());
  EXPECT_EQ(FullState(), loaded.state());

  std::unique_ptr<QuicClientSession::Handle> handle = NewHandle();
  EXPECT_EQ(record, handle->GetSessionCreationRecord());
  session()->CloseSessionOnError(ERR_ABORTED, QUIC_INTERNAL_ERROR,
                                 ConnectionCloseBehavior::kSilentClose);
  // The handle outlives the session and then answers with no record.
  EXPECT_FALSE(handle->GetSessionCreationRecord());
}

}  // namespace
}  // namespace net
