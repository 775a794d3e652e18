// The dictionary-aware wrapper over scripted transactions with a fake
// dictionary: transparency without one, the encoding decision and its
// outcome metric, the certificate and permission checks, and reads held
// back while the dictionary loads.

#include "net/url_request/stack/dictionary_aware_transaction.h"

#include <array>

#include <memory>
#include <string>

#include "base/metrics/histogram_base.h"
#include "base/metrics/histogram_samples.h"
#include "base/metrics/statistics_recorder.h"
#include "base/test/mock_time_task_runner.h"
#include "base/test/scoped_feature_state_for_testing.h"
#include "gtest/gtest.h"
#include "net/base/net_errors.h"
#include "net/filter/tool_vectors_for_testing.h"
#include "net/socket/socket_test_support.h"
#include "net/url_request/scripted_http_transaction_for_testing.h"
#include "net/url_request/url_request.h"

namespace net {
namespace {

using test::ScriptedResponse;
using test::ScriptedStart;
using test::ScriptedTransactionFactory;
using test::TestCompletionCallback;

// A dictionary whose load ends only when the test says so. ReadAll stores the callback and reports
// a pending load, and Complete later runs that callback with the chosen result, so a test can act
// in between. The bytes, hash and id are public so that a case can set them before it starts a
// transaction.
class FakeDictionary : public SharedDictionary {
 public:
  int ReadAll(NetCompletionCallback callback) override {
    ++reads;
    callback_ = std::move(callback);
    return ERR_IO_PENDING;
  }
  // Needs a ReadAll before it, since that is what fills callback_. The move gives the callback up,
  // so each further Complete needs another ReadAll.
  void Complete(int result) { std::move(callback_).Run(result); }
  std::optional<std::array<uint8_t, 32>> hash() const override { return hash_; }
  std::string id() const override { return id_; }
  std::string_view data() const override { return data_; }
  int reads = 0;
  std::string data_;
  // The first byte makes the Base64 text start with a character outside the URL-safe alphabet: FB
  // 01 02 encodes to "+wEC", where the URL-safe form would be "-wEC". The header test below can
  // thus tell the two alphabets apart.
  std::optional<std::array<uint8_t, 32>> hash_ = std::array<uint8_t, 32>{
      0xFB, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15,
      16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31};
  std::string id_;

 private:
  NetCompletionCallback callback_;
};

// Samples recorded for `value` in the histogram called `name`. A histogram nobody has registered
// counts as 0, so a test may ask for a baseline before the first sample.
int32_t Count(std::string_view name, int32_t value) {
  for (base::HistogramBase* histogram :
       base::StatisticsRecorder::ListHistograms()) {
    if (histogram->histogram_name() == name) {
      return histogram->SnapshotAll()->GetCount(value);
    }
  }
  return 0;
}

// Samples of any value, for tests that care whether something was recorded and not which value it
// had.
int32_t Total(std::string_view name) {
  for (base::HistogramBase* histogram :
       base::StatisticsRecorder::ListHistograms()) {
    if (histogram->histogram_name() == name) {
      return histogram->SnapshotAll()->TotalCount();
    }
  }
  return 0;
}

// Tests call Make, then Request, then StartAndWait. The callbacks these install read dictionary_
// and read_allowed_ through the fixture when they run, so a test can change either one up to the
// start.
class DictionaryAwareTransactionTest : public testing::Test {
 protected:
  // One transaction of a wrapped scripted factory answering `response`.
  std::unique_ptr<HttpTransaction> Make(ScriptedResponse response,
                                        bool enable_dcz) {
    auto scripted = std::make_unique<ScriptedTransactionFactory>(
        [response](const ScriptedStart&) { return response; });
    // Taken before the move, as factory_ owns the scripted factory from then on. The next Make
    // replaces factory_ and with it the object this pointer named, so scripted_ speaks only for
    // the latest Make.
    scripted_ = scripted.get();
    factory_ = std::make_unique<DictionaryAwareTransactionFactory>(
        std::move(scripted), enable_dcz);
    return factory_->CreateTransaction(NetRequestPriority::MEDIUM);
  }

