/*
 * Checks the NetworkContextClient bindings, from the table of rows down to single bytes. The first
 * test hands the table to shared checks that run over pipes; the others serialize parameters and
 * inspect them, or let a RawPipePeer play the far end. There the remote sends a call, the peer
 * reads the request, and a reply built by hand goes back with the same request id, which ties it
 * to the waiting callback. A reply is read before its callback runs, so one that cannot be read
 * leaves the callback unrun.
 */
#include "services/network/public/bindings/network_context_client.lumom.h"

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "base/functional/bind.h"
#include "base/task/thread_task_executor.h"
#include "gtest/gtest.h"
#include "lumo/bindings/test/fake_system_thunks.h"
#include "services/network/public/bindings/network_context_client_rows.lumom-test.h"
#include "services/network/public/bindings/test/interface_rows.h"
#include "services/network/public/bindings/test/raw_pipe_peer.h"
#include "services/network/public/bindings/test/record_test_util.h"

namespace network::lumom {
namespace {

using Rows = test::NetworkContextClientRows;

class NetworkContextClientBindingsTest : public testing::Test {
 protected:
  void SetUp() override { lumo::test::UseCoreThunks(); }

  // As a fixture member it outlives the remotes, which are locals of the test bodies and take its
  // task runner.
  base::ThreadTaskExecutor executor_;
};

TEST_F(NetworkContextClientBindingsTest, TheClientRowsTravelOverPipes) {
  test::CheckProxyWritesTheTableIds<Rows>(executor_);
  test::CheckRowsArriveAndAnswer<Rows>(executor_);
  test::CheckReplyFlagsBothWays<Rows>(executor_);
  // An entry is a label, a row index, pointers to follow, then the offset, value and width to
  // write, and the expected error. For the null origin, the path {8} follows the pointer at 8 to
  // the origin array, and offset 8 there is the first element, just past the array's header; hence
  // index 0 in the error.
  test::CheckPatchedRows<Rows>(
      executor_, "network.lumom.NetworkContextClient",
      {
          {"no process id", 0, {}, 8, 0, 4,
           "Invalid message: VALIDATION_ERROR_UNEXPECTED_NULL_POINTER (null "
           "field 1)"},
          {"no paths", 0, {}, 32, 0, 8,
           "Invalid message: VALIDATION_ERROR_UNEXPECTED_NULL_POINTER (null "
           "field 3)"},
          {"no URL", 0, {}, 40, 0, 8,
           "Invalid message: VALIDATION_ERROR_UNEXPECTED_NULL_POINTER (null "
           "field 4)"},
          {"a null origin", 1, {8}, 8, 0, 8,
           "Invalid message: VALIDATION_ERROR_UNEXPECTED_NULL_POINTER (null "
           "in array expecting valid pointers: array size - 1; index - 0)"},
      });
}

// Sixty-four paths make an array of 64 element pointers, each to a 16-byte
// path struct of its own, in the order of the paths.
TEST_F(NetworkContextClientBindingsTest, SixtyFourPathsMakeSixtyFourElements) {
  std::vector<FilePathRecord> paths;
  for (int i = 0; i < 64; ++i) {
    paths.push_back(FilePathRecord{"/upload/" + std::to_string(i)});
  }
  // This message is never sent; it just holds the serialized parameters.
  lumo::Message message(1, 0, 0);
  SerializeNetworkContextClientOpenFilesForUploadParams(
      &message, BrowserProcessMarker{}, true, paths,
      URLRecord{"https://a.test/form"});
  // The 48 bytes are the header, 16 for the process id written inline, the flag's word at 24, and
  // the pointers to the paths at 32 and the URL at 40.
  EXPECT_EQ(test::ParamsU32(message, 0), 48u);
  EXPECT_EQ(test::ParamsU32(message, 24) & 1, 1u);
  const uint64_t array = test::ParamsTarget(message, 32);
  // An array starts with its byte size and its element count, four bytes each, so 64 pointers take
  // 8 + 512 = 520 bytes.
  EXPECT_EQ(test::ParamsU32(message, array), 8u + 8 * 64);
  EXPECT_EQ(test::ParamsU32(message, array + 4), 64u);
  std::vector<uint64_t> seen;
  for (int i = 0; i < 64; ++i) {
    // Pointer i comes after the 8-byte array header, so pointer 3 is at array + 32.
    const uint64_t element = test::ParamsTarget(message, array + 8 + 8 * i);
    ASSERT_NE(element, 0u);
    EXPECT_EQ(test::ParamsU32(message, element), 16u);
    const uint64_t text = test::ParamsTarget(message, element + 8);
    const std::string want = "/upload/" + std::to_string(i);
    // A string is laid out as an array of characters: "/upload/7" has count 9, and its text begins
    // at text + 8.
    EXPECT_EQ(test::ParamsU32(message, text + 4), want.size());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(message.payload()) +
                              text + 8,
                          want.size()),
              want);
    if (!seen.empty()) {
      // Rising positions show that no two paths share a struct and that they were written in
      // order.
      EXPECT_GT(element, seen.back());
    }
    seen.push_back(element);
  }
}

