// TransportSecurityPersister: keeps the learned Strict-Transport-Security
// entries of one state in a JSON file. It loads the file once, in the
// background, when it is made; every change of the state schedules a
// write, at most one per commit interval, through an atomic file writer;
// a pending write is flushed when the persister goes. Host names are never
// stored, only their digests; pins never reach the file.

#ifndef NET_HTTP_TRANSPORT_SECURITY_TRANSPORT_SECURITY_PERSISTER_H_
#define NET_HTTP_TRANSPORT_SECURITY_TRANSPORT_SECURITY_PERSISTER_H_

#include <optional>
#include <string>

#include "base/files/file_path.h"
#include "base/files/important_file_writer.h"
#include "base/memory/weak_handle.h"
#include "base/task/sequenced_task_runner.h"
#include "net/http/transport_security/transport_security_state.h"

namespace net {

extern const base::Feature kTransportSecurityFileWriterSchedule;

class TransportSecurityPersister : public TransportSecurityStateSink,
                                   public base::WriteDataSource {
 public:
  // `state` must outlive the persister.
  TransportSecurityPersister(
      TransportSecurityState* state,
      base::TaskRunnerRef<base::SequencedTaskRunner> background_runner,
      const base::FilePath& path);
  TransportSecurityPersister(const TransportSecurityPersister&) = delete;
  TransportSecurityPersister& operator=(const TransportSecurityPersister&) =
      delete;
  ~TransportSecurityPersister() override;

  void MarkDirty(TransportSecurityState* state) override;
  void WriteImmediately(TransportSecurityState* state,
                        base::SingleUseClosure done) override;
  // The writer's serialiser: the state's file form, or none on failure.
  std::optional<std::string> SerializeState();
  std::optional<std::string> SerializeData() override { return SerializeState(); }

  // The file form of the state's learned entries.
  static std::optional<std::string> Serialize(const TransportSecurityState& state);
  // Replaces the learned entries with those of `text`, dropping expired
  // ones; a text that is not a valid file leaves the state as it was.
  static void Deserialize(std::string_view text, base::WallTime now,
                          TransportSecurityState* state);

  static base::TimeDelta CommitInterval();

 private:
  void OnLoaded(std::string text);

  TransportSecurityState* const state_;
  base::ImportantFileWriter writer_;
  const base::TaskRunnerRef<base::SequencedTaskRunner> foreground_runner_;
  const base::TaskRunnerRef<base::SequencedTaskRunner> background_runner_;
  base::WeakHandleFactory<TransportSecurityPersister> weak_factory_{this};
};

}  // namespace net

#endif  // NET_HTTP_TRANSPORT_SECURITY_TRANSPORT_SECURITY_PERSISTER_H_
