/*
 * Drives the delegate and the manager through the orders in which readiness, sets and queries can
 * arrive. Ask() makes a query whose immediate answer is the return value and whose late answer is
 * appended to answers_ as text, so a test can tell the two apart and check order. The fixture
 * supplies the message pipes and the task executor that a delegate with a client needs.
 */
#include "services/network/cookies/first_party_sets_access_delegate.h"

#include <string>
#include <vector>

#include "base/functional/bind.h"
#include "base/run_loop.h"
#include "base/task/thread_task_executor.h"
#include "gtest/gtest.h"
#include "lumo/bindings/system_thunks.h"
#include "lumo/bindings/test/fake_system_thunks.h"
#include "services/network/loader/request_setup.h"
#include "services/network/public/bindings/record_read_checks.h"

namespace network {
namespace {

const net::SchemefulSite kPrimary(url::CanonicalURL("https://primary.test/"));
const net::SchemefulSite kMember(url::CanonicalURL("https://member.test/"));

lumom::SiteRecord SiteRecordOf(const net::SchemefulSite& site) {
  return lumom::SiteRecord{lumom::OriginToRecord(site.origin())};
}

class FirstPartySetsAccessDelegateTest : public testing::Test {
 protected:
  void SetUp() override { lumo::test::UseCoreThunks(); }

  // The receiving end of a pipe whose other end the test keeps.
  lumo::PendingReceiverHandle Receiver() {
    lumo::ScopedHandle a, b;
    EXPECT_EQ(lumo::CreateMessagePipe(a, b), LUMO_RESULT_OK);
    // The other end is kept in the fixture so that the pipe stays open for the whole test; letting
    // it go here would close it.
    far_ends_.push_back(std::move(b));
    return lumo::PendingReceiverHandle(std::move(a));
  }

  // A query whose late answer is appended to `answers` as the site of the
  // frame member (or "none").
  std::optional<net::FirstPartySetAnswer> Ask(FirstPartySetsAccessDelegate& delegate,
                                              const net::SchemefulSite& site,
                                              std::string tag) {
    // The top-frame site is kPrimary in every query made through this helper, so only the asked
    // site varies.
    return delegate.ComputeMetadata(
        site, kPrimary,
        base::BindSingleUse(
            [](std::vector<std::string>* answers, std::string tag,
               net::FirstPartySetMetadata metadata, net::ClearFilterMatch match) {
              answers->push_back(tag + ":" +
                                 (metadata.frame_member
                                      ? metadata.frame_member->primary().DescribeForLog()
                                      : "none") +
                                 ":" + std::to_string(match.clear_at_run_id.value_or(-1)));
            },
            &answers_, std::move(tag)));
  }

  // Makes kMember an associated site of kPrimary and gives it the cache-filter run 7. kPrimary has
  // no filter entry and no configuration entry of its own, which the tests use as the contrasting
  // case.
  static FirstPartySetsReadyRecord ReadyRecord() {
    FirstPartySetsReadyRecord record;
    record.config.entries[SiteRecordOf(kMember)] = lumom::FirstPartySetEntryRecord{
        SiteRecordOf(kPrimary), static_cast<int32_t>(net::FirstPartySiteType::kAssociated)};
    record.cache_filter.filter[SiteRecordOf(kMember)] = 7;
    // Without a browser run id the conversion discards the filter entries, and the expected 7
    // would never appear.
    record.cache_filter.browser_run_id = 9;
    return record;
  }