// Replies written by hand come back to the caller through the proxy.
TEST_F(NetworkContextClientBindingsTest, RepliesReachTheCaller) {
  test::RawPipePeer peer;
  NetworkContextClientRemote remote(peer.Open(), executor_.GetTaskRunner());
  std::vector<std::string> seen;
  remote->OpenFilesForUpload(
      BrowserProcessMarker{}, true, {}, URLRecord{"https://a.test/"},
      base::BindSingleUse(
          [](std::vector<std::string>* seen, int32_t net_error,
             std::vector<FileRecord> files) {
            seen->push_back("files " + std::to_string(net_error) + " " +
                            std::to_string(files.size()));
          },
          &seen));
  remote->QueryOrigin(OriginRecord{"https", "a.test", 443, std::nullopt},
                      base::BindSingleUse(
                          [](std::vector<std::string>* seen, bool result) {
                            seen->push_back(result ? "origin true"
                                                   : "origin false");
                          },
                          &seen));
  // Requests arrive in the order of the calls, so the first is OpenFilesForUpload's and the second
  // QueryOrigin's; swapping them would put the wrong id on each reply.
  std::optional<lumo::Message> open = peer.Read();
  std::optional<lumo::Message> query = peer.Read();
  ASSERT_TRUE(open && query);

  lumo::Message files_reply(Rows::kRows[0].id, lumo::kMessageIsResponse, 0);
  SerializeNetworkContextClientOpenFilesForUploadResponseParams(
      &files_reply, 0, std::vector<FileRecord>{});
  files_reply.set_request_id(open->request_id());
  ASSERT_TRUE(peer.Write(std::move(files_reply)));

  lumo::Message bool_reply(Rows::kRows[2].id, lumo::kMessageIsResponse, 0);
  SerializeNetworkContextClientQueryOriginResponseParams(&bool_reply, false);
  bool_reply.set_request_id(query->request_id());
  const uint8_t byte = 0xFE;  // only bit 0 counts
  // The result is the first field after the 8-byte header. 0xFE is 11111110 in binary, so with bit
  // 0 clear the answer is false although the byte is not zero.
  std::memcpy(bool_reply.mutable_payload() + 8, &byte, 1);
  ASSERT_TRUE(peer.Write(std::move(bool_reply)));
  EXPECT_EQ(seen, (std::vector<std::string>{"files 0 0", "origin false"}));
}

// The origin list of a QueryOriginList reply holds origins only: one record
// whose parts make none fails the reply, unrun, and the pipe closes.
TEST_F(NetworkContextClientBindingsTest, AnOriginListReplyHoldsOriginsOnly) {
  const OriginRecord origin{"https", "a.test", 443, std::nullopt};
  for (bool readable : {true, false}) {
    SCOPED_TRACE(readable ? "origins" : "no origin");
    test::RawPipePeer peer;
    NetworkContextClientRemote remote(peer.Open(), executor_.GetTaskRunner());
    // Made anew in each round, so bad_messages holds just that round's reports.
    lumo::test::FakeSystemThunks fake;
    std::optional<std::vector<OriginRecord>> seen;
    remote->QueryOriginList(
        {origin}, base::BindSingleUse(
                      [](std::optional<std::vector<OriginRecord>>* seen,
                         const std::vector<OriginRecord>& origins) {
                        *seen = origins;
                      },
                      &seen));
    std::optional<lumo::Message> request = peer.Read();
    ASSERT_TRUE(request.has_value());
    // The first origin is good in both rounds, so the failure shows that one bad element is enough
    // to refuse the whole list.
    const OriginRecord second =
        readable ? OriginRecord{"http", "b.test", 8080, std::nullopt}
                 : OriginRecord{"sample", "sample", 1, std::nullopt};
    lumo::Message reply(Rows::kRows[1].id, lumo::kMessageIsResponse, 0);
    SerializeNetworkContextClientQueryOriginListResponseParams(
        &reply, {origin, second});
    reply.set_request_id(request->request_id());
    ASSERT_TRUE(peer.Write(std::move(reply)));
    EXPECT_EQ(peer.SeesClosure(), !readable);
    if (readable) {
      EXPECT_EQ(seen, (std::vector<OriginRecord>{origin, second}));
    } else {
      EXPECT_FALSE(seen.has_value());
      EXPECT_EQ(fake.bad_messages,
                std::vector<std::string>{
                    "Validation failed for network.lumom.NetworkContextClient."
                    "1  response [VALIDATION_ERROR_DESERIALIZATION_FAILED]"});
    }
  }
}

TEST_F(NetworkContextClientBindingsTest, ParseHeadersReplyMayHoldNoHeaders) {
  NetworkServiceParseHeadersResponseParams none;
  auto w = test::Write(none, [](const NetworkServiceParseHeadersResponseParams& v,
                                lumo::Message* m) {
    return SerializeNetworkServiceParseHeadersResponseParams(v, m);
  });
  // Absent headers are a null pointer in the first field, which the validator accepts.
  EXPECT_EQ(w->U64(8), 0u);
  ASSERT_EQ(test::Check(w->Tail(),
                        &ValidateNetworkServiceParseHeadersResponseParams),
            "");
  NetworkServiceParseHeadersResponseParams back;
  // Set beforehand, so the last check shows that the reader clears it.
  back.parsed_headers = ParsedHeaderSet{};
  ASSERT_TRUE(ReadNetworkServiceParseHeadersResponseParams(
      w->data(), &w->message, &back));
  EXPECT_FALSE(back.parsed_headers.has_value());
}

}  // namespace
}  // namespace network::lumom
