// PdkImpl: the device operations carried out as conversations with the pdk
// server (webdriver/net/pdk_client_socket.h). Each call posts its
// conversation to the IO thread and blocks the calling thread until the
// reply arrives, for at most 30 seconds.
//
// Values that end up in a device shell command are quoted as single shell
// words; serials, device socket names and shell commands holding the query
// separator "|" are refused, since they would split the query list.

#ifndef WEBDRIVER_BROWSER_PDK_IMPL_H_
#define WEBDRIVER_BROWSER_PDK_IMPL_H_

#include <memory>
#include <string>
#include <vector>

#include "base/task/single_thread_task_runner.h"
#include "base/task/task_runner.h"
#include "base/time/time.h"
#include "webdriver/browser/pdk.h"

namespace webdriver {

class PdkResponseBuffer;

class PdkImpl : public Pdk {
 public:
  static constexpr int kDefaultPort = 5037;

  // `io_task_runner` must run an IO message pump; it must not be null.
  PdkImpl(base::TaskRunnerRef<base::SingleThreadTaskRunner> io_task_runner,
          int port);
  ~PdkImpl() override;

  CommandStatus ListDevices(std::vector<std::string>* devices) override;
  CommandStatus OpenPortForward(const std::string& serial,
                                const std::string& device_socket,
                                int* local_port) override;
  CommandStatus ClosePortForward(const std::string& serial,
                                 int local_port) override;
  CommandStatus SetCommandLineFile(const std::string& serial,
                                   const std::string& command_line_file,
                                   const std::string& exec_name,
                                   const std::string& args) override;
  CommandStatus FindInstalledPackage(const std::string& serial,
                                     const std::string& package) override;
  CommandStatus WipeAppData(const std::string& serial,
                            const std::string& package) override;
  CommandStatus MarkDebugApp(const std::string& serial,
                             const std::string& package) override;
  CommandStatus StartActivity(const std::string& serial,
                              const std::string& package,
                              const std::string& activity) override;
  CommandStatus StopApp(const std::string& serial,
                        const std::string& package) override;
  CommandStatus FindProcessId(const std::string& serial,
                              const std::string& process_name,
                              int* pid) override;
  CommandStatus FindUnixSocket(const std::string& serial,
                               const std::string& pattern,
                               std::string* socket_name) override;
  CommandStatus PushPreferences(const std::string& serial,
                                const std::string& path,
                                const base::DictValue* custom) override;
  CommandStatus PushLocalState(const std::string& serial,
                               const std::string& path,
                               const base::DictValue* custom) override;

 private:
  // Runs a "|"-separated query list; the decoded reply of the last query
  // goes to `*response`.
  CommandStatus ExecuteCommand(const std::string& query_list,
                               std::string* response);
  CommandStatus SendFile(const std::string& serial,
                         const std::string& device_path,
                         const std::string& content);
  // SendFile without its log line; `location_name` names the posted task.
  CommandStatus PushFile(const std::string& serial,
                         const std::string& device_path,
                         const std::string& content,
                         const char* location_name);
  CommandStatus GetResponse(const std::shared_ptr<PdkResponseBuffer>& buffer,
                            std::string* response, base::TimeDelta timeout);
  CommandStatus RunSerialCommand(const std::string& serial,
                                 const std::string& command,
                                 std::string* response);
  CommandStatus RunShellCommand(const std::string& serial,
                                const std::string& shell_command,
                                std::string* response);
  // The leading number of "getprop ro.build.version.release", 0 when none.
  int ReleaseNumber(const std::string& serial);
  CommandStatus PushProfileJson(const std::string& serial,
                                const std::string& path,
                                const char* template_text,
                                const base::DictValue* custom);
  // "chmod +w" of the directory of `path`.
  CommandStatus MakeWritable(const std::string& serial,
                             const std::string& path);

  base::TaskRunnerRef<base::SingleThreadTaskRunner> io_task_runner_;
  const int port_;
};

// `text` quoted so that a POSIX shell takes it as one literal word.
std::string QuoteShellWord(const std::string& text);

}  // namespace webdriver

#endif  // WEBDRIVER_BROWSER_PDK_IMPL_H_
