#include "lumo/bindings/test/echo_interface.h"

#include "base/check.h"

namespace test::lumom {

lumo::Message BuildEchoMessage(uint32_t name, uint32_t flags,
                               const std::string& value) {
  lumo::Message message(name, flags, 0);
  // Both methods' params share the one layout.
  SerializeEchoPingParams(&message, value);
  return message;
}

std::string ReadEchoParam(lumo::Message* message) {
  EchoPingParams params;
  // The fixture reads only messages it built: one that does not read
  // back is a fault of the test itself.
  CHECK(ReadEchoPingParams(message->payload(), message, &params));
  return params.value;
}

}  // namespace test::lumom
