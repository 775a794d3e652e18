// Pdk: the blocking operations on Pelorin devices that the device pool and
// its handles use. PdkImpl carries them out through the pdk server; tests
// may put another implementation in its place.

#ifndef WEBDRIVER_BROWSER_PDK_H_
#define WEBDRIVER_BROWSER_PDK_H_

#include <string>
#include <vector>

#include "base/values.h"
#include "webdriver/common/command_status.h"

namespace webdriver {

class Pdk {
 public:
  virtual ~Pdk() = default;

  // Serials of the attached devices in the "device" state; the one named
  // by "PELORIN_SERIAL" first.
  virtual CommandStatus ListDevices(std::vector<std::string>* devices) = 0;
  // Forwards a local TCP port to the abstract socket `device_socket`;
  // `*local_port` 0 lets the server choose and receives the port.
  virtual CommandStatus OpenPortForward(const std::string& serial,
                                        const std::string& device_socket,
                                        int* local_port) = 0;
  virtual CommandStatus ClosePortForward(const std::string& serial,
                                         int local_port) = 0;
  // Writes "<exec_name> <args>\n" to `command_line_file` on the device.
  virtual CommandStatus SetCommandLineFile(const std::string& serial,
                                           const std::string& command_line_file,
                                           const std::string& exec_name,
                                           const std::string& args) = 0;
  virtual CommandStatus FindInstalledPackage(const std::string& serial,
                                             const std::string& package) = 0;
  virtual CommandStatus WipeAppData(const std::string& serial,
                                    const std::string& package) = 0;
  virtual CommandStatus MarkDebugApp(const std::string& serial,
                                     const std::string& package) = 0;
  virtual CommandStatus StartActivity(const std::string& serial,
                                      const std::string& package,
                                      const std::string& activity) = 0;
  virtual CommandStatus StopApp(const std::string& serial,
                                const std::string& package) = 0;
  virtual CommandStatus FindProcessId(const std::string& serial,
                                      const std::string& process_name,
                                      int* pid) = 0;
  // The name (with its leading "@") of the first unix socket whose line in
  // /proc/net/unix matches `pattern`.
  virtual CommandStatus FindUnixSocket(const std::string& serial,
                                       const std::string& pattern,
                                       std::string* socket_name) = 0;
  // Write the preferences or local-state template, merged with `custom`
  // (may be null), to `path` on the device.
  virtual CommandStatus PushPreferences(const std::string& serial,
                                        const std::string& path,
                                        const base::DictValue* custom) = 0;
  virtual CommandStatus PushLocalState(const std::string& serial,
                                       const std::string& path,
                                       const base::DictValue* custom) = 0;
};

}  // namespace webdriver

#endif  // WEBDRIVER_BROWSER_PDK_H_
