/*
 * Turns the learned HSTS entries of a TransportSecurityState into versioned JSON text and back,
 * and moves that text to and from disk. The constructor attaches the object as the state's sink
 * and posts one background read, whose reply feeds Deserialize(). Later changes arrive through
 * MarkDirty(), after which the writer asks for SerializeState() when its timer fires, or through
 * WriteImmediately(), which serialises on the spot. The state is touched on the foreground
 * sequence, while the background one handles text alone. The destructor still uses the state, so
 * the state has to live longer.
 */
#include "net/http/transport_security/transport_security_persister.h"

#include <cmath>
#include <limits>
#include <utility>

#include "base/base64.h"
#include "base/check.h"
#include "base/feature_list_params.h"
#include "base/files/file_util.h"
#include "base/functional/bind.h"
#include "base/json/json_reader.h"
#include "base/json/json_writer.h"
#include "base/values.h"

namespace net {

constexpr base::Feature kTransportSecurityFileWriterSchedule{
    "TransportSecurityFileWriterSchedule", base::FEATURE_ENABLED_BY_DEFAULT};

namespace {

// Deserialize() ignores a file with another number, so raising this discards what existing files
// hold.
constexpr int32_t kFileVersion = 2;
constexpr char kForceHttps[] = "force-https";
constexpr char kDefault[] = "default";

// Seconds since 1970 as a double; the null time is 0. Infinite times have
// no JSON form and are written as 0 too.
double ToUnixSeconds(base::WallTime time) {
  if (time.IsNull() || time.IsInf()) return 0;
  return static_cast<double>(
             (time - base::WallTime::UnixEpoch()).InMicroseconds()) /
         1e6;
}

base::WallTime FromUnixSeconds(double seconds) {
  // NaN has no integer value to convert to, so it becomes the null time, as 0 does.
  if (seconds == 0 || std::isnan(seconds)) return base::WallTime();
  const double us = seconds * 1e6;
  constexpr double kMax = static_cast<double>(std::numeric_limits<int64_t>::max());
  // Converting a double outside the int64_t range is undefined behaviour, so such values are
  // pinned to the limits first. kMax rounds up to 2^63, which itself does not fit, hence >= and
  // not >.
  const int64_t since_epoch =
      us >= kMax ? std::numeric_limits<int64_t>::max()
      : us <= -kMax ? std::numeric_limits<int64_t>::min()
                    : static_cast<int64_t>(us);
  return base::WallTime::UnixEpoch() +
         base::TimeDelta::FromMicroseconds(since_epoch);
}

// Accepts both number forms, because a JSON reader may give 0 as an int and 0.5 as a double. A
// missing key or another type gives nullopt, which makes the caller skip the entry.
std::optional<double> NumberOf(const base::DictValue& dict,
                               std::string_view key) {
  const base::Value* value = base::DictFind(dict, key);
  if (!value) return std::nullopt;
  if (auto d = base::ValueGetIfDouble(*value)) return d;
  if (auto i = base::ValueGetIfInt(*value)) return static_cast<double>(*i);
  return std::nullopt;
}

std::string ReadFileOrEmpty(const base::FilePath& path) {
  std::string text;
  // A failed read may leave part of the file in `text`, so that is thrown away. OnLoaded() treats
  // a missing file and an empty one alike.
  if (!base::ReadFileToString(path, &text)) return std::string();
  return text;
}

}  // namespace

base::TimeDelta TransportSecurityPersister::CommitInterval() {
  const base::TimeDelta interval = base::ReadFeatureParamTimeDelta(
      kTransportSecurityFileWriterSchedule, "commit_interval",
      base::TimeDelta::FromSeconds(600));
  // Keeps a configured value within 10 to 600 seconds: 5 becomes 10, and 3600 becomes 600.
  return std::clamp(interval, base::TimeDelta::FromSeconds(10),
                    base::TimeDelta::FromSeconds(600));
}

TransportSecurityPersister::TransportSecurityPersister(
    TransportSecurityState* state,
    base::TaskRunnerRef<base::SequencedTaskRunner> background_runner,
    const base::FilePath& path)
    : state_(state),
      writer_(path, background_runner, CommitInterval(),
              "TransportSecurityPersister"),
      foreground_runner_(base::GetCurrentSequencedTaskRunner()),
      background_runner_(std::move(background_runner)) {
  state_->SetSink(this);
  // Shared by the task and its reply: the background task fills the string, and the reply, which
  // runs after it, moves it out.
  auto text = std::make_shared<std::string>();
  background_runner_->PostTaskWithReply(
      base::SourceLocation("TransportSecurityPersister",
                           "net/http/transport_security_persister", 0),
      base::BindSingleUse(
          [](base::FilePath file, std::shared_ptr<std::string> out) {
            *out = ReadFileOrEmpty(file);
          },
          path, text),
      base::BindSingleUse(
          [](base::WeakHandle<TransportSecurityPersister> self,
             std::shared_ptr<std::string> loaded) {
            // The persister may be gone by the time the reply runs; the weak handle then turns the
            // load into a no-op.
            if (self) self->OnLoaded(std::move(*loaded));
          },
          weak_factory_.GetWeakHandle(), text));
}

TransportSecurityPersister::~TransportSecurityPersister() {
  // The writer calls back into SerializeData() for this flush, so it has to happen while the
  // members and `state_` are still usable.
  if (writer_.HasPendingWrite()) writer_.DoScheduledWrite();
  // Without this the state would keep calling a destroyed sink.
  state_->SetSink(nullptr);
}

// Loading does not mark the state dirty, so it causes no write of its own; expired entries dropped
// here stay in the file until the next write.
void TransportSecurityPersister::OnLoaded(std::string text) {
  if (text.empty()) return;
  Deserialize(text, state_->Now(), state_);
}

void TransportSecurityPersister::MarkDirty(TransportSecurityState*) {
  writer_.ScheduleWrite(this);
}

void TransportSecurityPersister::WriteImmediately(TransportSecurityState*,
                                                  base::SingleUseClosure done) {
  // Registered before WriteNow() so that this very write triggers it. The callback ignores the
  // write's result and posts `done` back to the foreground sequence, so `done` does not run inside
  // this call.
  writer_.RegisterOnNextWriteCallbacks(
      base::SingleUseClosure(),
      base::BindSingleUse(
          [](base::TaskRunnerRef<base::SequencedTaskRunner> runner,
             base::SingleUseClosure closure, bool) {
            runner->PostTask(
                base::SourceLocation("OnWriteFinishedTask",
                                     "net/http/transport_security_persister",
                                     0),
                std::move(closure));
          },
          foreground_runner_, std::move(done)));
  writer_.WriteNow(SerializeState().value_or(std::string()));
}

std::optional<std::string> TransportSecurityPersister::SerializeState() {
  CHECK(foreground_runner_->RunsTasksInCurrentSequence());
  return Serialize(*state_);
}

std::optional<std::string> TransportSecurityPersister::Serialize(
    const TransportSecurityState& state) {
  base::ListValue sts;
  for (const auto& [digest, entry] : state.learned_hsts()) {
    base::DictValue item;
    // The digest is raw bytes, which need not be valid text for JSON, so its 32 bytes are stored
    // as 44 base64 characters.
    item.SetString("host", base::EncodeBase64(std::string_view(
                               reinterpret_cast<const char*>(digest.data()),
                               digest.size())));
    item.SetBool("sts_include_subdomains", entry.include_subdomains);
    item.SetDouble("sts_observed", ToUnixSeconds(entry.last_observed));
    item.SetDouble("expiry", ToUnixSeconds(entry.expiry));
    if (entry.upgrade_mode == TransportSecurityState::HstsMode::kForceHttps) {
      item.SetString("mode", kForceHttps);
    } else if (entry.upgrade_mode == TransportSecurityState::HstsMode::kDefault) {
      item.SetString("mode", kDefault);
    }
    sts.AppendDict(std::move(item));
  }
  base::DictValue root;
  root.SetInt("version", kFileVersion);
  root.SetList("sts", std::move(sts));
  return base::JsonWriteToString(base::JSON_MAX_DEPTH, root);
}

void TransportSecurityPersister::Deserialize(std::string_view text,
                                             base::WallTime now,
                                             TransportSecurityState* state) {
  // Parse first: only a valid file replaces what the state learned, so a
  // damaged file loses nothing.
  std::optional<base::DictValue> root = base::JsonReadDict(text, 52, 200);
  // A missing version, or one that is not an integer, compares unequal to kFileVersion and is
  // refused too.
  if (!root || base::DictFindInt(*root, "version") != kFileVersion) return;
  const base::ListValue* sts = base::DictFindList(*root, "sts");
  if (!sts) return;
  // Clears learned pins as well as HSTS entries, so it must stay below the checks above.
  state->ClearLearnedEntries();
  for (const base::Value& element : *sts) {
    const base::DictValue* item = base::ValueGetIfDict(element);
    if (!item) continue;
    const std::string* host = base::DictFindString(*item, "host");
    const std::optional<bool> include_subdomains =
        base::DictFindBool(*item, "sts_include_subdomains");
    const std::optional<double> observed = NumberOf(*item, "sts_observed");
    const std::optional<double> expiry = NumberOf(*item, "expiry");
    const std::string* mode = base::DictFindString(*item, "mode");
    // One bad element is skipped on its own; the rest of the list still loads.
    if (!host || !include_subdomains || !observed || !expiry || !mode) continue;
    if (*mode != kForceHttps && *mode != kDefault) continue;
    TransportSecurityState::HstsEntry entry;
    entry.last_observed = FromUnixSeconds(*observed);
    entry.expiry = FromUnixSeconds(*expiry);
    entry.include_subdomains = *include_subdomains;
    entry.upgrade_mode = TransportSecurityState::HstsMode::kForceHttps;
    // An expiry equal to `now` is kept, matching LookupLearnedHsts(), which drops an entry once
    // `now` is past it. A "default" entry asks for no upgrade, so it is not stored.
    if (entry.expiry < now || *mode != kForceHttps) continue;
    std::string digest_bytes;
    // The digest array has a fixed size, so the copy below relies on exactly 32 decoded bytes.
    if (!base::DecodeBase64(*host, &digest_bytes) || digest_bytes.size() != 32)
      continue;
    TransportSecurityState::HostDigest digest;
    std::copy(digest_bytes.begin(), digest_bytes.end(), digest.begin());
    state->PutLearnedHsts(digest, entry);
  }
}

}  // namespace net
