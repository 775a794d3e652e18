#ifndef LUMO_BINDINGS_TEST_ECHO_INTERFACE_H_
#define LUMO_BINDINGS_TEST_ECHO_INTERFACE_H_

// "test.lumom.Echo", generated from echo.yaml: EchoString (id 0, with
// reply, callable synchronously) and Ping (id 1, no reply), each carrying
// one 16-byte struct whose field 1 points to a string. The two helpers
// below build and read such messages directly, for tests that forge them.

#include <stdint.h>

#include <string>

#include "lumo/bindings/message.h"
#include "lumo/bindings/test/echo.lumom.h"

namespace test::lumom {

// The message of one call: name, flags and the string parameter.
lumo::Message BuildEchoMessage(uint32_t name, uint32_t flags,
                               const std::string& value);
// The string parameter of a validated message.
std::string ReadEchoParam(lumo::Message* message);

}  // namespace test::lumom

#endif  // LUMO_BINDINGS_TEST_ECHO_INTERFACE_H_
