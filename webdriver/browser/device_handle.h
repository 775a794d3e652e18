// DeviceHandle: a session's exclusive hold on one Pelorin device. Through it
// the browser app is prepared and started on the device and a local TCP
// port is forwarded to the app's debugging socket; CleanUp undoes both.
// Destroying the handle gives the device back to its pool (it does not stop
// the app or remove the forward).

#ifndef WEBDRIVER_BROWSER_DEVICE_HANDLE_H_
#define WEBDRIVER_BROWSER_DEVICE_HANDLE_H_

#include <string>

#include "base/functional/callback.h"
#include "base/values.h"
#include "webdriver/common/command_status.h"

namespace webdriver {

class Pdk;

class DeviceHandle {
 public:
  // `release` runs when the handle is destroyed.
  DeviceHandle(std::string serial, Pdk* pdk, base::SingleUseClosure release);
  DeviceHandle(const DeviceHandle&) = delete;
  DeviceHandle& operator=(const DeviceHandle&) = delete;
  ~DeviceHandle();

  // Prepares and starts `package` (unless `use_running_app`) and forwards
  // `*debugging_port` (0: the server chooses; the port is written back) to
  // its debugging socket.
  CommandStatus LaunchApp(const std::string& package,
                          const std::string& activity,
                          const std::string& process,
                          const std::string& device_socket,
                          const std::string& exec_name,
                          const std::string& args, bool use_running_app,
                          bool keep_app_data_dir, int* debugging_port,
                          const std::string& prefs_file,
                          const base::DictValue* custom_prefs,
                          const std::string& local_state_file,
                          const base::DictValue* custom_local_state);
  CommandStatus ForwardDebugSocket(const std::string& package,
                                   const std::string& process,
                                   const std::string& device_socket,
                                   int* debugging_port);
  // Stops the launched app, then removes the forward; can be repeated
  // after a partial failure.
  CommandStatus CleanUp();

  const std::string& serial() const { return serial_; }
  const std::string& active_package() const { return active_package_; }
  int forwarded_port() const { return forwarded_port_; }

 private:
  const std::string serial_;
  std::string active_package_;
  Pdk* const pdk_;
  int forwarded_port_ = 0;
  base::SingleUseClosure release_;
};

}  // namespace webdriver

#endif  // WEBDRIVER_BROWSER_DEVICE_HANDLE_H_