  // By default both conditions for using a dictionary are met, the load flag and a getter. With
  // `with_getter` false the getter stays unset while the flag remains.
  HttpRequestInfo Request(const std::string& url, bool with_getter = true) {
    HttpRequestInfo info;
    info.url = url::CanonicalURL(url);
    info.method = "GET";
    info.load_flags = LOAD_CAN_USE_SHARED_DICTIONARY;
    if (with_getter) {
      // Bound to the fixture and not to the present dictionary, so resetting dictionary_ makes the
      // getter answer null, and getter_calls_ shows whether the transaction asked at all.
      info.dictionary_getter = base::BindReusable(
          [](DictionaryAwareTransactionTest* test,
             const std::optional<SharedDictionaryIsolationKey>&,
             const url::CanonicalURL&) -> std::shared_ptr<SharedDictionary> {
            ++test->getter_calls_;
            return test->dictionary_;
          },
          this);
    }
    return info;
  }

  // Gives the start's result in the same way whether it came at once or through the callback.
  // `transaction` must come from Make, because the cast below is unchecked.
  int StartAndWait(HttpTransaction* transaction, const HttpRequestInfo& info) {
    auto* wrapper = static_cast<DictionaryAwareTransaction*>(transaction);
    // Installed ahead of Start, because the permission is consulted while the dictionary is being
    // chosen and a later callback would miss that.
    wrapper->SetReadAllowedCallback(base::BindReusable(
        [](DictionaryAwareTransactionTest* test) { return test->read_allowed_; },
        this));
    TestCompletionCallback callback;
    const int rv = transaction->Start(&info, callback.callback(),
                                      SourcedNetLog::Unbound());
    // Runs the tasks the start posted, also when Start answered at once, so that a test goes on
    // from a settled state.
    env_.RunUntilIdle();
    return rv == ERR_IO_PENDING ? callback.WaitForResult() : rv;
  }

  // The body is the plain text "body" whatever `encoding` claims. That suits tests of headers and
  // decisions; a test that decodes has to replace the chunks.
  ScriptedResponse Encoded(const std::string& encoding, bool known_root = true) {
    ScriptedResponse response;
    response.headers = "HTTP/1.1 200 OK\nContent-Encoding: " + encoding;
    response.body_chunks = {"body"};
    response.known_root = known_root;
    return response;
  }

