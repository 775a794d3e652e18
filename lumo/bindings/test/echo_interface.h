#ifndef LUMO_BINDINGS_TEST_ECHO_INTERFACE_H_
#define LUMO_BINDINGS_TEST_ECHO_INTERFACE_H_

// A small interface written out by hand the way the bindings generator
// writes one: "test.lumom.Echo" with EchoString (ordinal 0, with reply,
// callable synchronously) and Ping (ordinal 1, no reply). Each method's
// parameters are one 16-byte struct whose field 0 points to a string.

#include <stdint.h>

#include <memory>
#include <string>

#include "base/functional/callback.h"
#include "base/task/sequenced_task_runner.h"
#include "lumo/bindings/interface_endpoint_client.h"
#include "lumo/bindings/message.h"
#include "lumo/bindings/multiplex_router.h"

namespace test::lumom {

class Echo {
 public:
  static constexpr char Name_[] = "test.lumom.Echo";
  static constexpr uint32_t kEchoStringName = 0;
  static constexpr uint32_t kPingName = 1;

  using EchoStringCallback = base::SingleUseCallback<void(const std::string&)>;

  virtual ~Echo() = default;
  virtual void EchoString(const std::string& value,
                          EchoStringCallback callback) = 0;
  virtual void Ping(const std::string& value) = 0;
};

// The payload validators of the two directions.
class EchoRequestValidator : public lumo::MessageReceiver {
 public:
  bool Accept(lumo::Message* message) override;
};
class EchoResponseValidator : public lumo::MessageReceiver {
 public:
  bool Accept(lumo::Message* message) override;
};

// Builds the message of one call: name, flags and the string parameter.
lumo::Message BuildEchoMessage(uint32_t name, uint32_t flags,
                               const std::string& value);
// The string parameter of a validated message.
std::string ReadEchoParam(lumo::Message* message);

class EchoProxy : public Echo {
 public:
  explicit EchoProxy(lumo::InterfaceEndpointClient* client) : client_(client) {}
  void EchoString(const std::string& value,
                  EchoStringCallback callback) override;
  void Ping(const std::string& value) override;
  // The synchronous form: false when no reply came.
  bool EchoStringSync(const std::string& value, std::string* out);

 private:
  lumo::InterfaceEndpointClient* client_;
};

class EchoStub : public lumo::MessageReceiverWithResponder {
 public:
  explicit EchoStub(Echo* impl) : impl_(impl) {}
  bool Accept(lumo::Message* message) override;
  bool AcceptWithResponder(
      lumo::Message* message,
      std::unique_ptr<lumo::MessageResponder> responder) override;

 private:
  Echo* impl_;
};

// The two ends of a bound pipe, as the binding state assembles them: a
// router, its endpoint client and the proxy or the stub.
class EchoRemote {
 public:
  EchoRemote(lumo::ScopedHandle pipe,
             base::TaskRunnerRef<base::SequencedTaskRunner> task_runner);
  EchoProxy* operator->() { return &proxy_; }
  lumo::InterfaceEndpointClient* client() { return &client_; }
  lumo::MultiplexRouter* router() { return &router_; }

 private:
  lumo::MultiplexRouter router_;
  lumo::InterfaceEndpointClient client_;
  EchoProxy proxy_{&client_};
};

class EchoReceiver {
 public:
  EchoReceiver(Echo* impl, lumo::ScopedHandle pipe,
               base::TaskRunnerRef<base::SequencedTaskRunner> task_runner);
  lumo::InterfaceEndpointClient* client() { return &client_; }

 private:
  EchoStub stub_;
  lumo::MultiplexRouter router_;
  lumo::InterfaceEndpointClient client_;
};

}  // namespace test::lumom

#endif  // LUMO_BINDINGS_TEST_ECHO_INTERFACE_H_