  base::ThreadTaskExecutor executor_;
  std::vector<lumo::ScopedHandle> far_ends_;
  // The late callbacks hold a plain pointer to this vector, which outlives the delegates and
  // managers local to a test body.
  std::vector<std::string> answers_;
};

TEST_F(FirstPartySetsAccessDelegateTest, WithoutAClientItIsReadyAndEmpty) {
  // The null manager is allowed because the receiver is invalid. Waiting is requested, yet nothing
  // is queued, as the delegate is ready from construction.
  FirstPartySetsAccessDelegate delegate({}, std::nullopt, nullptr, true);
  EXPECT_TRUE(delegate.is_ready());
  const std::optional<net::FirstPartySetAnswer> answer = Ask(delegate, kMember, "a");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->first, net::FirstPartySetMetadata());
  EXPECT_EQ(answer->second, net::ClearFilterMatch());
  EXPECT_TRUE(answers_.empty());
}

TEST_F(FirstPartySetsAccessDelegateTest, DisabledAnswersEmptyAtOnce) {
  FirstPartySetsManager manager(true, true);
  // Sets are expected and waiting is on, so an enabled delegate would queue this query; only the
  // disabled flag makes it answer now.
  FirstPartySetsAccessDelegate delegate(Receiver(),
                                        FirstPartySetsAccessDelegateParams{false},
                                        &manager, true);
  EXPECT_FALSE(delegate.is_ready());
  ASSERT_TRUE(Ask(delegate, kMember, "a"));
  EXPECT_EQ(delegate.pending_count(), 0u);
}

TEST_F(FirstPartySetsAccessDelegateTest, WaitingQueriesAnswerInOrderAfterReadiness) {
  FirstPartySetsManager manager(true, true);
  // The sets are empty but present, so the manager holds nothing back and any waiting seen below
  // is the delegate's own.
  manager.SetCompleteSets(net::FirstPartySetDirectory());
  FirstPartySetsAccessDelegate delegate(Receiver(), std::nullopt, &manager, true);
  EXPECT_FALSE(Ask(delegate, kMember, "first"));
  EXPECT_FALSE(Ask(delegate, kPrimary, "second"));
  EXPECT_TRUE(answers_.empty());
  delegate.MarkReady(ReadyRecord());
  // For kMember the configuration supplies the primary and the filter the 7. For kPrimary the sets
  // are empty and neither the configuration nor the filter has an entry, hence "none" and -1.
  EXPECT_EQ(answers_, (std::vector<std::string>{"first:https://primary.test:7",
                                                "second:none:-1"}));
  // A second record changes nothing and runs nothing again.
  FirstPartySetsReadyRecord other = ReadyRecord();
  // The changed run id 8 makes an accepted second record visible: the query below must still
  // report 7.
  other.cache_filter.filter[SiteRecordOf(kMember)] = 8;
  delegate.MarkReady(other);
  EXPECT_EQ(answers_.size(), 2u);
  const std::optional<net::FirstPartySetAnswer> now = Ask(delegate, kMember, "now");
  ASSERT_TRUE(now);
  EXPECT_EQ(now->second.clear_at_run_id, 7);
  EXPECT_TRUE(now->first.frame_member.has_value());
}

TEST_F(FirstPartySetsAccessDelegateTest, NotWaitingAnswersEmptyBeforeReadiness) {
  FirstPartySetsManager manager(true, true);
  FirstPartySetsAccessDelegate delegate(Receiver(), std::nullopt, &manager, false);
  const std::optional<net::FirstPartySetAnswer> answer = Ask(delegate, kMember, "a");
  ASSERT_TRUE(answer);
  EXPECT_FALSE(answer->first.frame_member);
  // Ready, but the manager has no sets yet: the answer comes with them.
  delegate.MarkReady(ReadyRecord());
  // The delegate is ready now, so the query passes through it and waits in the manager, which is
  // why the manager's count is checked.
  EXPECT_FALSE(Ask(delegate, kMember, "late"));
  EXPECT_EQ(manager.pending_count(), 1u);
  // The callback carries the filter match taken when the query was made, so the 7 arrives together
  // with the late metadata.
  manager.SetCompleteSets(net::FirstPartySetDirectory());
  EXPECT_EQ(answers_, std::vector<std::string>{"late:https://primary.test:7"});
}

TEST_F(FirstPartySetsAccessDelegateTest, ManagerNotExpectingSetsAnswersEmpty) {
  FirstPartySetsManager manager(true, false);
  // The empty callback is enough here: a manager that expects no sets answers through the return
  // value and never runs it.
  const std::optional<net::FirstPartySetMetadata> metadata = manager.ComputeMetadata(
      kMember, std::nullopt, net::FirstPartySetOverrides(), {});
  ASSERT_TRUE(metadata);
  EXPECT_EQ(*metadata, net::FirstPartySetMetadata());
}

TEST_F(FirstPartySetsAccessDelegateTest, DestroyingAnswersNoQueuedQuery) {
  FirstPartySetsManager manager(true, true);
  auto delegate = std::make_unique<FirstPartySetsAccessDelegate>(
      Receiver(), std::nullopt, &manager, true);
  EXPECT_FALSE(Ask(*delegate, kMember, "a"));
  EXPECT_EQ(delegate->pending_count(), 1u);
  // The query was still in the delegate's own queue and had not reached the manager, so it goes
  // away with the delegate and the sets arriving next find nothing to answer.
  delegate.reset();
  manager.SetCompleteSets(net::FirstPartySetDirectory());
  EXPECT_TRUE(answers_.empty());
}

TEST_F(FirstPartySetsAccessDelegateTest, TheClientMarksReadyOverItsPipe) {
  FirstPartySetsManager manager(true, true);
  manager.SetCompleteSets(net::FirstPartySetDirectory());
  lumo::ScopedHandle ours, theirs;
  ASSERT_EQ(lumo::CreateMessagePipe(ours, theirs), LUMO_RESULT_OK);
  FirstPartySetsAccessDelegate delegate(lumo::PendingReceiverHandle(std::move(ours)),
                                        std::nullopt, &manager, true);
  // This remote holds the far end of the delegate's pipe and plays the client.
  lumom::FirstPartySetsAccessDelegateRemote remote(std::move(theirs),
                                                    executor_.GetTaskRunner());
  EXPECT_FALSE(Ask(delegate, kMember, "queued"));
  remote->SetAccessEnabled(true);
  remote->DeliverSetsData(ReadyRecord());
  // The two calls above are only messages until the loop runs; the delegate handles them here, and
  // the queued query is answered while it handles the second.
  base::RunLoop().RunUntilIdle();
  EXPECT_TRUE(delegate.is_ready());
  EXPECT_EQ(answers_, std::vector<std::string>{"queued:https://primary.test:7"});
  remote->SetAccessEnabled(false);
  base::RunLoop().RunUntilIdle();
  EXPECT_FALSE(delegate.is_enabled());
}

}  // namespace
}  // namespace network