  base::MockTimeEnvironment env_;
  // A recorder of the test's own, so samples from other tests do not show up in Count and Total.
  std::unique_ptr<base::StatisticsRecorder> recorder_ =
      base::StatisticsRecorder::CreateTemporaryForTesting();
  std::unique_ptr<DictionaryAwareTransactionFactory> factory_;
  // Not owned: it points into factory_.
  ScriptedTransactionFactory* scripted_ = nullptr;
  std::shared_ptr<FakeDictionary> dictionary_ = std::make_shared<FakeDictionary>();
  bool read_allowed_ = true;
  int getter_calls_ = 0;
};

TEST_F(DictionaryAwareTransactionTest, TransparentWithoutFlagOrGetter) {
  // The first pass has a getter but load flags of 0, the second has the flag but no getter. Each
  // lacks one of the two conditions.
  for (bool with_flag : {false, true}) {
    SCOPED_TRACE(with_flag);
    ScriptedResponse response = Encoded("dcb");
    // A failing start shows that the wrapper hands the error on unchanged and still has response
    // info to show.
    response.start_result = ERR_CONNECTION_REFUSED;
    auto transaction = Make(response, true);
    // Either no flag (a getter present) or the flag without a getter.
    HttpRequestInfo info = Request("https://a.test/", /*with_getter=*/!with_flag);
    if (!with_flag) info.load_flags = 0;
    EXPECT_EQ(ERR_CONNECTION_REFUSED, StartAndWait(transaction.get(), info));
    // The count runs over both passes, so 0 here means neither of them asked for a dictionary.
    EXPECT_EQ(0, getter_calls_);
    ASSERT_TRUE(transaction->ResponseInfo());
    EXPECT_FALSE(transaction->ResponseInfo()->shared_dictionary_offered);
  }
  EXPECT_EQ(0, Total("Net.SharedDictionary.Transaction.Outcome"));
}

TEST_F(DictionaryAwareTransactionTest, NoDictionaryLeavesTheResponseAlone) {
  // The getter is still there and is called once, but it answers null.
  dictionary_.reset();
  auto transaction = Make(Encoded("dcb"), true);
  HttpRequestInfo info = Request("https://a.test/");
  EXPECT_EQ(OK, StartAndWait(transaction.get(), info));
  EXPECT_EQ(1, getter_calls_);
  EXPECT_FALSE(transaction->ResponseInfo()->shared_dictionary_offered);
  EXPECT_EQ(0, Total("Net.SharedDictionary.Transaction.Outcome"));
  auto buffer = SizedNetBuffer::Create(16);
  TestCompletionCallback read;
  // Without a dictionary the "dcb" body is passed on undecoded: the four bytes of "body", at once.
  EXPECT_EQ(4, transaction->Read(buffer.get(), 16, read.callback()));
}

// A dictionary is offered in each case, and the response's encoding decides whether it is used.
// "dcz" counts only when enabled, and "dcb, gzip" shows that a dictionary encoding combined with
// another one does not count.
TEST_F(DictionaryAwareTransactionTest, EncodingDecidesTheOutcome) {
  struct Case {
    const char* encoding;
    bool enable_dcz;
    DictionaryAwareTransaction::DictionaryEncoding expected;
    int outcome;
  } cases[] = {
      {"dcb", false, DictionaryAwareTransaction::DictionaryEncoding::kDcb, 0},
      {"dcz", true, DictionaryAwareTransaction::DictionaryEncoding::kDcz, 1},
      {"dcz", false, DictionaryAwareTransaction::DictionaryEncoding::kNone, 2},
      {"dcb, gzip", true, DictionaryAwareTransaction::DictionaryEncoding::kNone, 2},
      {"gzip", true, DictionaryAwareTransaction::DictionaryEncoding::kNone, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.encoding);
    // A baseline is needed because three cases share outcome 2: they find 0, 1 and 2 earlier
    // samples.
    const int32_t before = Count("Net.SharedDictionary.Transaction.Outcome",
                                 c.outcome);
    auto transaction = Make(Encoded(c.encoding), c.enable_dcz);
    HttpRequestInfo info = Request("https://a.test/");
    EXPECT_EQ(OK, StartAndWait(transaction.get(), info));
    auto* wrapper = static_cast<DictionaryAwareTransaction*>(transaction.get());
    EXPECT_EQ(c.expected, wrapper->encoding());
    EXPECT_TRUE(transaction->ResponseInfo()->shared_dictionary_offered);
    const bool used =
        c.expected != DictionaryAwareTransaction::DictionaryEncoding::kNone;
    EXPECT_EQ(used, transaction->ResponseInfo()->shared_dictionary_used);
    // The fake load is never completed here, so a used dictionary stays in the reading state. An
    // unused one is reported as no dictionary, although it was offered.
    EXPECT_EQ(used ? DictionaryAwareTransaction::DictionaryStatus::kReadingDictionary
                   : DictionaryAwareTransaction::DictionaryStatus::kNoDictionary,
              wrapper->dictionary_status());
    EXPECT_EQ(before + 1,
              Count("Net.SharedDictionary.Transaction.Outcome", c.outcome));
    // One more start result (OK) per case on a known-root connection.
    EXPECT_EQ(static_cast<int>(&c - cases) + 1,
              Count("Net.SharedDictionaryTransaction.NetResultWithDict."
                    "KnownRootCert",
                    0));
  }
}

// Losing the dictionary does not fail the request: each start still ends in OK and only the
// offered flag changes. The localhost case is offered one even though its connection has no known
// root.
TEST_F(DictionaryAwareTransactionTest, UnknownRootOrRefusedReadDropsTheDictionary) {
  struct Case {
    const char* url;
    bool known_root;
    bool read_allowed;
    bool offered;
    bool require_known_root = true;
  } cases[] = {
      {"https://a.test/", false, true, false},
      {"http://localhost/", false, true, true},
      {"https://a.test/", true, false, false},
      // With the known-root requirement switched off, any certificate will
      // do.
      {"https://a.test/", false, true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.url << " " << c.require_known_root);
    // Lives for one pass, so the switch set for one case does not leak into the next.
    base::ScopedFeatureStateForTesting feature(
        "CompressionDictionaryTransportRequireKnownRootCert", c.require_known_root);
    read_allowed_ = c.read_allowed;
    auto transaction = Make(Encoded("dcb", c.known_root), false);
    HttpRequestInfo info = Request(c.url);
    EXPECT_EQ(OK, StartAndWait(transaction.get(), info));
    EXPECT_EQ(c.offered, transaction->ResponseInfo()->shared_dictionary_offered);
  }
}

// The hash goes out as Base64 between colons and the id as a quoted string with its inner quotes
// escaped. An empty id sends no Dictionary-ID, and without a hash neither header is sent, even if
// there is an id.
TEST_F(DictionaryAwareTransactionTest, TheRequestNamesTheDictionaryItOffers) {
  struct Case {
    const char* name;
    bool with_hash;
    std::string id;
    std::optional<std::string> available;
    std::optional<std::string> dictionary_id;
  } cases[] = {
      {"hash only", true, "", ":+wECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=:",
       std::nullopt},
      {"hash and id", true, "a \"quoted\" id",
       ":+wECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=:",
       "\"a \\\"quoted\\\" id\""},
      // A dictionary that cannot be named is not offered.
      {"no hash", false, "x", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh object for each case, so a hash removed or an id set earlier does not carry over.
    dictionary_ = std::make_shared<FakeDictionary>();
    if (!c.with_hash) dictionary_->hash_.reset();
    dictionary_->id_ = c.id;
    auto transaction = Make(Encoded("gzip"), false);
    HttpRequestInfo info = Request("https://a.test/");
    EXPECT_EQ(OK, StartAndWait(transaction.get(), info));
    // Make built a new scripted factory for this case, so exactly one set of headers is expected;
    // the assertion also guards the index below.
    ASSERT_EQ(scripted_->modified_headers().size(), 1u);
    const HttpRequestHeaders& sent = scripted_->modified_headers()[0];
    EXPECT_EQ(sent.Lookup("Available-Dictionary"), c.available);
    EXPECT_EQ(sent.Lookup("Dictionary-ID"), c.dictionary_id);
    EXPECT_EQ(transaction->ResponseInfo()->shared_dictionary_offered,
              c.with_hash);
  }
}

// The start finishes without waiting for the dictionary; the first body read is what waits.
TEST_F(DictionaryAwareTransactionTest, ReadWaitsForTheDictionaryLoad) {
  auto transaction = Make(Encoded("dcb"), false);
  HttpRequestInfo info = Request("https://a.test/");
  ASSERT_EQ(OK, StartAndWait(transaction.get(), info));
  EXPECT_EQ(1, dictionary_->reads);
  auto buffer = SizedNetBuffer::Create(16);
  TestCompletionCallback read;
  EXPECT_EQ(ERR_IO_PENDING, transaction->Read(buffer.get(), 16, read.callback()));
  EXPECT_FALSE(read.have_result());
  dictionary_->Complete(ERR_FAILED);
  // The result is there without running any tasks: completing the load runs the waiting read's
  // callback directly.
  ASSERT_TRUE(read.have_result());
  EXPECT_EQ(ERR_DICTIONARY_LOAD_FAILED, read.WaitForResult());
  // The failure sticks. A later read fails at once instead of waiting or loading again, and the
  // load still counts as one latency sample.
  EXPECT_EQ(ERR_DICTIONARY_LOAD_FAILED,
            transaction->Read(buffer.get(), 16, read.callback()));
  EXPECT_EQ(1, Total("Net.SharedDictionaryTransaction.DictionaryReadLatency."
                     "Subresource.Failure"));
}

// A "dcz" body made by the zstd tool against a raw dictionary, behind the
// header that names the dictionary by its SHA-256: it decodes once the
// dictionary is loaded, also for a read that waited for the load and then
// for the header's bytes. A header
// naming another dictionary, or a body cut inside its header, fails with
// -388; "dcb" bodies find no decoder that takes a dictionary.
TEST_F(DictionaryAwareTransactionTest, DictionaryEncodedBodiesDecode) {
  std::string dictionary;
  // Varies the numbers to keep the entries distinct for a long stretch: i = 28 gives 1036 % 1009 =
  // 27. The text ends at the first whole entry that reaches 30,000 bytes, so it can be slightly
  // longer.
  for (int i = 0; dictionary.size() < 30000; ++i)
    dictionary += "entry " + std::to_string(i * 37 % 1009) + " of the list; ";
  // 12,000 bytes found in the dictionary plus 15 that are not, so decoding needs both copied and
  // literal data.
  const std::string body = dictionary.substr(4000, 12000) + " and a new tail";
  std::string hash, compressed;
  ASSERT_TRUE(RunToolPipeline("openssl dgst -sha256 -binary", dictionary, &hash));
  ASSERT_EQ(32u, hash.size());
  // The dictionary is the first 30,000 bytes of the input, the body the rest.
  ASSERT_TRUE(RunToolPipeline(
      "dd bs=" + std::to_string(dictionary.size()) +
          " count=1 of=dict 2>/dev/null && cat > body && "
          "zstd -q -c -D dict body",
      dictionary + body, &compressed));
  ASSERT_LT(compressed.size(), body.size() / 4);
  // The length is given because the text holds zero bytes; without it the string would end after
  // five bytes. With the 32-byte hash the header is 40 bytes long.
  const std::string magic("\x5e\x2a\x4d\x18\x20\x00\x00\x00", 8);
  std::string other_hash = hash;
  // Flipping one bit keeps the length right, so only the comparison of hashes can reject this
  // header.
  other_hash[0] = static_cast<char>(other_hash[0] ^ 1);
  // Overwrites the fake's default hash with the real one, which the header check compares. The
  // size check above keeps the copy within the 32-byte array.
  std::copy(hash.begin(), hash.end(), dictionary_->hash_->begin());
  dictionary_->data_ = dictionary;

  struct Case {
    const char* what;
    const char* encoding;
    std::string sent;
    bool read_before_load;
    int result;
  };
  const Case cases[] = {
      {"dcz", "dcz", magic + hash + compressed, false, OK},
      {"dcz read waiting for the load", "dcz", magic + hash + compressed, true,
       OK},
      {"another dictionary's hash", "dcz", magic + other_hash + compressed,
       false, ERR_UNEXPECTED_CONTENT_DICTIONARY_HEADER},
      {"cut inside the header", "dcz", magic + hash.substr(0, 10), false,
       ERR_UNEXPECTED_CONTENT_DICTIONARY_HEADER},
      {"dcb", "dcb", "\xff\x44\x43\x42" + hash + compressed, false,
       ERR_CONTENT_DECODING_INIT_FAILED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedResponse response = Encoded(c.encoding);
    // Body reads that wait make reads wait for the header check too.
    response.reads_async = c.read_before_load;
    response.body_chunks.clear();
    // Pieces of 7 bytes spread the 40-byte header over six chunks. The sixth ends at byte 42, so
    // it also carries the first two bytes of compressed data.
    for (size_t i = 0; i < c.sent.size(); i += 7)
      response.body_chunks.push_back(c.sent.substr(i, 7));
    auto transaction = Make(response, /*enable_dcz=*/true);
    HttpRequestInfo info = Request("https://a.test/");
    ASSERT_EQ(OK, StartAndWait(transaction.get(), info));
    std::string out;
    int rv = 0;
    auto buffer = SizedNetBuffer::Create(4096);
    // The first read is made while the load is still open. Completing the load is not enough to
    // finish it, as the body reads wait too, so the tasks have to run as well.
    if (c.read_before_load) {
      TestCompletionCallback waiting;
      ASSERT_EQ(ERR_IO_PENDING,
                transaction->Read(buffer.get(), 4096, waiting.callback()));
      dictionary_->Complete(OK);
      env_.RunUntilIdle();
      ASSERT_TRUE(waiting.have_result());
      rv = waiting.WaitForResult();
      if (rv > 0) out.append(buffer->data(), rv);
    } else {
      dictionary_->Complete(OK);
      // Any positive value will do; it only lets the loop below make its first read.
      rv = 1;
    }
    // Reads until 0, the end of the body, or a negative error, which is then the case's result.
    // Bytes are appended before the next pass reuses the buffer.
    while (rv > 0) {
      TestCompletionCallback read;
      rv = transaction->Read(buffer.get(), 4096, read.callback());
      if (rv == ERR_IO_PENDING) {
        env_.RunUntilIdle();
        ASSERT_TRUE(read.have_result());
        rv = read.WaitForResult();
      }
      if (rv > 0) out.append(buffer->data(), rv);
    }
    EXPECT_EQ(c.result, rv);
    if (c.result == OK) {
      // Compared as a bool so that a mismatch prints the size and not 12,000 bytes of text.
      EXPECT_TRUE(out == body) << out.size();
    }
  }
}

TEST_F(DictionaryAwareTransactionTest, LoadEndingAfterTheTransactionIsCounted) {
  auto transaction = Make(Encoded("dcb"), false);
  HttpRequestInfo info = Request("https://a.test/");
  ASSERT_EQ(OK, StartAndWait(transaction.get(), info));
  // Destroyed while the load is open. The fake still holds the load's callback, so Complete has to
  // work without the transaction, and the sample it leaves is filed under the load's own result.
  transaction.reset();
  dictionary_->Complete(OK);
  EXPECT_EQ(1, Total("Net.SharedDictionaryTransaction."
                     "AbortedWhileReadingDictionary.Success"));
}

// Starts from a key and frame origin that work, then spoils one input at a time: no frame origin,
// an empty network key, the opaque origin of a data: URL, and a nonce.
TEST_F(DictionaryAwareTransactionTest, IsolationKeyNeedsBothSitesWithoutNonce) {
  const url::SecurityOrigin frame = url::SecurityOrigin::CreateFromCanonicalTuple(
      "https", "f.test", 443);
  const SchemefulSite top(url::CanonicalURL("https://top.test/"));
  const NetworkIsolationKey plain(top, top);
  std::optional<SharedDictionaryIsolationKey> key =
      MakeDictionaryIsolationKey(plain, frame);
  ASSERT_TRUE(key);
  EXPECT_TRUE(key->frame_origin.SameAs(frame));
  EXPECT_FALSE(MakeDictionaryIsolationKey(plain, std::nullopt));
  EXPECT_FALSE(MakeDictionaryIsolationKey(NetworkIsolationKey(), frame));
  EXPECT_FALSE(MakeDictionaryIsolationKey(
      plain, url::SecurityOrigin(url::CanonicalURL("data:,x"))));
  // Has the same two sites as `plain`, so the nonce alone accounts for the refusal.
  const NetworkIsolationKey nonced(top, top, base::RandomToken::CreateRandom());
  EXPECT_FALSE(MakeDictionaryIsolationKey(nonced, frame));
}

}  // namespace
}  // namespace net
