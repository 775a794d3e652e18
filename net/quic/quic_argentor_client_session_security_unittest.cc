/*
 * Drives a client session through handshakes, proof results and frames made up by the test, and
 * checks what it stores, logs, records and tells its owner. A test first sets
 * crypto_factory_.outcome or a Config, then makes the session, completes the handshake and calls
 * the session's handlers directly. Histograms outlive a single session, so the tests read a count
 * before the action and expect a difference, not an absolute number. Loops over cases destroy the
 * session at the end of each round, so that no state reaches the next one.
 */
#include <memory>
#include <string>
#include <vector>

#include "base/metrics/histogram_functions.h"
#include "base/metrics/histogram_samples.h"
#include "base/metrics/histogram_base.h"
#include "base/metrics/statistics_recorder.h"
#include "gtest/gtest.h"
#include "base/json/json_writer.h"
#include "net/base/net_errors.h"
#include "net/log/net_log_values.h"
#include "net/quic/quic_argentor_client_session.h"
#include "net/quic/quic_test_session_for_testing.h"
#include "net/ssl/ssl_client_context.h"

namespace net {
namespace {

using test::Results;

// Adds up the counts of all samples, for checks that something was or was not recorded whatever
// its value.
int64_t HistogramTotal(std::string_view name) {
  int64_t total = 0;
  for (const auto& [sample, count] : base::GetHistogramSamplesForTesting(name))
    total += count;
  return total;
}
// Adds up the sample values, not their number: one sample of 3400 gives 3400. A histogram that
// does not exist yet counts as 0.
int64_t HistogramSum(std::string_view name) {
  std::unique_ptr<base::HistogramSamples> samples =
      base::SnapshotHistogramForTesting(name);
  return samples ? samples->sum() : 0;
}
// Returns how often one sample value was recorded, and 0 when it is absent, so it can be read
// before the first recording.
int64_t HistogramCount(std::string_view name, int64_t sample) {
  auto samples = base::GetHistogramSamplesForTesting(name);
  auto it = samples.find(sample);
  return it == samples.end() ? 0 : it->second;
}

// Puts the landmark prefix before the given base-128 digits. The digits are not checked, which
// lets the parser test build malformed identifiers too.
TrustAnchorId Landmark(std::vector<uint8_t> digits) {
  digits.insert(digits.begin(), {0x82, 0xDA, 0x4B, 0x30, 0x07});
  return digits;
}

// Makes an https origin on port 443. The host is declared canonical already, so it must be passed
// in lower case to match what the session parsed from text.
url::SchemeHostPortTuple Origin(const char* host) {
  return url::SchemeHostPortTuple("https", host, 443,
                                  url::SchemeHostPortTuple::kAlreadyCanonicalized);
}

// Covers both ends of the accepted range and each way to be refused: no digits, a leading zero
// digit, a missing last digit, extra bytes, too many bits and another prefix.
TEST(MtcLandmarkTest, ParsesOnlyLandmarkIdentifiers) {
  // Becomes nine digits: 0x81, seven times 0x80, then 0x00. The leading 1 is shifted by seven bits
  // eight times, which gives 2^56, a number of 57 bits.
  std::vector<uint8_t> eight(8, 0x80);
  eight[0] = 0x81;
  eight.push_back(0x00);  // 2^56: 57 bits
  std::vector<uint8_t> too_wide = eight;
  // With a leading 2 the value is already 2^50 when the ninth digit comes up, so the parser's
  // shift by 50 leaves 1 and the identifier is refused.
  too_wide[0] = 0x82;  // 2^57
  const struct {
    const char* name;
    TrustAnchorId id;
    std::optional<uint64_t> landmark;
  } cases[] = {
      {"prefix alone", Landmark({}), std::nullopt},
      {"one digit", Landmark({0x64}), 100},
      {"two digits", Landmark({0x81, 0x00}), 128},
      {"leading zero digit", Landmark({0x80, 0x01}), std::nullopt},
      {"unterminated", Landmark({0x81}), std::nullopt},
      {"digit after the end", Landmark({0x01, 0x02}), std::nullopt},
      {"57 bits", Landmark(eight), uint64_t{1} << 56},
      {"58 bits", Landmark(too_wide), std::nullopt},
      {"other identifier", {0x82, 0xDA, 0x4B, 0x30, 0x08, 0x64}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.landmark, ParseMtcLandmark(c.id));
  }
}

class QuicSessionSecurityTest : public test::QuicSessionTestBase {
 protected:
  // Makes a session and completes its handshake, but passes on no proof result: a test that needs
  // one calls OnVerifyDetails itself. What the handshake should yield has to be set in
  // crypto_factory_.outcome beforehand.
  void MakeSecureSession(bool enable_origin_frame = true, bool verify_mtcs = false,
                         std::vector<TrustAnchorId> client_ids = {}) {
    QuicClientSession::Config config;
    config.enable_origin_frame = enable_origin_frame;
    config.verify_mtcs = verify_mtcs;
    config.client_trust_anchor_ids = std::move(client_ids);
    MakeSessionWithConfig(config);
    test::CompleteHandshake(session());
  }
};

// With the statistics on, a server landmark is set against the client's.
TEST_F(QuicSessionSecurityTest, MtcLandmarkStatistics) {
  // The table pairs the landmarks with the result: 90 against 100 is an old client by 10, and 100
  // against 100 a current one by 0. A client without a landmark still gives result 4, but a server
  // without one is no Merkle-tree case and records nothing. The identifier {0x01} ahead of a
  // landmark checks that the search goes past other trust anchors.
  const struct {
    const char* name;
    bool verify_mtcs;
    std::vector<TrustAnchorId> client;
    std::vector<TrustAnchorId> server;
    const char* delta_name;
    int64_t delta;
    int result;  // -1: nothing recorded
  } cases[] = {
      {"old client", true, {Landmark({90})}, {Landmark({100})},
       "Net.QuicSession.MTCLandmarkDelta2.OldClient", 10, 3},
      {"current client", true, {{0x01}, Landmark({100})}, {Landmark({100})},
       "Net.QuicSession.MTCLandmarkDelta2.CurrentClient", 0, 2},
      {"client without landmark", true, {{0x01}}, {Landmark({100})}, nullptr, 0,
       4},
      {"server without landmark", true, {Landmark({90})}, {{0x02}}, nullptr, 0,
       -1},
      {"statistics off", false, {Landmark({90})}, {Landmark({100})}, nullptr, 0,
       -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    crypto_factory_.outcome.server_trust_anchor_ids = c.server;
    MakeSecureSession(true, c.verify_mtcs, c.client);
    // The total is needed next to the single count: for a case that records nothing, only the
    // total shows that no result of any value was added.
    const int64_t results_before = HistogramTotal("Net.QuicSession.MTCResult2");
    const int64_t result_before =
        HistogramCount("Net.QuicSession.MTCResult2", c.result);
    const int64_t delta_before =
        c.delta_name ? HistogramCount(c.delta_name, c.delta) : 0;
    session()->OnVerifyDetails({});
    if (c.result < 0) {
      EXPECT_EQ(results_before, HistogramTotal("Net.QuicSession.MTCResult2"));
    } else {
      EXPECT_EQ(result_before + 1,
                HistogramCount("Net.QuicSession.MTCResult2", c.result));
    }
    if (c.delta_name) {
      EXPECT_EQ(delta_before + 1, HistogramCount(c.delta_name, c.delta));
    }
    // A new session is needed for each case, because the Merkle-tree mark set by OnVerifyDetails
    // would otherwise carry over.
    owner_.session.reset();
  }
}

// The client's landmark comes from the session's TLS configuration when it
// has one, which wins over identifiers given to the session directly.
TEST_F(QuicSessionSecurityTest, MtcClientLandmarkFromTheTlsConfiguration) {
  SSLContextConfig tls;
  // The two sources disagree on purpose. The 90 given here makes an old client by 10 with result
  // 3; the 100 in client_trust_anchor_ids would make a current client with result 2.
  tls.trust_anchor_id_list = {{0x01}, Landmark({90})};
  crypto_factory_.outcome.server_trust_anchor_ids = {Landmark({100})};
  QuicClientSession::Config config;
  config.verify_mtcs = true;
  config.client_trust_anchor_ids = {Landmark({100})};
  config.ssl_context_config = tls;
  MakeSessionWithConfig(config);
  test::CompleteHandshake(session());
  const int64_t old_client =
      HistogramCount("Net.QuicSession.MTCLandmarkDelta2.OldClient", 10);
  const int64_t result = HistogramCount("Net.QuicSession.MTCResult2", 3);
  session()->OnVerifyDetails({});
  EXPECT_EQ(old_client + 1,
            HistogramCount("Net.QuicSession.MTCLandmarkDelta2.OldClient", 10));
  EXPECT_EQ(result + 1, HistogramCount("Net.QuicSession.MTCResult2", 3));
  owner_.session.reset();
}

// With the TLS configuration service at hand the client's landmark is the
// one the service holds when the proof is verified, not the one it held
// when the session was made; the result histogram runs 1 to 5.
TEST_F(QuicSessionSecurityTest, MtcClientLandmarkAsTheServiceHoldsItNow) {
  // Returns whatever config holds at the time of the call, so the test can change the settings
  // under a living session.
  class ChangingService : public SSLConfigService {
   public:
    SSLContextConfig GetSSLContextConfig() override { return config; }
    SSLContextConfig config;
  } service;
  service.config.trust_anchor_id_list = {Landmark({100})};
  crypto_factory_.outcome.server_trust_anchor_ids = {Landmark({100})};
  QuicClientSession::Config config;
  config.verify_mtcs = true;
  // The session gets a snapshot with landmark 100 as well as the service. If the snapshot were
  // used, the landmarks would be equal and the result 2.
  config.ssl_context_config = service.GetSSLContextConfig();
  config.ssl_config_service = &service;
  MakeSessionWithConfig(config);
  test::CompleteHandshake(session());
  // Changed after the handshake but before the proof result, so a delta of 10 can only come from
  // asking the service again in OnVerifyDetails.
  service.config.trust_anchor_id_list = {Landmark({90})};
  const int64_t old_client =
      HistogramCount("Net.QuicSession.MTCLandmarkDelta2.OldClient", 10);
  const int64_t result = HistogramCount("Net.QuicSession.MTCResult2", 3);
  session()->OnVerifyDetails({});
  EXPECT_EQ(old_client + 1,
            HistogramCount("Net.QuicSession.MTCLandmarkDelta2.OldClient", 10));
  EXPECT_EQ(result + 1, HistogramCount("Net.QuicSession.MTCResult2", 3));
  base::HistogramBase* histogram =
      base::StatisticsRecorder::FindByName("Net.QuicSession.MTCResult2");
  ASSERT_TRUE(histogram);
  // The arguments are minimum, maximum and bucket count. Changing the limit passed for MTCResult2
  // changes them and fails here.
  EXPECT_TRUE(histogram->MatchesConstructionArguments(1, 5, 6));
  // The session holds a pointer to the local service, so it has to go before the service does.
  owner_.session.reset();
}

// A handshake that ends with a Merkle-tree certificate (a landmark among
// the server's trust anchors) also goes to the MTC times, split by
// resumption; any other certificate does not.
TEST_F(QuicSessionSecurityTest, HandshakeConfirmedTimeOfMerkleTreeCertificates) {
  // The name without a suffix takes every Merkle-tree handshake; with .Resumption or
  // .NewConnection added it takes only that kind. A recorded case must therefore raise two
  // histograms.
  const std::string mtc = "Net.QuicSession.HandshakeConfirmedTime.MTC";
  const struct {
    const char* name;
    std::vector<TrustAnchorId> server;
    bool resumption;
    bool recorded;
  } cases[] = {
      {"MTC, new", {Landmark({100})}, false, true},
      {"MTC, resumed", {Landmark({100})}, true, true},
      {"other certificate", {{0x02}}, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    crypto_factory_.outcome.server_trust_anchor_ids = c.server;
    crypto_factory_.outcome.resumption = c.resumption;
    // Bytes for the two directions; their sum, 3400, is what the byte histograms are expected to
    // gain.
    crypto_factory_.outcome.handshake_bytes = {3000, 400};
    MakeSessionWithConfig(QuicClientSession::Config());
    test::Results connect;
    // The handshake has to be still pending here, so that the proof result can arrive before it is
    // confirmed.
    ASSERT_EQ(ERR_IO_PENDING, session()->CryptoConnect(connect.Callback()));
    // Comes before CompleteHandshake because this call marks the certificate as a Merkle-tree one,
    // and the times and bytes recorded at confirmation depend on that mark.
    session()->OnVerifyDetails({});
    const std::string split = mtc + (c.resumption ? ".Resumption" : ".NewConnection");
    const int64_t all_before = HistogramTotal(mtc);
    const int64_t split_before = HistogramTotal(split);
    // The handshake's bytes both ways, under the same split.
    const std::string bytes = "Net.QuicSession.TLSHandshakeBytes.MTC2";
    const std::string bytes_split =
        bytes + (c.resumption ? ".Resumption" : ".NewConnection");
    // The sum is compared instead of the count, so that the check covers the recorded number of
    // bytes and not only that something was recorded.
    const int64_t bytes_before = HistogramSum(bytes);
    const int64_t bytes_split_before = HistogramSum(bytes_split);
    test::CompleteHandshake(session());
    EXPECT_EQ(all_before + (c.recorded ? 1 : 0), HistogramTotal(mtc));
    EXPECT_EQ(split_before + (c.recorded ? 1 : 0), HistogramTotal(split));
    EXPECT_EQ(bytes_before + (c.recorded ? 3400 : 0), HistogramSum(bytes));
    EXPECT_EQ(bytes_split_before + (c.recorded ? 3400 : 0), HistogramSum(bytes_split));
    owner_.session.reset();
  }
}

TEST_F(QuicSessionSecurityTest, SslInfoOnlyAfterProofVerification) {
  // The session reports early data as accepted for reason 2 only.
  crypto_factory_.outcome.early_data_reason = 2;
  crypto_factory_.outcome.params.cipher_suite = 0x1301;
  crypto_factory_.outcome.params.key_exchange_group = 29;
  MakeSecureSession();
  SSLInfo info;
  // A leftover value that the failing call must wipe: cert_status is expected to be 0 afterwards,
  // not 5.
  info.cert_status = 5;
  EXPECT_FALSE(session()->GetSSLInfo(&info));
  EXPECT_EQ(0u, info.cert_status);
  QuicClientSession::ProofVerifyDetails details;
  details.cert_verify_result.cert_status = 4;
  details.pkp_bypassed = true;
  session()->OnVerifyDetails(details);
  ASSERT_TRUE(session()->GetSSLInfo(&info));
  EXPECT_EQ(4u, info.cert_status);
  EXPECT_TRUE(info.pkp_bypassed);
  // The cipher suite and the version share connection_status. Checking both shows that setting the
  // version left the low 16 bits alone.
  EXPECT_EQ(0x1301u, info.connection_status & 0xFFFF);
  EXPECT_EQ(7, SSLConnectionStatusToVersion(info.connection_status));
  EXPECT_EQ(29, info.key_exchange_group);
  EXPECT_TRUE(info.early_data_accepted);
  EXPECT_EQ(SSLHandshakeType::kFull, info.handshake_type);
}

TEST_F(QuicSessionSecurityTest, CanPoolRefusesOtherKeyBeforeCertificate) {
  MakeSecureSession();
  // A copy of the session's own key with one field changed, so the privacy mode is the only
  // difference between the two calls below.
  QuicSessionKey other = session()->session_key();
  other.privacy_mode = PrivacyMode::kEnabled;
  // No proof was verified: reaching the certificate would stop the process.
  EXPECT_FALSE(session()->CanPool("other.test", other));
  // Nor is a session without a verified chain shared for its own key.
  EXPECT_FALSE(session()->CanPool("other.test", session()->session_key()));
}

TEST_F(QuicSessionSecurityTest, OriginFrames) {
  auto origins = [](int count) {
    std::vector<std::string> list;
    for (int i = 0; i < count; ++i)
      list.push_back("https://o" + std::to_string(i) + ".test");
    return list;
  };
  // With 25 origins the set is full when the 21st comes up, and the frame ends without a histogram
  // sample or a call to the owner. With exactly 20 the loop ends before the limit is tested again,
  // so the frame is recorded. A frame with some unusable entries still counts with the rest.
  const struct {
    const char* name;
    bool enabled;
    std::vector<std::string> frame;
    size_t stored;
    bool recorded;
  } cases[] = {
      {"25 valid", true, origins(25), 20, false},
      {"exactly 20", true, origins(20), 20, true},
      {"path and garbage ignored", true,
       {"https://a.test/path", "not a url", "https://b.test"}, 1, true},
      {"query or fragment after the host", true,
       {"https://q.test?x", "https://r.test#f"}, 2, true},
      {"disabled", false, origins(2), 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MakeSecureSession(c.enabled);
    const int64_t before = HistogramTotal("Net.QuicSession.NumReceivedOrigins");
    session()->OnOriginFrame(c.frame);
    EXPECT_EQ(c.stored, session()->num_received_origins());
    EXPECT_EQ(before + (c.recorded ? 1 : 0),
              HistogramTotal("Net.QuicSession.NumReceivedOrigins"));
    // The pool hears of the frame exactly when it was recorded.
    EXPECT_EQ(c.recorded ? 1 : 0, owner_.origin_frames);
    // The owner serves all the cases, so its count is cleared for the next one.
    owner_.origin_frames = 0;
    owner_.session.reset();
  }
  // A new session with an empty set, so the log entries below hold only the origins sent here.
  MakeSecureSession();
  test::RecordingNetLogObserver observer;
  net_log_.AddObserver(&observer, NetLogCaptureMode::kDefault);
  session()->OnOriginFrame({"https://b.test"});
  session()->OnOriginFrame({"https://a.test:8443"});
  EXPECT_TRUE(session()->HasReceivedOrigin(Origin("b.test")));
  // Each entry lists every origin received so far.
  const auto logged = observer.Find(NetLogEventType::QUIC_SESSION_ORIGIN_FRAME_RECEIVED);
  ASSERT_EQ(2u, logged.size());
  const base::ListValue* list = base::DictFindList(logged[1]->params, "origins");
  ASSERT_TRUE(list);
  ASSERT_EQ(2u, list->size());
  std::vector<std::string> texts;
  for (const base::Value& value : *list) texts.push_back(base::ValueGetString(value));
  // The order is that of OriginLess, not of arrival: a.test came second but sorts first by host.
  // Its port is written out because 8443 is not the default for https.
  EXPECT_EQ((std::vector<std::string>{"https://a.test:8443", "https://b.test"}), texts);
  // The observer is a local object, so it is taken off the log before it goes out of scope.
  net_log_.RemoveObserver(&observer);
}

TEST_F(QuicSessionSecurityTest, AcceptChThroughAlps) {
  MakeSecureSession();
  test::RecordingNetLogObserver observer;
  net_log_.AddObserver(&observer, NetLogCaptureMode::kDefault);
  // Sample 3 stands for a frame with both valid and invalid entries. Four entries in one call add
  // a single sample.
  const int64_t both_before =
      HistogramCount("Net.QuicSession.AcceptChFrameReceivedViaAlps", 3);
  session()->OnAcceptChFrameReceivedViaAlps({
      {"https://a.test", "Sec-CH-UA"},
      {"https://A.test", "upper"},        // not in serialised form
      {"https://b.test:443", "port"},     // default port written out
      {"https://a.test", "second"},       // the first value stays
  });
  EXPECT_EQ(both_before + 1,
            HistogramCount("Net.QuicSession.AcceptChFrameReceivedViaAlps", 3));
  EXPECT_EQ("Sec-CH-UA", session()->GetAcceptChViaAlps(Origin("a.test")));
  // Only the valid entries are logged, with their values.
  const auto logged = observer.Find(NetLogEventType::QUIC_ACCEPT_CH_FRAME_RECEIVED);
  ASSERT_EQ(2u, logged.size());
  EXPECT_EQ("https://a.test", *base::DictFindString(logged[0]->params, "origin"));
  EXPECT_EQ("Sec-CH-UA", *base::DictFindString(logged[0]->params, "accept_ch"));
  // The log shows what was received, so the second value for a.test appears here although the
  // lookup above still returns the first.
  EXPECT_EQ("second", *base::DictFindString(logged[1]->params, "accept_ch"));
  net_log_.RemoveObserver(&observer);
  const int64_t misses =
      HistogramCount("Net.QuicSession.AcceptChForOrigin", 0);
  // The entry for b.test was refused because of its written port, so the lookup finds nothing,
  // returns an empty view and records a miss.
  EXPECT_EQ("", session()->GetAcceptChViaAlps(Origin("b.test")));
  EXPECT_EQ(misses + 1, HistogramCount("Net.QuicSession.AcceptChForOrigin", 0));
  const int64_t empty_before =
      HistogramCount("Net.QuicSession.AcceptChFrameReceivedViaAlps", 0);
  // An empty frame has neither valid nor invalid entries and is recorded as 0.
  session()->OnAcceptChFrameReceivedViaAlps({});
  EXPECT_EQ(empty_before + 1,
            HistogramCount("Net.QuicSession.AcceptChFrameReceivedViaAlps", 0));
}

// Checks that closing is reported late: OnPacket returns false at once, but the session still
// exists and the owner's count stays 0 until the pending work has run.
TEST_F(QuicSessionSecurityTest, PacketThatClosesTheConnectionStopsTheReader) {
  MakeSecureSession();
  connection_->set_close_on_packet(true);
  const char data[] = "x";
  QuicReceivedPacket packet(data, 1, QuicTime::Zero(), 0, true, 0);
  EXPECT_FALSE(session()->OnPacket(packet, QuicSocketAddress(), QuicSocketAddress()));
  EXPECT_TRUE(session());
  EXPECT_EQ(0, owner_.closed);
  env_.RunUntilIdle();
  EXPECT_EQ(1, owner_.closed);
}

// The age of the client's MTC metadata, against the session's wall clock;
// without metadata no age is recorded.
TEST_F(QuicSessionSecurityTest, MtcMetadataAge) {
  // A clock that stands still, so the age is the same on every run: 20000 days are 1728000000
  // seconds after the epoch, and metadata 7200 seconds older gives an age of 7200000 ms.
  struct FixedWallClock : base::WallClockSource {
    base::WallTime Now() override {
      return base::WallTime::UnixEpoch() + base::TimeDelta::FromDays(20000);
    }
  } wall;
  const int64_t now_s = base::WallTimeToUnixMillis(wall.Now()) / 1000;
  // The second value, 0, means no metadata: no age is expected, but the HasMTCMetadata2 histogram
  // must still gain a sample of 0.
  for (const int64_t metadata_time : {now_s - 7200, int64_t{0}}) {
    SCOPED_TRACE(metadata_time);
    crypto_factory_.outcome.server_trust_anchor_ids = {Landmark({100})};
    QuicClientSession::Config config;
    config.verify_mtcs = true;
    config.mtc_metadata_time = metadata_time;
    config.wall_clock = &wall;
    MakeSessionWithConfig(config);
    test::CompleteHandshake(session());
    const auto before =
        base::GetHistogramSamplesForTesting("Net.QuicSession.MTCMetadataAge2");
    const int64_t has_before =
        HistogramCount("Net.QuicSession.HasMTCMetadata2", metadata_time != 0);
    session()->OnVerifyDetails({});
    const auto after =
        base::GetHistogramSamplesForTesting("Net.QuicSession.MTCMetadataAge2");
    int64_t added = 0;
    // Adds the growth over all buckets, so the test need not know which one the age falls into. A
    // bucket that was not there before counts from 0.
    for (const auto& [sample, count] : after)
      added += count - (before.contains(sample) ? before.at(sample) : 0);
    EXPECT_EQ(metadata_time != 0 ? 1 : 0, added);
    EXPECT_EQ(has_before + 1,
              HistogramCount("Net.QuicSession.HasMTCMetadata2", metadata_time != 0));
    // The configuration points to the local clock, so the session is destroyed while wall still
    // exists.
    owner_.session.reset();
  }
}

TEST_F(QuicSessionSecurityTest, InfoDictionary) {
  MakeSecureSession();
  // Two streams are allowed but one is opened, so the expected 1 for open and total streams cannot
  // be the limit.
  test::GrantStreams(session(), 2);
  OpenStream open = OpenOneStream();
  connection_->stats().packets_lost = 4;
  base::DictValue info = session()->GetInfoAsValue({HostAndPort("alias.test", 443)});
  EXPECT_EQ("RFCv1", *base::DictFindString(info, "version"));
  EXPECT_EQ(1, base::DictFindInt(info, "open_streams"));
  EXPECT_EQ(1, base::DictFindInt(info, "total_streams"));
  EXPECT_EQ(true, base::DictFindBool(info, "connected"));
  ASSERT_TRUE(base::DictFindList(info, "aliases"));
  EXPECT_EQ(1u, base::DictFindList(info, "aliases")->size());
  // The test connection has no client connection ID, and the key must then be missing, not present
  // with an empty text.
  EXPECT_FALSE(base::DictFind(info, "client_connection_id"));
  ASSERT_TRUE(base::DictFindString(info, "connection_id"));
  EXPECT_EQ(session()->connection()->ServerConnectionIdText(),
            *base::DictFindString(info, "connection_id"));
  ASSERT_TRUE(base::DictFindString(info, "network_anonymization_key"));
  EXPECT_EQ(session()->session_key().network_anonymization_key.ToDebugString(),
            *base::DictFindString(info, "network_anonymization_key"));
  EXPECT_EQ(4, base::DictFindInt(info, "packets_lost"));
  // The packet counts are 64-bit and are written whole.
  const auto logged = [](uint64_t number) {
    return base::JsonWriteToString(10, NetLogNumberValue(number)).value_or("?");
  };
  // The counts lie around the 32-bit limits. From 2^31 - 1, adding 1 and 2 for the other fields
  // already leaves the signed range; 2^32 + 5 would show up as 5 if the upper half were lost.
  for (uint64_t count : {uint64_t{0x7fffffff}, uint64_t{1} << 31,
                         (uint64_t{1} << 32) + 5}) {
    SCOPED_TRACE(count);
    connection_->stats().packets_sent = count;
    connection_->stats().packets_received = count + 1;
    connection_->stats().packets_lost = count + 2;
    const base::DictValue large = session()->GetInfoAsValue({});
    // A missing key gives an empty text, which differs from the JSON of any number and so fails
    // the comparison.
    const auto written = [&](std::string_view key) {
      const base::Value* found = base::DictFind(large, key);
      return found ? base::JsonWriteToString(10, *found).value_or("?") : "";
    };
    EXPECT_EQ(logged(count), written("packets_sent"));
    EXPECT_EQ(logged(count + 1), written("packets_received"));
    EXPECT_EQ(logged(count + 2), written("packets_lost"));
  }
}

TEST_F(QuicSessionSecurityTest, HandshakeSettingsFollowTheTlsConfiguration) {
  // In the first case ech_enabled is true but the configuration is not handed over, so the session
  // must behave as with ECH off. The ECH list is set in every case and may reach the settings only
  // together with grease.
  const struct {
    const char* name;
    bool have_tls_config;
    bool ech_enabled;
    bool grease;
  } cases[] = {{"no TLS configuration", false, true, false},
               {"ECH on", true, true, true},
               {"ECH off", true, false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SSLContextConfig tls;
    tls.ech_enabled = c.ech_enabled;
    QuicClientSession::Config config;
    config.ech_config_list = {1, 2, 3};
    if (c.have_tls_config) config.ssl_context_config = tls;
    MakeSessionWithConfig(config);
    const QuicSpdyClientSessionBase::SSLSettings settings = session()->GetSSLConfig();
    EXPECT_EQ(c.grease, settings.ech_grease_enabled);
    EXPECT_EQ(c.grease ? config.ech_config_list : std::vector<uint8_t>(),
              settings.ech_config_list);
    // No trust anchor identifiers were configured in any of the cases, so none may appear in the
    // settings.
    EXPECT_TRUE(settings.trust_anchor_ids.empty());
    owner_.session.reset();
  }
}

TEST_F(QuicSessionSecurityTest, RejectMessagesAreMeasured) {
  MakeSecureSession();
  const int64_t before = HistogramCount("Net.QuicSession.RejectHasProof", 1);
  // The tag is packed with its first letter in the lowest byte: 'R' is 0x52, 'E' 0x45 and 'J'
  // 0x4A, which makes 0x4A4552.
  constexpr uint32_t kRej = 'R' | ('E' << 8) | ('J' << 16);
  session()->OnCryptoHandshakeMessageReceived({kRej, 2000, true, {}, ""});
  // Same message except for the tag: adding 1 turns the first letter into 'S', so it is no reject
  // and must not be counted. Of the two calls only the first adds a sample.
  session()->OnCryptoHandshakeMessageReceived({kRej + 1, 2000, true, {}, ""});
  EXPECT_EQ(before + 1, HistogramCount("Net.QuicSession.RejectHasProof", 1));
}

}  // namespace
}  // namespace net
