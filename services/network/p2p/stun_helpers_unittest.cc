/*
 * Checks STUN recognition against hand-built headers and the byte budget against a clock the test
 * sets by hand. The throttler test is one sequence on a single throttler: it reads the clock
 * through a pointer, and each packet that passes changes the budget the later expectations rely
 * on, so its steps can't be reordered.
 */
#include "services/network/p2p/stun_helpers.h"

#include <gtest/gtest.h>

#include <vector>

namespace network {
namespace {

// `length_field` is written as given, independent of `size`, so a case can make the two disagree.
// `size` must be at least 8, as the first eight bytes are written unconditionally.
std::vector<uint8_t> StunMessage(uint16_t type, uint16_t length_field, size_t size,
                                 uint8_t cookie0 = 0x21) {
  std::vector<uint8_t> bytes(size, 0);
  bytes[0] = static_cast<uint8_t>(type >> 8);
  bytes[1] = static_cast<uint8_t>(type & 0xFF);
  bytes[2] = static_cast<uint8_t>(length_field >> 8);
  bytes[3] = static_cast<uint8_t>(length_field & 0xFF);
  bytes[4] = cookie0;
  bytes[5] = 0x12;
  bytes[6] = 0xA4;
  bytes[7] = 0x42;
  return bytes;
}

TEST(StunHelpersTest, RecognisesCompleteMessages) {
  struct Case {
    std::vector<uint8_t> bytes;
    bool recognised;
  };
  // The third case passes because 20 + 8 = 28. The rejected ones are, in turn, an unlisted type, a
  // length promising 4 bytes that are absent, a wrong first cookie byte, 4 bytes beyond the stated
  // length, and a buffer one byte short of a header.
  const Case cases[] = {
      {StunMessage(0x0001, 0, 20), true},
      {StunMessage(0x0115, 0, 20), true},
      {StunMessage(0x0101, 8, 28), true},
      {StunMessage(0x0005, 0, 20), false},
      {StunMessage(0x0001, 4, 20), false},
      {StunMessage(0x0001, 0, 20, 0x22), false},
      {StunMessage(0x0001, 0, 24), false},
      {std::vector<uint8_t>(19, 0), false},
  };
  for (const Case& c : cases) {
    StunMessageType type{};
    EXPECT_EQ(GetStunPacketType(c.bytes, &type), c.recognised)
        << std::hex << ((c.bytes[0] << 8) | c.bytes[1]) << " size " << std::dec
        << c.bytes.size();
  }
  StunMessageType type{};
  ASSERT_TRUE(GetStunPacketType(StunMessage(0x0115, 0, 20), &type));
  EXPECT_EQ(type, StunMessageType::kDataIndication);
}

TEST(StunHelpersTest, RequestsAndResponsesConfirmAPeer) {
  for (auto type : {StunMessageType::kBindingRequest, StunMessageType::kBindingResponse,
                    StunMessageType::kAllocateRequest,
                    StunMessageType::kAllocateResponse}) {
    EXPECT_TRUE(IsRequestOrResponse(type)) << static_cast<int>(type);
  }
  for (auto type : {StunMessageType::kBindingErrorResponse,
                    StunMessageType::kDataIndication, StunMessageType::kSendRequest,
                    StunMessageType::kSharedSecretResponse}) {
    EXPECT_FALSE(IsRequestOrResponse(type)) << static_cast<int>(type);
  }
}

class FakeClock : public base::MonotonicClockSource {
 public:
  base::MonotonicTime Now() override { return now; }
  base::MonotonicTime now;
};

TEST(StunMessageThrottlerTest, BudgetPerPeriod) {
  FakeClock clock;
  clock.now = base::MonotonicTime() + base::TimeDelta::FromMilliseconds(500);
  StunMessageThrottler throttler(&clock);
  EXPECT_TRUE(throttler.DropNextPacket(262145));
  // 262143 + 1 fills the budget of 262144 exactly, so the next single byte is dropped.
  EXPECT_FALSE(throttler.DropNextPacket(262143));
  EXPECT_FALSE(throttler.DropNextPacket(1));
  EXPECT_TRUE(throttler.DropNextPacket(1));
  // The first period ends at one second; exactly then is still inside.
  clock.now = base::MonotonicTime() + base::TimeDelta::FromMilliseconds(1000);
  EXPECT_TRUE(throttler.DropNextPacket(1));
  clock.now = base::MonotonicTime() + base::TimeDelta::FromMilliseconds(1001);
  // This packet opens a period that runs to 2.001 s and uses its whole budget at once.
  EXPECT_FALSE(throttler.DropNextPacket(262144));
  EXPECT_TRUE(throttler.DropNextPacket(1));
  // A new period starts with the first packet after the end and lasts one
  // second from there.
  clock.now = base::MonotonicTime() + base::TimeDelta::FromMilliseconds(2002);
  // Too large even for a fresh budget, so it starts no period; the 10 bytes after it do, moving
  // the end to 3.002 s.
  EXPECT_TRUE(throttler.DropNextPacket(262145));
  EXPECT_FALSE(throttler.DropNextPacket(10));
  clock.now = base::MonotonicTime() + base::TimeDelta::FromMilliseconds(3001);
  // At 3.001 s that period is still open: 10 + 262134 = 262144 just fits, and one more byte does
  // not.
  EXPECT_FALSE(throttler.DropNextPacket(262134));
  EXPECT_TRUE(throttler.DropNextPacket(1));
}

}  // namespace
}  // namespace network
