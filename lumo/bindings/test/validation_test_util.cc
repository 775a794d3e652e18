/*
 * Builds messages from raw bytes or a pipe round trip, loads the golden bytes and captures log
 * lines for tests. Capturing runs through file-level state: ErrorLogCapture fills it before
 * installing CaptureLine as the hook and clears it after removing the hook, so only one capture
 * can live at a time.
 */
#include "lumo/bindings/test/validation_test_util.h"

#include <cctype>
#include <cstring>
#include <fstream>

#include "base/check.h"
#include "base/check_op.h"
#include "base/logging.h"
#include "base/strings/string_number_conversions.h"
#include "lumo/bindings/system_thunks.h"

namespace lumo::test {

namespace {

std::vector<std::string>* g_lines = nullptr;
base::LogSeverity g_severity = base::LOGGING_ERROR;

bool CaptureLine(base::LogSeverity severity, const char*, int,
                 size_t message_start, const std::string& full_line) {
  if (severity != g_severity || !g_lines) return false;
  std::string text = full_line.substr(message_start);
  while (!text.empty() && text.back() == '\n') text.pop_back();
  g_lines->push_back(std::move(text));
  return true;
}

}  // namespace

std::map<std::string, std::string> GoldenBytes() {
  std::map<std::string, std::string> golden;
  std::ifstream in(LUMO_BINDINGS_GOLDEN_FILE);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    // Splits at the first space: "ab 01ff" becomes golden["ab"] = "01ff". A repeated name keeps
    // its last line.
    const size_t space = line.find(' ');
    golden[line.substr(0, space)] = line.substr(space + 1);
  }
  return golden;
}

std::string LowerHex(const uint8_t* data, size_t size) {
  std::string hex = base::BytesToHexUpper({data, size});
  for (char& c : hex) c = static_cast<char>(std::tolower(c));
  return hex;
}

Message MessageFromBytes(const std::vector<uint8_t>& bytes) {
  LumoMessageHandle handle = 0;
  CHECK_EQ(SystemThunks::CreateMessage(nullptr, &handle), LUMO_RESULT_OK);
  const uint32_t commit[2] = {8, 1};
  void* data = nullptr;
  uint32_t capacity = 0;
  CHECK_EQ(SystemThunks::AppendMessageData(
               handle, static_cast<uint32_t>(bytes.size()), nullptr, 0, commit,
               &data, &capacity),
           LUMO_RESULT_OK);
  // An empty vector's data() may be null, which memcpy must not be given even for zero bytes.
  if (!bytes.empty()) std::memcpy(data, bytes.data(), bytes.size());
  Message message(handle);
  CHECK(!message.IsNull());
  return message;
}

Message SendThroughPipe(Message message) {
  ScopedHandle a, b;
  CHECK_EQ(CreateMessagePipe(a, b), LUMO_RESULT_OK);
  // Comes before TakeSystemMessage(), which gives up the system message the handles have to travel
  // in.
  message.AttachHandlesForSend();
  CHECK_EQ(SystemThunks::WriteMessage(a.get(), message.TakeSystemMessage(),
                                      nullptr),
           LUMO_RESULT_OK);
  LumoMessageHandle raw = 0;
  CHECK_EQ(SystemThunks::ReadMessage(b.get(), nullptr, &raw), LUMO_RESULT_OK);
  return Message(raw);
}

ErrorLogCapture::ErrorLogCapture(int severity) {
  CHECK(!g_lines);
  g_severity = severity;
  g_lines = new std::vector<std::string>();
  base::SetLogHook(&CaptureLine);
}

ErrorLogCapture::~ErrorLogCapture() {
  // Unhooked before the delete, so CaptureLine is not left installed over a freed list.
  base::SetLogHook(nullptr);
  delete g_lines;
  g_lines = nullptr;
}

// The reference ends with the capture; copy lines that must outlive it.
const std::vector<std::string>& ErrorLogCapture::lines() const {
  return *g_lines;
}

}  // namespace lumo::test
