/*
 * Exercises several small network bindings, both end to end and at the level of bytes. Bound joins
 * a remote and a receiver over one message pipe, so a call on the remote reaches a recording
 * implementation when the run loop runs, and the reply returns the same way. Where the bytes
 * matter, a RawPipePeer takes one side instead, to read what a remote sends or to feed a receiver
 * an altered message and watch the pipe close with a logged error. The dictionary test uses no
 * pipe and follows the pointers inside a serialized record.
 */
#include "services/network/public/bindings/small_services.lumom.h"

#include <cstring>
#include <string>
#include <vector>

#include "base/functional/bind.h"
#include "base/run_loop.h"
#include "base/task/thread_task_executor.h"
#include "gtest/gtest.h"
#include "lumo/bindings/test/fake_system_thunks.h"
#include "lumo/bindings/test/validation_test_util.h"
#include "lumo/bindings/wire_fields.h"
#include "services/network/public/bindings/test/raw_pipe_peer.h"

namespace network::lumom {
namespace {

using test::NewPipeEnd;
using test::ParamsTarget;
using test::ParamsU32;
using test::ParamsU64;
using test::RawPipePeer;

// Names addresses as the responder does: one name per address, announced
// the first time.
class FakeResponder : public MdnsResponder {
 public:
  void CreateNameForAddress(const IPAddressRecord& address,
                            CreateNameForAddressCallback callback) override {
    // operator[] starts a new address at 0, so the first create counts 1 and is fresh, while a
    // second one counts 2 and isn't. Once removals bring the count back to 0, the next create is
    // announced again.
    const bool fresh = ++uses_[address.address_bytes] == 1;
    std::move(callback).Run(
        "n" + std::to_string(address.address_bytes.back()) + ".local", fresh);
  }
  void RemoveNameForAddress(const IPAddressRecord& address,
                            RemoveNameForAddressCallback callback) override {
    // True only for the removal that balances the first create: after two creates the count goes
    // 2, 1, 0, giving false and then true. Both reply values carry this one result.
    const bool removed = --uses_[address.address_bytes] == 0;
    std::move(callback).Run(removed, removed);
  }

 private:
  std::map<std::vector<uint8_t>, int> uses_;
};

// Flattens each Start into one string that a test can compare whole, and answers -9 to a call that
// doesn't fit the running state.
class RecordingExporter : public NetLogExporter {
 public:
  void Start(FileRecord destination,
             const base::DictValue& extra_constants, int32_t capture_mode,
             uint64_t max_file_size, StartCallback callback) override {
    // The lookups are dereferenced below without a check, so callers must pass a "list" of at
    // least two integers and a "nested" dictionary holding a string "s", as Constants() does.
    const base::Value* list = base::DictFind(extra_constants, "list");
    const base::Value* nested = base::DictFind(extra_constants, "nested");
    seen.push_back(
        std::string("start ") + (destination.file.is_valid() ? "file" : "none") +
        (destination.async ? " async" : "") + " mode " +
        std::to_string(capture_mode) + " max " + std::to_string(max_file_size) +
        " list " +
        std::to_string(base::ValueGetInt(base::ListAt(base::ValueGetList(*list), 0))) + "," +
        std::to_string(base::ValueGetInt(base::ListAt(base::ValueGetList(*list), 1))) +
        " nested " +
        base::ValueGetString(*base::DictFind(base::ValueGetDict(*nested), "s")));
    // The reply is chosen before the state changes, so the first Start gets 0 and a repeated one
    // gets -9. Refused starts are still recorded in seen.
    std::move(callback).Run(running_ ? -9 : 0);
    running_ = true;
  }
  void Stop(const base::DictValue&, StopCallback callback) override {
    std::move(callback).Run(running_ ? 0 : -9);
    running_ = false;
  }
  std::vector<std::string> seen;

