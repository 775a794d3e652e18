#ifndef UI_GFX_X_XVFB_FOR_TESTING_H_
#define UI_GFX_X_XVFB_FOR_TESTING_H_

// Test helpers: a private Xvfb display, and a capture of log lines.
//
// XvfbForTesting starts Debian's Xvfb with -displayfd, so the server itself
// picks a free display number and reports it once it accepts connections;
// there is no race on the number. The server is stopped and reaped in the
// destructor, and dies with the test process if that ends first.

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <optional>
#include <mutex>
#include <string>
#include <vector>

#include "base/logging.h"
#include "base/process/launch.h"
#include "base/process/process.h"
#include "gtest/gtest.h"
#include "ui/gfx/x/x11_connection.h"
#include "ui/gfx/x/x11_event.h"

namespace x11 {

class XvfbForTesting {
 public:
  static constexpr char kXvfbPath[] = "/usr/bin/Xvfb";

  static bool Installed() { return access(kXvfbPath, X_OK) == 0; }

  // Starts the server; display() is empty when it did not come up within
  // the deadline.
  XvfbForTesting() {
    int fds[2];
    if (pipe(fds) != 0) return;
    base::LaunchOptions options;
    options.descriptor_remaps = {{fds[1], 3}};
    options.die_with_parent = true;
    options.own_process_group = true;
    process_ = base::LaunchProcess(
        {kXvfbPath, "-displayfd", "3", "-nolisten", "tcp", "-screen", "0",
         "640x480x24"},
        options);
    close(fds[1]);
    if (process_.IsValid()) display_ = ReadDisplay(fds[0]);
    close(fds[0]);
  }

  ~XvfbForTesting() {
    // A destructor has nobody to tell; a server that will not end is left
    // to the test process's exit.
    if (process_.IsValid()) (void)process_.Terminate(0, /*wait=*/true);
  }
  XvfbForTesting(const XvfbForTesting&) = delete;
  XvfbForTesting& operator=(const XvfbForTesting&) = delete;

  // ":N", or empty when the server failed to start.
  const std::string& display() const { return display_; }

 private:
  // The display number Xvfb writes once it is ready, ending in a newline.
  static std::string ReadDisplay(int fd) {
    std::string number;
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(60);
    while (Clock::now() < deadline) {
      pollfd entry = {fd, POLLIN, 0};
      const int left = static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(
              deadline - Clock::now())
              .count());
      if (poll(&entry, 1, left > 0 ? left : 0) <= 0) break;
      char c;
      if (read(fd, &c, 1) != 1) break;  // the server exited
      if (c == '\n') return number.empty() ? std::string() : ":" + number;
      number += c;
    }
    return std::string();
  }

  base::Process process_;
  std::string display_;
};

// Collects the text of every log line written while it lives.
class ScopedLogCapture {
 public:
  ScopedLogCapture() {
    Lines().clear();
    base::SetLogHook(&Hook);
  }
  ~ScopedLogCapture() { base::SetLogHook(nullptr); }

  // The number of lines that contain `text`.
  int Count(const std::string& text) const {
    std::lock_guard<std::mutex> lock(Mutex());
    int count = 0;
    for (const std::string& line : Lines())
      if (line.find(text) != std::string::npos) ++count;
    return count;
  }

 private:
  static std::vector<std::string>& Lines() {
    static std::vector<std::string> lines;
    return lines;
  }
  static std::mutex& Mutex() {
    static std::mutex mutex;
    return mutex;
  }
  static bool Hook(base::LogSeverity, const char*, int, size_t,
                   const std::string& line) {
    std::lock_guard<std::mutex> lock(Mutex());
    Lines().push_back(line);
    return true;
  }
};

// GetWindowAttributes, which the client itself never sends: tests read a
// window's event mask (as selected by this client) with it.
struct WindowAttributesForTesting {
  uint32_t your_event_mask = 0;
  static std::unique_ptr<WindowAttributesForTesting> Read(
      X11ReadBuffer& buffer) {
    auto reply = std::make_unique<WindowAttributesForTesting>();
    const ReplyHeader header = ReadReplyHeader(buffer, nullptr);
    buffer.Skip(28);
    buffer.Read(&reply->your_event_mask);
    buffer.Skip(4);
    if (!FinishReply(buffer, header)) return nullptr;
    return reply;
  }
};

// A fixture with a connection to a private Xvfb; skips when Xvfb is not
// installed.
class X11ServerTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!XvfbForTesting::Installed())
      GTEST_SKIP() << "Xvfb is not installed (" << XvfbForTesting::kXvfbPath
                   << ")";
    xvfb_ = std::make_unique<XvfbForTesting>();
    ASSERT_FALSE(xvfb_->display().empty()) << "Xvfb did not start";
    connection_ = std::make_unique<X11Connection>(xvfb_->display());
    ASSERT_TRUE(connection_->Ready());
  }

  void TearDown() override {
    connection_.reset();
    xvfb_.reset();
  }

  // The sequence number the next request will get.
  uint32_t NextSequence() {
    auto future = connection_->GetInputFocus();
    const uint32_t sequence = future.state()->sequence;
    future.Sync();
    return sequence + 1;
  }

  // This client's event mask on `window`; nullopt when the window is gone.
  std::optional<uint32_t> EventMaskOf(Window window) {
    X11WriteBuffer buffer;
    buffer.Write(uint8_t{3});
    buffer.Pad(1);
    buffer.Write(uint16_t{0});
    buffer.Write(window);
    X11ReplyFuture<WindowAttributesForTesting> future(connection_->SendRequest(
        &buffer, "GetWindowAttributes", true, false));
    auto response = future.Sync();
    if (!response.reply) return std::nullopt;
    return response.reply->your_event_mask;
  }

  Window CreateTestWindow() {
    CreateWindowRequest create;
    create.wid = connection_->GenerateId();
    create.parent = connection_->default_root();
    create.width = create.height = 1;
    EXPECT_FALSE(connection_->CreateWindow(create).Sync().error);
    return create.wid;
  }

  std::unique_ptr<XvfbForTesting> xvfb_;
  std::unique_ptr<X11Connection> connection_;
};

// Raw 32-byte core events.
inline X11Event PropertyNotifyForTesting(Window window, Atom atom,
                                         uint8_t state) {
  std::vector<uint8_t> bytes(32, 0);
  bytes[0] = kPropertyNotifyOpcode;
  __builtin_memcpy(&bytes[4], &window, 4);
  __builtin_memcpy(&bytes[8], &atom, 4);
  bytes[16] = state;
  return X11Event(X11EventType::kPropertyNotify, kPropertyNotifyOpcode,
                  std::make_shared<VectorBytes>(std::move(bytes)));
}

inline X11Event ConfigureNotifyForTesting(Window event, Window window) {
  std::vector<uint8_t> bytes(32, 0);
  bytes[0] = kConfigureNotifyOpcode;
  __builtin_memcpy(&bytes[4], &event, 4);
  __builtin_memcpy(&bytes[8], &window, 4);
  return X11Event(X11EventType::kConfigureNotify, kConfigureNotifyOpcode,
                  std::make_shared<VectorBytes>(std::move(bytes)));
}

}  // namespace x11

#endif  // UI_GFX_X_XVFB_FOR_TESTING_H_
