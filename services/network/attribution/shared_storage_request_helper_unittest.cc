/*
 * Exercises the parser, the request-header check and the helper with literal header strings. The
 * small builders construct expected operations, so a parsed batch can be compared as a whole
 * vector, with its batch lock checked separately. The helper tests pass built response headers to
 * ProcessResponse and then look at what the recording observer kept, where replies[0] answers
 * reports[0]. An observer is declared before the helper that points to it and is therefore
 * destroyed after it, as the helper's raw pointer requires. Running a stored reply by hand lets a
 * test see exactly when the done callback fires.
 */
#include "services/network/attribution/shared_storage_request_helper.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/functional/bind.h"
#include "base/test/scoped_feature_state_for_testing.h"
#include "services/network/attribution/recording_network_service_observer_for_testing.h"
#include <gtest/gtest.h>

namespace network {
namespace {

using lumom::StorageMethodWithOptions;

lumom::StorageArgumentRecord Arg(std::u16string_view text) {
  lumom::StorageArgumentRecord argument;
  argument.text.units.assign(text.begin(), text.end());
  return argument;
}

StorageMethodWithOptions Set(std::u16string_view key, std::u16string_view value,
                             bool ignore = false) {
  // The lock stays empty here; WithLock adds one where a case expects it.
  return {lumom::StorageSetRecord{Arg(key), Arg(value), ignore}, std::nullopt};
}
StorageMethodWithOptions Clear() { return {lumom::StorageClearMarker{}, {}}; }
StorageMethodWithOptions Delete(std::u16string_view key) {
  return {lumom::StorageDeleteRecord{Arg(key)}, std::nullopt};
}
StorageMethodWithOptions Append(std::u16string_view key,
                                std::u16string_view value) {
  return {lumom::StorageAppendRecord{Arg(key), Arg(value)}, std::nullopt};
}
// Takes the operation by value and changes that copy, so it can wrap a fresh builder result
// directly.
StorageMethodWithOptions WithLock(StorageMethodWithOptions method,
                                  std::string lock) {
  method.with_lock = lumom::LockNameRecord{std::move(lock)};
  return method;
}

// A with_lock on a method stays with that method, while one on an "options" member fills
// batch_lock and adds no method. In the first row three members therefore give two methods and the
// lock "L".
TEST(SharedStorageWritesTest, ParsesMembersAndSkipsWhatDoesNotFit) {
  struct Case {
    const char* header;
    std::vector<StorageMethodWithOptions> methods;
    std::optional<std::string> batch_lock;
  } cases[] = {
      {"set;key=a;value=b, clear, options;with_lock=L",
       {Set(u"a", u"b"), Clear()},
       "L"},
      // Tokens and byte sequences are texts too; ignore_if_present takes a
      // boolean only.
      {"set;key=k;value=:dg==:;ignore_if_present, append;key=\"x\";value=y",
       {Set(u"k", u"v", true), Append(u"x", u"y")},
       std::nullopt},
      {"set;key=k;value=v;ignore_if_present=\"yes\"", {Set(u"k", u"v")}, {}},
      // An empty key is refused, an empty value accepted.
      {"delete;key=\"\", set;key=k;value=\"\"", {Set(u"k", u"")}, {}},
      // Missing parts, inner lists, numbers and unknown names are skipped.
      {"set;key=a, (set clear), 5, delete, frobnicate;key=a, delete;key=z",
       {Delete(u"z")},
       {}},
      // A later key replaces an earlier one; a lock starting with "-" is
      // dropped.
      {"delete;key=a;key=b;with_lock=\"-x\"", {Delete(u"b")}, {}},
      {"delete;key=a;with_lock=m", {WithLock(Delete(u"a"), "m")}, {}},
      // Every "options" member sets the batch lock anew.
      {"options;with_lock=a, options;with_lock=\"-b\"", {}, std::nullopt},
      {"options;with_lock=\"-b\";with_lock=c", {}, "c"},
      // Names are case-sensitive.
      {"Set;key=a;value=b, CLEAR", {}, {}},
  };
  // Skipping is judged member by member: the row that starts with a key but no value has six
  // members and still expects its last one, Delete(u"z").
  for (const Case& c : cases) {
    std::optional<SharedStorageWriteBatch> batch =
        ParseSharedStorageWrites(c.header);
    // Parsing has to succeed even for rows that expect no methods. The assertion also guards the
    // dereferences below.
    ASSERT_TRUE(batch) << c.header;
    EXPECT_EQ(batch->methods, c.methods) << c.header;
    EXPECT_EQ(batch->batch_lock, c.batch_lock) << c.header;
  }
  // An inner list left open breaks the syntax of the whole value, so the result is empty. A
  // well-formed value with nothing usable, such as "CLEAR", gives a batch without methods instead.
  EXPECT_FALSE(ParseSharedStorageWrites("set;key=(a"));
}

TEST(SharedStorageWritesTest, KeyAndValueLengthLimits) {
  // Tests both sides of the limit: 2621440 units are accepted, 2621441 drop the member. The text
  // is ASCII, so one header byte becomes one UTF-16 unit and the two counts agree.
  const std::string longest(kMaxSharedStorageKeyOrValueLength, 'k');
  const std::string too_long = longest + "k";
  // The oversized member comes last here and first in the "append" value below, so a usable
  // neighbour must survive in either position.
  auto batch = ParseSharedStorageWrites("delete;key=" + longest +
                                        ", delete;key=" + too_long);
  ASSERT_TRUE(batch);
  ASSERT_EQ(batch->methods.size(), 1u);
  const std::u16string longest16(kMaxSharedStorageKeyOrValueLength, u'k');
  EXPECT_EQ(batch->methods, (std::vector{Delete(longest16)}));
  // The same limit holds for values.
  batch = ParseSharedStorageWrites("append;key=a;value=" + too_long +
                                   ", append;key=b;value=" + longest);
  ASSERT_TRUE(batch);
  EXPECT_EQ(batch->methods, (std::vector{Append(u"b", longest16)}));
}

TEST(SharedStorageWritesTest, WritableHeaderMustBeTrue) {
  // Only a single boolean true passes. Surrounding spaces are tolerated, but the integer 1 and the
  // two-member list "?1, ?1" are not.
  struct Case {
    std::optional<const char*> value;
    bool writable;
  } cases[] = {{"?1", true}, {" ?1 ", true}, {"?0", false},
               {"1", false},  {"?1, ?1", false}, {std::nullopt, false}};
  for (const Case& c : cases) {
    net::HttpRequestHeaders headers;
    // The name is stored in lower case while the constant is capitalised, so this lookup has to
    // ignore case. A row without a value leaves the header out, which counts as not writable.
    if (c.value) headers.Put("sec-shared-storage-writable", *c.value);
    EXPECT_EQ(IsSharedStorageWritable(headers), c.writable)
        << (c.value ? *c.value : "(absent)");
  }
}

// The steps build on each other, because eligibility is state kept in the helper: it starts false
// and then goes true, true, false, true. A null observer is enough, since no response is
// processed.
TEST(SharedStorageRequestHelperTest, EligibilityFollowsRedirectChanges) {
  SharedStorageRequestHelper helper(false, nullptr);
  net::HttpRequestHeaders writable;
  writable.Put(kSecSharedStorageWritableHeader, "?1");
  helper.UpdateWritableEligible({}, writable);
  EXPECT_TRUE(helper.shared_storage_writable_eligible());
  // A removal in another case does not count.
  helper.UpdateWritableEligible({"sec-shared-storage-writable"}, {});
  EXPECT_TRUE(helper.shared_storage_writable_eligible());
  // The matching name stands second, so the search must go past the unrelated first entry.
  helper.UpdateWritableEligible({"X", kSecSharedStorageWritableHeader}, {});
  EXPECT_FALSE(helper.shared_storage_writable_eligible());
  // Setting wins over removing.
  helper.UpdateWritableEligible({kSecSharedStorageWritableHeader}, writable);
  EXPECT_TRUE(helper.shared_storage_writable_eligible());
}

// A null `write_value` leaves the header out altogether. The final CRLF adds the blank line that
// ends the header block.
std::shared_ptr<net::HttpResponseHeaders> Response(const char* write_value) {
  std::string text = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n";
  if (write_value) text += std::string("Shared-Storage-Write: ") + write_value + "\r\n";
  return net::HttpResponseHeaders::TryCreate(text + "\r\n");
}

TEST(SharedStorageRequestHelperTest, ReportsTheBatchAndRunsDoneAtTheReply) {
  RecordingNetworkServiceObserver observer;
  auto helper = std::make_unique<SharedStorageRequestHelper>(true, &observer);
  // A second header line joins the first with ", ".
  auto two_lines = net::HttpResponseHeaders::TryCreate(
      "HTTP/1.1 200 OK\r\nShared-Storage-Write: set;key=a;value=b\r\n"
      "Shared-Storage-Write: clear, options;with_lock=L\r\n\r\n");
  ASSERT_TRUE(two_lines);
  int done = 0;
  // True means that the observer has been called and now holds the reply, so `done` must still be
  // 0 until that reply is run below.
  EXPECT_TRUE(helper->ProcessResponse(
      two_lines.get(), url::SecurityOrigin::CreateFromCanonicalTuple("https", "w.test", 8443),
      base::BindSingleUse([](int* done) { ++*done; }, &done)));
  EXPECT_FALSE(two_lines->Contains(kSharedStorageWriteHeader));
  ASSERT_EQ(observer.reports.size(), 1u);
  EXPECT_EQ(observer.reports[0].origin.host, "w.test");
  EXPECT_EQ(observer.reports[0].origin.port, 8443);
  EXPECT_EQ(observer.reports[0].methods.methods,
            (std::vector{Set(u"a", u"b"), Clear()}));
  // The batch lock is reported beside the methods. It comes from the "options" member on the
  // second header line, so both lines must have been read as one list.
  EXPECT_EQ(observer.reports[0].lock, lumom::LockNameRecord{"L"});
  EXPECT_EQ(done, 0);
  std::move(observer.replies[0]).Run();
  EXPECT_EQ(done, 1);

  // An empty batch is reported too; a reply after the helper is gone is
  // dropped.
  auto empty = Response("frobnicate");
  EXPECT_TRUE(helper->ProcessResponse(
      empty.get(), url::SecurityOrigin::CreateFromCanonicalTuple("https", "w.test", 443),
      base::BindSingleUse([](int* done) { ++*done; }, &done)));
  // Checked with an assertion because reports[1] and replies[1] are indexed next.
  ASSERT_EQ(observer.reports.size(), 2u);
  EXPECT_TRUE(observer.reports[1].methods.methods.empty());
  // Destroying the helper invalidates its weak handles. The stored reply can still be run, but it
  // no longer reaches `done`, so the count stays at 1.
  helper.reset();
  std::move(observer.replies[1]).Run();
  EXPECT_EQ(done, 1);
}

// While "SharedStorageTransactionalBatchUpdate" is on, a batch whose method
// carries its own lock is refused whole and nothing is reported; with the
// switch off the batch goes to the observer with the method's lock.
TEST(SharedStorageRequestHelperTest, MethodLocksFollowTheTransactionalSwitch) {
  for (bool transactional : {true, false}) {
    SCOPED_TRACE(transactional);
    // The override lasts for one pass of the loop, so the two settings do not overlap.
    base::ScopedFeatureStateForTesting batches("SharedStorageTransactionalBatchUpdate",
                                               transactional);
    RecordingNetworkServiceObserver observer;
    SharedStorageRequestHelper helper(true, &observer);
    auto headers = Response("clear, delete;key=a;with_lock=m");
    const bool reported = helper.ProcessResponse(
        headers.get(), url::SecurityOrigin::CreateFromCanonicalTuple("https", "w.test", 443),
        base::BindSingleUse([] {}));
    // Removal does not depend on the switch: a refused batch is hidden from the client just like a
    // reported one.
    EXPECT_FALSE(headers->Contains(kSharedStorageWriteHeader));
    EXPECT_EQ(reported, !transactional);
    if (transactional) {
      // The "clear" has no lock of its own, yet it is not reported either: one method lock stops
      // the whole batch, not just its own member.
      EXPECT_TRUE(observer.reports.empty());
      continue;
    }
    ASSERT_EQ(observer.reports.size(), 1u);
    EXPECT_EQ(observer.reports[0].methods.methods,
              (std::vector{Clear(), WithLock(Delete(u"a"), "m")}));
  }
}

TEST(SharedStorageRequestHelperTest, HeaderIsRemovedEvenWhenNotProcessed) {
  RecordingNetworkServiceObserver observer;
  const url::SecurityOrigin origin =
      url::SecurityOrigin::CreateFromCanonicalTuple("https", "w.test", 443);
  // Each row has a different reason to stop: not eligible, no observer, a value that does not
  // parse, and a method with its own lock.
  struct Case {
    bool eligible;
    bool observed;
    const char* value;
  } cases[] = {
      {false, true, "clear"},
      {true, false, "clear"},
      {true, true, "clear;key=("},
      // A method's own lock invalidates the whole batch while transactional
      // batches are on (the default).
      {true, true, "set;key=a;value=b;with_lock=x, clear"},
  };
  for (const Case& c : cases) {
    SharedStorageRequestHelper helper(c.eligible,
                                      c.observed ? &observer : nullptr);
    auto headers = Response(c.value);
    bool ran = false;
    // False tells the caller that the callback was dropped and will not run, so the caller has to
    // continue by itself; `ran` confirms this.
    EXPECT_FALSE(helper.ProcessResponse(
        headers.get(), origin,
        base::BindSingleUse([](bool* ran) { *ran = true; }, &ran)))
        << c.value;
    EXPECT_FALSE(headers->Contains(kSharedStorageWriteHeader)) << c.value;
    // Removing the write header must leave the other headers in place.
    EXPECT_TRUE(headers->Contains("content-type"));
    EXPECT_FALSE(ran);
  }
  // The observer is shared by the rows above, so this one check covers them together.
  EXPECT_TRUE(observer.reports.empty());

  SharedStorageRequestHelper helper(true, &observer);
  auto without = Response(nullptr);
  // Without the header, or without any headers object, there is nothing to report. The empty
  // callback is harmless because it is not run.
  EXPECT_FALSE(helper.ProcessResponse(without.get(), origin, {}));
  EXPECT_FALSE(helper.ProcessResponse(nullptr, origin, {}));
  EXPECT_TRUE(observer.reports.empty());
}

}  // namespace
}  // namespace network
