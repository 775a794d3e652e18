// The server's whole road under fuzzed commands: a real server in this
// process, whose sessions drive the stand-in browser, gets classic commands
// over HTTP and BiDi commands over the session's WebSocket, read from the
// input as a sequence of operations. A server that stops answering within
// a command's deadline, closes on its client, or answers with anything
// but the protocols' shapes stops the process with a failed check.

#ifndef WEBDRIVER_SERVER_TEST_ROAD_FUZZ_ENTRY_POINTS_H_
#define WEBDRIVER_SERVER_TEST_ROAD_FUZZ_ENTRY_POINTS_H_

#include <cstddef>
#include <cstdint>

namespace webdriver::test {

// The server starts at the first call and serves every later one; a
// session lives on across calls until a command ends it.
void FuzzServerRoad(const uint8_t* data, size_t size);

// Ends the session the calls kept and waits (at most 30 s) for the
// server's threads to settle; for the end of the process.
void SettleServerRoad();

}  // namespace webdriver::test

#endif  // WEBDRIVER_SERVER_TEST_ROAD_FUZZ_ENTRY_POINTS_H_
