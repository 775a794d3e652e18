/*
 * Checks the text of error objects and the choice of class by error code. Packets are built by
 * hand and run through a parser or a filled table, and the printed result is compared, so parsing
 * and formatting are tested together. The table tests pass plain arrays of bases instead of an
 * extension manager, which lets them set up overlaps, wrapped ranges and a first error of zero
 * without a server.
 */
#include "ui/gfx/x/x11_error.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "ui/gfx/x/x11_error_parsers.h"
#include "ui/gfx/x/x11_extensions.h"

namespace x11 {
namespace {

// Lays the fields out at the offsets ReadErrorFields expects. memcpy stores them in the host's
// byte order, which the raw text expected in TextForms takes to be little-endian.
SharedBytesRef ErrorPacket(uint8_t code, uint16_t sequence, uint32_t value,
                           uint16_t minor, uint8_t major) {
  std::vector<uint8_t> bytes(32, 0);
  bytes[1] = code;
  std::memcpy(&bytes[2], &sequence, 2);
  std::memcpy(&bytes[4], &value, 4);
  std::memcpy(&bytes[8], &minor, 2);
  bytes[10] = major;
  bytes[11] = 0xAB;  // unused bytes are not read
  return std::make_shared<VectorBytes>(std::move(bytes));
}

// The text of the error that `table` makes of a packet with `code`.
std::string Parse(const X11ErrorParserTable& table, uint8_t code) {
  // The numbers 1 to 4 are filler, since only the class name before the brace is returned. A null
  // table entry falls back to UnknownError, so the tests can tell an unclaimed code by name.
  auto packet = ErrorPacket(code, 1, 2, 3, 4);
  std::unique_ptr<X11Error> error =
      table[code] ? table[code](packet) : std::make_unique<UnknownError>(packet);
  const std::string text = error->ToString();
  return text.substr(0, text.find('{'));
}

TEST(X11ErrorTest, TextForms) {
  EXPECT_EQ(WindowError::Parse(ErrorPacket(3, 7, 4194305, 0, 12))->ToString(),
            "WindowError{.sequence = 7, .bad_value = 4194305, "
            ".minor_opcode = 0, .major_opcode = 12}");
  EXPECT_EQ(Xkb::KeyboardError::Parse(ErrorPacket(9, 3, 256, 1, 135))->ToString(),
            "Xkb::KeyboardError{.sequence = 3, .value = 256, .minorOpcode = 1, "
            ".majorOpcode = 135}");
  // Direct Parse calls do not look at the code in byte 1: both Sync classes are given 9 here and
  // still print their own names.
  EXPECT_EQ(Sync::AlarmError::Parse(ErrorPacket(9, 1, 2, 3, 255))->ToString(),
            "Sync::AlarmError{.sequence = 1, .bad_alarm = 2, "
            ".minor_opcode = 3, .major_opcode = 255}");
  // The largest 16-bit and 32-bit values show that nothing is cut or printed as negative.
  EXPECT_EQ(Sync::CounterError::Parse(ErrorPacket(9, 65535, 4294967295u, 65535, 0))
                ->ToString(),
            "Sync::CounterError{.sequence = 65535, .bad_counter = 4294967295, "
            ".minor_opcode = 65535, .major_opcode = 0}");
  EXPECT_EQ(Glx::BadContextError::Parse(ErrorPacket(150, 1, 2, 3, 4))->ToString(),
            "Glx::BadContextError{.sequence = 1, .bad_value = 2, "
            ".minor_opcode = 3, .major_opcode = 4}");

  // 200 prints as c8, and 0x0102 as 02, 01 because its low byte comes first in memory. The byte
  // 0xAB shows up here, since the raw form prints the whole packet.
  auto raw = ErrorPacket(200, 0x0102, 0x03040506, 0x0708, 0x09);
  std::string expected = "UnknownError{00, c8, 02, 01, 06, 05, 04, 03, 08, 07, "
                         "09, ab";
  for (int i = 12; i < 32; ++i) expected += ", 00";
  EXPECT_EQ(UnknownError(raw).ToString(), expected + "}");
}

TEST(X11ErrorParsersTest, CoreCodesOnlyWithoutExtensions) {
  // Value-initialised so that unset entries are null, which both the fill and Parse test for.
  X11ErrorParserTable table{};
  ErrorBase bases[kExtensionsWithErrors] = {};
  FillErrorParsers(bases, table);
  const char* core[] = {
      "RequestError",  "ValueError",    "WindowError",   "PixmapError",
      "AtomError",     "CursorError",   "FontError",     "MatchError",
      "DrawableError", "AccessError",   "AllocError",    "ColormapError",
      "GContextError", "IDChoiceError", "NameError",     "LengthError",
      "ImplementationError"};
  for (int code = 1; code <= 17; ++code)
    EXPECT_EQ(Parse(table, code), core[code - 1]);
  EXPECT_EQ(Parse(table, 0), "UnknownError");
  for (int code = 18; code < 256; ++code)
    EXPECT_EQ(Parse(table, code), "UnknownError") << code;
}

TEST(X11ErrorParsersTest, ExtensionRangesAndOverlaps) {
  // GLX, RANDR, RENDER, MIT-SHM, SYNC, XFIXES, XInputExtension, XKEYBOARD.
  X11ErrorParserTable table{};
  // GLX has 14 errors, so from 150 it spans 150 to 163 and meets XFIXES on its last code;
  // XKEYBOARD's single error sits on core code 16.
  ErrorBase bases[kExtensionsWithErrors] = {
      {true, 150}, {false, 0}, {false, 0}, {true, 128},
      {false, 0},  {true, 163}, {false, 0}, {true, 16}};
  FillErrorParsers(bases, table);
  EXPECT_EQ(Parse(table, 150), "Glx::BadContextError");
  EXPECT_EQ(Parse(table, 162), "Glx::BadWindowError");
  // XFIXES starts later, so it owns the code GLX's last error would take.
  EXPECT_EQ(Parse(table, 163), "XFixes::BadRegionError");
  EXPECT_EQ(Parse(table, 164), "UnknownError");
  EXPECT_EQ(Parse(table, 128), "Shm::BadSegError");
  EXPECT_EQ(Parse(table, 129), "UnknownError");
  // A core code an extension claimed keeps the extension's class.
  EXPECT_EQ(Parse(table, 16), "Xkb::KeyboardError");
  EXPECT_EQ(Parse(table, 17), "ImplementationError");

  // The greater first error wins whatever the visiting order.
  X11ErrorParserTable reversed{};
  ErrorBase later_first[kExtensionsWithErrors] = {
      {true, 160}, {true, 150}, {false, 0}, {false, 0},
      {false, 0},  {false, 0},  {false, 0}, {false, 0}};
  FillErrorParsers(later_first, reversed);
  EXPECT_EQ(Parse(reversed, 150), "RandR::BadOutputError");
  EXPECT_EQ(Parse(reversed, 153), "RandR::BadProviderError");
  EXPECT_EQ(Parse(reversed, 160), "Glx::BadContextError");

  // Ranges wrap past code 255. There RENDER (first error 254) keeps code 0
  // against XKEYBOARD's first error 0, which alone would claim it.
  X11ErrorParserTable wrapped{};
  // RENDER's five errors take 254, 255, 0, 1 and 2, so core errors resume at 3.
  ErrorBase wrap[kExtensionsWithErrors] = {
      {false, 0}, {false, 0}, {true, 254}, {false, 0},
      {false, 0}, {false, 0}, {false, 0},  {true, 0}};
  FillErrorParsers(wrap, wrapped);
  EXPECT_EQ(Parse(wrapped, 254), "Render::PictFormatError");
  EXPECT_EQ(Parse(wrapped, 255), "Render::PictureError");
  EXPECT_EQ(Parse(wrapped, 0), "Render::PictOpError");
  EXPECT_EQ(Parse(wrapped, 1), "Render::GlyphSetError");
  EXPECT_EQ(Parse(wrapped, 2), "Render::GlyphError");
  EXPECT_EQ(Parse(wrapped, 3), "WindowError");

  // With no rival, a first error of 0 still claims code 0, although claimed_by starts at 0 too.
  X11ErrorParserTable zero{};
  ErrorBase only_xkb[kExtensionsWithErrors] = {
      {false, 0}, {false, 0}, {false, 0}, {false, 0},
      {false, 0}, {false, 0}, {false, 0}, {true, 0}};
  FillErrorParsers(only_xkb, zero);
  EXPECT_EQ(Parse(zero, 0), "Xkb::KeyboardError");
  EXPECT_EQ(Parse(zero, 1), "RequestError");
}

}  // namespace
}  // namespace x11
