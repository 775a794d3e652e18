/*
 * Checks the resolver interface at three levels: a result record by itself, whole calls over a
 * pipe, and the parameter structs of single calls. The pipe test connects a remote to a receiver
 * backed by a recording implementation, runs the message loop and compares what arrived. The
 * parameter tests serialize a call without sending it, then patch one word and look at the
 * validator's verdict. The query type has one numbering in values and another on the wire, so both
 * kinds of test pin it.
 */
#include "services/network/public/bindings/host_resolver.lumom.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/functional/bind.h"
#include "base/run_loop.h"
#include "base/task/thread_task_executor.h"
#include "gtest/gtest.h"
#include "lumo/bindings/test/fake_system_thunks.h"
#include "services/network/public/bindings/test/record_test_util.h"

namespace network::lumom {
namespace {

using test::Check;
using test::SetU32;
using test::Write;

class HostResolverBindingsTest : public testing::Test {
 protected:
  void SetUp() override { lumo::test::UseCoreThunks(); }
  base::ThreadTaskExecutor executor_;
};

// A success cannot carry the secure-network flag: such a record validates
// but fails reading; a failure may carry it.
TEST_F(HostResolverBindingsTest, ASuccessCannotComeFromASecureNetwork) {
  const struct {
    int32_t error;
    bool secure;
    bool reads;
  } cases[] = {{0, false, true}, {0, true, false}, {-105, true, true},
               {-105, false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.error) + (c.secure ? " secure" : ""));
    auto w = Write(ResolutionErrorInfoRecord{c.error, c.secure},
                   [](const ResolutionErrorInfoRecord& v, lumo::Message* m) {
                     return SerializeResolutionErrorInfoRecord(v, m);
                   });
    // 16 bytes are the header, the error at 8 and the flag in bit 0 of the word at 12.
    EXPECT_EQ(w->U32(0), 16u);
    EXPECT_EQ(w->U32(8), static_cast<uint32_t>(c.error));
    EXPECT_EQ(w->U32(12) & 1, c.secure ? 1u : 0u);
    ASSERT_EQ(Check(w->Tail(), &ValidateResolutionErrorInfoRecord), "");
    ResolutionErrorInfoRecord back;
    EXPECT_EQ(ReadResolutionErrorInfoRecord(w->data(), &w->message, &back),
              c.reads);
    // A failed read promises nothing about the result, so it is compared only after a success.
    if (c.reads) {
      EXPECT_EQ(back, (ResolutionErrorInfoRecord{c.error, c.secure}));
    }
  }
}

// Keeps what each call delivers for the test to compare after the loop has run. MdnsListen answers
// from inside the call with -2, a value the test can recognise when the reply comes back.
class RecordingResolver : public HostResolver {
 public:
  void ResolveHost(const HostResolverHost&, const NetworkAnonymizationKey&,
                   std::optional<ResolveHostParameters> options,
                   lumo::PendingRemoteHandle client) override {
    had_options.push_back(options.has_value());
    clients_valid.push_back(client.is_valid());
  }
  void MdnsListen(const HostPortRecord& host, int32_t query_type,
                  lumo::PendingRemoteHandle, MdnsListenCallback callback) override {
    hosts.push_back(host.host);
    types.push_back(query_type);
    std::move(callback).Run(-2);
  }
  std::vector<bool> had_options;
  std::vector<bool> clients_valid;
  std::vector<std::string> hosts;
  std::vector<int32_t> types;
};

// Makes a pipe, wraps one end as a remote to pass along and gives the other to the caller, who
// keeps the pipe's peer open for as long as it holds that handle.
lumo::PendingRemoteHandle NewRemote(lumo::ScopedHandle* keep) {
  lumo::ScopedHandle a, b;
  EXPECT_EQ(lumo::CreateMessagePipe(a, b), LUMO_RESULT_OK);
  *keep = std::move(b);
  return lumo::PendingRemoteHandle(std::move(a), 0);
}

// Through a pipe: a resolve without options arrives without them; the
// HTTPS query type of a listen travels as 6 and arrives as 7, with the
// listen's reply.
TEST_F(HostResolverBindingsTest, CallsArriveWithTheirValues) {
  lumo::ScopedHandle a, b;
  ASSERT_EQ(lumo::CreateMessagePipe(a, b), LUMO_RESULT_OK);
  RecordingResolver impl;
  HostResolverReceiver receiver(&impl, std::move(b), executor_.GetTaskRunner());
  HostResolverRemote remote(std::move(a), executor_.GetTaskRunner());
  // Both ends are declared out here so that they stay open until the calls have been delivered.
  lumo::ScopedHandle client_end, listen_end;
  remote->ResolveHost(HostPortRecord{"host.test", 80}, EmptyKeyMarker(),
                      std::nullopt, NewRemote(&client_end));
  // The callback holds a bare pointer to this variable, so it must outlive the loop run. It starts
  // out absent, which tells a missing reply from any number.
  std::optional<int32_t> listened;
  remote->MdnsListen(HostPortRecord{"printer.local", 631}, 7,
                     NewRemote(&listen_end),
                     base::BindSingleUse(
                         [](std::optional<int32_t>* out, int32_t rv) { *out = rv; },
                         &listened));
  // This run delivers both calls and brings the listen's reply back, so the checks have to come
  // after it.
  base::RunLoop().RunUntilIdle();
  EXPECT_EQ(impl.had_options, std::vector<bool>{false});
  EXPECT_EQ(impl.clients_valid, std::vector<bool>{true});
  EXPECT_EQ(impl.hosts, std::vector<std::string>{"printer.local"});
  EXPECT_EQ(impl.types, std::vector<int32_t>{7});
  EXPECT_EQ(listened, -2);
}

// The listen's query type on the wire: 6 is the largest known value.
TEST_F(HostResolverBindingsTest, MdnsListenRefusesUnknownQueryTypes) {
  lumo::ScopedHandle keep;
  auto message = std::make_unique<test::Written>();
  message->at = SerializeHostResolverMdnsListenParams(
      &message->message, HostPortRecord{"printer.local", 631}, 7,
      NewRemote(&keep));
  EXPECT_EQ(message->U32(16), 6u);
  std::vector<uint64_t> words = message->Tail();
  EXPECT_EQ(Check(words, &ValidateHostResolverMdnsListenParams, 1), "");
  // The 7 that the call was given is a valid query type, but the same number placed on the wire
  // lies past the end of the range.
  SetU32(&words, 16, 7);
  EXPECT_EQ(Check(words, &ValidateHostResolverMdnsListenParams, 1),
            test::kEnum);
}

// The host union's size word: 0 is a missing host, 16 the only size a
// present union may have.
TEST_F(HostResolverBindingsTest, TheHostUnionMustSaySixteen) {
  constexpr char kRange[] =
      "Invalid message: VALIDATION_ERROR_ILLEGAL_MEMORY_RANGE";
  // The sizes 8 and 24 stand on either side of 16: a larger size is refused just like a smaller
  // one, so the check is for equality and not for a minimum.
  const struct {
    uint32_t size;
    std::string want;
  } cases[] = {{0, test::NullField(1)}, {1, kRange}, {8, kRange},
               {16, ""},                {24, kRange}};
  lumo::ScopedHandle keep;
  std::optional<ResolveHostParameters> no_options;
  auto message = std::make_unique<test::Written>();
  message->at = SerializeHostResolverResolveHostParams(
      &message->message, HostPortRecord{"host.test", 80}, EmptyKeyMarker(),
      no_options, NewRemote(&keep));
  // The union lies inside the parameter struct, right after its 8-byte header, so its size word is
  // at 8 with no pointer to follow. Asserting this first makes sure that the patches below hit the
  // size.
  ASSERT_EQ(message->U32(8), 16u);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    // Every case starts from the valid words again, so only the size differs from a message that
    // passes.
    std::vector<uint64_t> words = message->Tail();
    SetU32(&words, 8, c.size);
    EXPECT_EQ(Check(words, &ValidateHostResolverResolveHostParams, 1), c.want);
  }
}

}  // namespace
}  // namespace network::lumom