 private:
  bool running_ = false;
};

class SmallServicesTest : public testing::Test {
 protected:
  void SetUp() override { lumo::test::UseCoreThunks(); }
  base::ThreadTaskExecutor executor_;
};

template <typename Remote, typename Receiver, typename Impl>
struct Bound {
  explicit Bound(Impl* impl, base::ThreadTaskExecutor& executor) {
    lumo::ScopedHandle a, b;
    // gtest's ASSERT macros return from the enclosing function and can't be used in a constructor,
    // hence CHECK_EQ.
    CHECK_EQ(lumo::CreateMessagePipe(a, b), LUMO_RESULT_OK);
    receiver = std::make_unique<Receiver>(impl, std::move(b),
                                          executor.GetTaskRunner());
    remote = std::make_unique<Remote>(std::move(a), executor.GetTaskRunner());
  }
  // impl isn't owned here: tests declare it before the Bound, so it is destroyed after the
  // receiver that points to it.
  std::unique_ptr<Receiver> receiver;
  std::unique_ptr<Remote> remote;
};

TEST_F(SmallServicesTest, TheResponderNamesAnAddressOnce) {
  FakeResponder responder;
  Bound<MdnsResponderRemote, MdnsResponderReceiver, FakeResponder> bound(
      &responder, executor_);
  std::vector<std::string> replies;
  const IPAddressRecord address{{192, 168, 0, 7}};
  for (int i = 0; i < 2; ++i) {
    (*bound.remote)->CreateNameForAddress(
        address, base::BindSingleUse(
                     [](std::vector<std::string>* r, const std::string& name,
                        bool announced) {
                       r->push_back(name + (announced ? " announced" : ""));
                     },
                     &replies));
  }
  for (int i = 0; i < 2; ++i) {
    (*bound.remote)->RemoveNameForAddress(
        address, base::BindSingleUse(
                     [](std::vector<std::string>* r, bool removed, bool bye) {
                       r->push_back(std::string(removed ? "removed" : "kept") +
                                    (bye ? " farewell" : ""));
                     },
                     &replies));
  }
  // Delivers the requests and then their replies. The callbacks hold a pointer to replies, so it
  // must stay alive until this returns.
  base::RunLoop().RunUntilIdle();
  // The use count runs 1, 2, 1, 0: only the first create announces and only the last removal says
  // farewell.
  EXPECT_EQ(replies,
            (std::vector<std::string>{"n7.local announced", "n7.local", "kept",
                                      "removed farewell"}));
}

// The exporter's recorded string and the byte offsets in DictionariesTravelAsValueUnions both
// depend on this exact shape; another key could shift the entries.
base::DictValue Constants() {
  base::ListValue list;
  base::ListAppend(list, base::ValueFromInt(1));
  base::ListAppend(list, base::ValueFromInt(-2));
  base::DictValue nested;
  nested.SetString("s", "text");
  base::DictValue constants;
  constants.SetList("list", std::move(list));
  constants.SetDict("nested", std::move(nested));
  constants.SetDouble("d", 2.5);
  return constants;
}

TEST_F(SmallServicesTest, TheExporterGetsItsFileAndDictionary) {
  RecordingExporter exporter;
  Bound<NetLogExporterRemote, NetLogExporterReceiver, RecordingExporter> bound(
      &exporter, executor_);
  std::vector<int32_t> results;
  // A callback is consumed by running it, so each call gets a new one that appends to the same
  // results.
  auto result = [&results] {
    return base::BindSingleUse(
        [](std::vector<int32_t>* r, int32_t error) { r->push_back(error); },
        &results);
  };
  (*bound.remote)->Stop(base::DictValue(), result());
  // ~uint64_t{0} sets all 64 bits, so a size narrowed on the way would show up in the recorded
  // text.
  for (int i = 0; i < 2; ++i) {
    (*bound.remote)->Start(FileRecord{NewPipeEnd(), true}, Constants(), 3,
                           ~uint64_t{0}, result());
  }
  base::RunLoop().RunUntilIdle();
  // Stop while idle gives -9, the first Start 0, and the second Start -9 because the exporter is
  // already running.
  EXPECT_EQ(results, (std::vector<int32_t>{-9, 0, -9}));
  ASSERT_EQ(exporter.seen.size(), 2u);
  EXPECT_EQ(exporter.seen[0],
            "start file async mode 3 max 18446744073709551615 list 1,-2 nested "
            "text");
}

TEST_F(SmallServicesTest, DictionariesTravelAsValueUnions) {
  lumo::Message message(1, 0, 0);
  // The helpers below add this position, so the offsets in the checks count from the start of the
  // record.
  const size_t at = SerializeDictValueRecord(Constants(), &message);
  auto u32 = [&](size_t offset) {
    uint32_t v;
    std::memcpy(&v, message.data() + at + offset, 4);
    return v;
  };
  // A pointer is stored as the distance from its own field, so a field at 8 that holds 8 leads to
  // 16.
  auto target = [&](size_t offset) {
    uint64_t v;
    std::memcpy(&v, message.data() + at + offset, 8);
    return offset + v;
  };
  EXPECT_EQ(u32(0), 16u);
  const size_t map = target(8);
  // An 8-byte header and two 8-byte pointers; the one at 16 leads to the values.
  EXPECT_EQ(u32(map), 24u);
  const size_t values = target(map + 16);
  // An array has its element count at 4 and its elements from 8. Each value here takes 16 bytes,
  // with the tag at 4 and the data at 8.
  EXPECT_EQ(u32(values + 4), 3u);
  // Keys in order: "d", "list", "nested".
  EXPECT_EQ(u32(values + 8 + 4), 3u);        // double
  EXPECT_EQ(u32(values + 8 + 16 + 4), 7u);   // list
  EXPECT_EQ(u32(values + 8 + 32 + 4), 6u);   // dictionary
  // Two hops: the data of the second value points to a list record, whose own field at 8 points to
  // the element array.
  const size_t list = target(target(values + 8 + 16 + 8) + 8);
  EXPECT_EQ(u32(list + 4), 2u);
  EXPECT_EQ(u32(list + 8 + 4), 2u);  // integer
  // The second element starts at 8 + 16 and its data lies 8 further on, at 8 + 24.
  EXPECT_EQ(u32(list + 8 + 24), uint32_t(-2));
}

TEST_F(SmallServicesTest, ExporterRefusesCaptureModeFour) {
  RecordingExporter exporter;
  RawPipePeer peer;
  NetLogExporterReceiver receiver(&exporter, peer.Open(),
                                  executor_.GetTaskRunner());
  lumo::test::ErrorLogCapture log;
  lumo::Message message(NetLogExporter::kStartName,
                        lumo::kMessageExpectsResponse, 0);
  message.set_request_id(1);
  FileRecord file{NewPipeEnd(), false};
  SerializeNetLogExporterStartParams(&message, file, Constants(), 0, 0);
  const uint32_t four = 4;
  // Overwriting the mode after a valid serialization leaves it as the one bad field. It sits at
  // 24, behind the 8-byte header and two pointers.
  std::memcpy(message.mutable_payload() + 24, &four, 4);
  ASSERT_TRUE(peer.Write(std::move(message)));
  EXPECT_TRUE(exporter.seen.empty());
  EXPECT_TRUE(peer.SeesClosure());
  ASSERT_FALSE(log.lines().empty());
  EXPECT_EQ(log.lines()[0],
            "Invalid message: VALIDATION_ERROR_UNKNOWN_ENUM_VALUE");
}

// The second entry of AttachHeaderClientForRequest takes the request as an
// rvalue and hands it to the first.
class RecordingAttacher : public TrustedURLLoaderHeaderClient {
 public:
  using TrustedURLLoaderHeaderClient::AttachHeaderClientForRequest;
  void AttachHeaderClient(int32_t request_id,
                          lumo::PendingReceiverHandle) override {
    seen.push_back("attach " + std::to_string(request_id));
  }
  // Overriding this overload would hide the inherited rvalue one from name lookup; the
  // using-declaration above keeps it visible.
  void AttachHeaderClientForRequest(ResourceRequest& request,
                                    lumo::PendingReceiverHandle) override {
    seen.push_back("attach for " + request.url.url);
  }
  std::vector<std::string> seen;
};

TEST_F(SmallServicesTest, HeaderClientAttachmentsTravelWithoutReply) {
  RawPipePeer peer;
  TrustedURLLoaderHeaderClientRemote remote(peer.Open(),
                                            executor_.GetTaskRunner());
  ResourceRequest request;
  request.url.url = "https://a.test/";
  remote->AttachHeaderClientForRequest(
      request, lumo::PendingReceiverHandle(NewPipeEnd()));
  std::optional<lumo::Message> sent = peer.Read();
  ASSERT_TRUE(sent.has_value());
  EXPECT_EQ(sent->flags(), 0u);
  // Reading the struct header as 64 bits checks the size, 24, and a version of 0 together.
  EXPECT_EQ(ParamsU64(*sent, 0), 24u);
  EXPECT_EQ(ParamsU64(*sent, ParamsTarget(*sent, 8)), 304u);
  // A handle travels as an index into the message's attached handles, so 0 is the first of them.
  EXPECT_EQ(ParamsU32(*sent, 16), 0u);
  remote->AttachHeaderClient(9, lumo::PendingReceiverHandle(NewPipeEnd()));
  sent = peer.Read();
  ASSERT_TRUE(sent.has_value());
  EXPECT_EQ(sent->name(), 0x7C2174B5u);
  EXPECT_EQ(ParamsU32(*sent, 8), 9u);
  EXPECT_EQ(ParamsU32(*sent, 12), 0u);

  RecordingAttacher attacher;
  ResourceRequest moved;
  moved.url.url = "https://b.test/";
  // An rvalue can't bind to ResourceRequest&, so this call picks the base's second entry, which
  // must end up in the override above.
  static_cast<TrustedURLLoaderHeaderClient&>(attacher)
      .AttachHeaderClientForRequest(std::move(moved),
                                    lumo::PendingReceiverHandle());
  EXPECT_EQ(attacher.seen,
            std::vector<std::string>{"attach for https://b.test/"});
}

class NoHandle : public PreloadedSharedDictionaryInfoHandle {};

TEST_F(SmallServicesTest, TheDictionaryHandleRefusesEveryRequest) {
  NoHandle handle;
  RawPipePeer peer;
  PreloadedSharedDictionaryInfoHandleReceiver receiver(
      &handle, peer.Open(), executor_.GetTaskRunner());
  lumo::test::ErrorLogCapture log;
  lumo::Message message(1, 0, 0);
  // A bare 8-byte struct header makes well-formed empty params, which leaves the method name as
  // the reason for the refusal.
  lumo::wire::AllocateStruct(message.payload_buffer(), 8);
  ASSERT_TRUE(peer.Write(std::move(message)));
  EXPECT_TRUE(peer.SeesClosure());
  ASSERT_FALSE(log.lines().empty());
  EXPECT_EQ(log.lines()[0],
            "Invalid message: VALIDATION_ERROR_MESSAGE_HEADER_UNKNOWN_METHOD");
}

}  // namespace
}  // namespace network::lumom
