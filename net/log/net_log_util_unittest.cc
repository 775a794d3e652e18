#include "net/log/net_log_util.h"

#include <string>

#include "base/metrics/field_trial.h"
#include "base/time/time.h"
#include "gtest/gtest.h"
#include "net/base/quic_error_codes.h"

namespace net {
namespace {

TEST(NetLogConstantsTest, KeysAndTables) {
  const base::DictValue constants = NetLogConstants(NetLogConstantsMode::kFull);
  EXPECT_EQ(base::DictFindInt(constants, "logFormatVersion"), 1);
  EXPECT_EQ(base::DictSize(*base::DictFindDict(constants, "logEventTypes")),
            627u);
  EXPECT_EQ(base::DictSize(*base::DictFindDict(constants, "logSourceType")),
            53u);
  EXPECT_EQ(base::DictFindIntByPath(constants, "logEventPhase.PHASE_END"), 2);
  EXPECT_EQ(base::DictSize(*base::DictFindDict(constants, "certStatusFlag")),
            21u);
  EXPECT_EQ(base::DictFindIntByPath(constants,
                                    "certStatusFlag.SELF_SIGNED_LOCAL_NETWORK"),
            268435456);
  EXPECT_EQ(base::DictSize(*base::DictFindDict(constants, "loadFlag")), 21u);
  EXPECT_EQ(base::DictSize(*base::DictFindDict(constants, "loadState")), 16u);
  EXPECT_EQ(base::DictFindIntByPath(constants, "loadState.READING_RESPONSE"),
            15);
  EXPECT_EQ(base::DictFindIntByPath(constants,
                                    "certVerifyFlags."
                                    "VERIFY_SXG_CT_REQUIREMENTS"),
            8);
  EXPECT_EQ(base::DictFindIntByPath(constants, "secureDnsMode.Secure"), 2);
  EXPECT_EQ(base::DictSize(*base::DictFindDict(constants, "clientInfo")), 0u);

  const base::DictValue* dns = base::DictFindDict(constants, "dnsQueryType");
  EXPECT_EQ(base::DictSize(*dns), 7u);
  EXPECT_EQ(base::DictFindInt(*dns, "HTTPS"), 7);
  for (auto [name, value] : *dns)
    EXPECT_NE(base::ValueGetInt(value), 6) << name;
}

TEST(NetLogConstantsTest, NetErrorsByShortName) {
  const base::DictValue constants = NetLogConstants(NetLogConstantsMode::kFull);
  const base::DictValue* errors = base::DictFindDict(constants, "netError");
  ASSERT_NE(errors, nullptr);
  EXPECT_EQ(base::DictSize(*errors), 245u);
  EXPECT_EQ(base::DictFindInt(*errors, "net::OK"), 0);
  EXPECT_EQ(base::DictFindInt(*errors, "ERR_IO_PENDING"), -1);
  EXPECT_EQ(base::DictFindInt(*errors, "ERR_TIMED_OUT"), -7);
  for (auto [name, value] : *errors) {
    if (name == "net::OK") continue;
    EXPECT_EQ(name.rfind("ERR_", 0), 0u) << name;
    EXPECT_LT(base::ValueGetInt(value), 0) << name;
  }
}

// The QUIC codes under the names the QUIC layer prints for them, so that a
// reader of a close or reset entry finds the name its code stands for.
TEST(NetLogConstantsTest, QuicCodesByName) {
  const base::DictValue constants = NetLogConstants(NetLogConstantsMode::kFull);
  const base::DictValue* errors = base::DictFindDict(constants, "quicError");
  ASSERT_NE(errors, nullptr);
  EXPECT_EQ(base::DictSize(*errors), QuicErrorCodeNames().size());
  EXPECT_EQ(base::DictFindInt(*errors, "QUIC_NO_ERROR"), 0);
  EXPECT_EQ(base::DictFindInt(*errors, "QUIC_PEER_GOING_AWAY"), 16);
  EXPECT_EQ(base::DictFindInt(*errors, "QUIC_CLIENT_LOST_NETWORK_ACCESS"), 215);
  for (auto [name, value] : *errors) {
    const int code = base::ValueGetInt(value);
    EXPECT_GE(code, 0) << name;
    EXPECT_LE(code, 222) << name;
    EXPECT_EQ(QuicErrorCodeToString(static_cast<QuicErrorCode>(code)), name);
  }
  const base::DictValue* resets =
      base::DictFindDict(constants, "quicRstStreamError");
  ASSERT_NE(resets, nullptr);
  EXPECT_EQ(base::DictSize(*resets), QuicRstStreamErrorCodeNames().size());
  EXPECT_EQ(base::DictFindInt(*resets, "QUIC_STREAM_NO_ERROR"), 0);
  EXPECT_EQ(base::DictFindInt(*resets, "QUIC_STREAM_CANCELLED"), 6);
  EXPECT_EQ(base::DictFindInt(*resets, "QUIC_BAD_APPLICATION_PAYLOAD"), 7);
  EXPECT_EQ(
      base::DictFindInt(*resets, "QUIC_STREAM_GENERAL_PROTOCOL_ERROR"), 18);
  EXPECT_EQ(base::DictFindInt(*resets, "QUIC_STREAM_INTERNAL_ERROR"), 19);
  for (auto [name, value] : *resets) {
    EXPECT_GE(base::ValueGetInt(value), 0) << name;
    EXPECT_LE(base::ValueGetInt(value), 38) << name;
  }
}

TEST(NetLogConstantsTest, FieldTrialsOnlyInFullMode) {
  const base::DictValue full = NetLogConstants(NetLogConstantsMode::kFull);
  const base::ListValue* trials =
      base::DictFindList(full, "activeFieldTrialGroups");
  ASSERT_NE(trials, nullptr);
  EXPECT_TRUE(trials->empty());  // No trial list in this test.
  EXPECT_FALSE(base::DictContains(
      NetLogConstants(NetLogConstantsMode::kWithoutFieldTrials),
      "activeFieldTrialGroups"));
}

// Each active trial as "trial:group", in the order the trial list gives
// them; a registered trial whose group nobody asked for is not active.
TEST(NetLogConstantsTest, ActiveFieldTrialsAsTrialColonGroup) {
  base::FieldTrialList list(nullptr);
  for (const char* name : {"Zeta", "Alpha", "Idle"}) {
    base::TaskRunnerRef<base::FieldTrial> trial(
        new base::FieldTrial(name, "Default"));
    ASSERT_TRUE(base::FieldTrialList::Register(trial));
  }
  base::FieldTrialList::Find("Zeta")->ChooseGroup("On", 1);
  base::FieldTrialList::Find("Zeta")->SettleGroup();
  base::FieldTrialList::Find("Alpha")->SettleGroup();
  const std::vector<std::string> expected = {"Alpha:Default", "Zeta:On"};
  std::vector<std::string> listed;
  for (const base::Value& entry : ActiveFieldTrialGroupsList())
    listed.push_back(base::ValueGetString(entry));
  EXPECT_EQ(listed, expected);
  const base::DictValue constants = NetLogConstants(NetLogConstantsMode::kFull);
  const base::ListValue* in_constants =
      base::DictFindList(constants, "activeFieldTrialGroups");
  ASSERT_NE(in_constants, nullptr);
  EXPECT_EQ(in_constants->size(), 2u);
}

TEST(NetLogConstantsTest, TimeTickOffsetTurnsLogTimesIntoUnixTime) {
  const base::DictValue constants = NetLogConstants(NetLogConstantsMode::kFull);
  const std::optional<double> offset =
      base::DictFindDouble(constants, "timeTickOffset");
  ASSERT_TRUE(offset.has_value());
  const double log_now_ms =
      static_cast<double>(base::MonotonicNow().ToMicroseconds() / 1000);
  const double unix_now_ms =
      static_cast<double>(base::WallTimeToUnixMillis(base::WallClockNow()));
  EXPECT_NEAR(log_now_ms + *offset, unix_now_ms, 5000);
}

}  // namespace
}  // namespace net
