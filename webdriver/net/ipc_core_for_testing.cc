// Brings the IPC core up once per test process, before any test runs, as
// the server's start-up does: the network service's pipes need it.

#include "gtest/gtest.h"
#include "lumo/bindings/core_init.h"

namespace webdriver {
namespace {

class IpcCoreEnvironment : public testing::Environment {
 public:
  void SetUp() override { lumo::StartIpcCore(); }
};

[[maybe_unused]] testing::Environment* const kIpcCore =
    testing::AddGlobalTestEnvironment(new IpcCoreEnvironment);

}  // namespace
}  // namespace webdriver
