#ifndef UI_GFX_X_X11_ERROR_H_
#define UI_GFX_X_X11_ERROR_H_

// X11Error: an immutable error answer of the server, built from its 32-byte
// packet (byte 0 = 0, byte 1 the error code, bytes 2-3 the sequence number,
// 4-7 the bad value, 8-9 the minor opcode, 10 the major opcode). The class
// is chosen by the code through the connection's error-parser table; a code
// without a parser gives an UnknownError, which keeps the raw packet.

#include <cstdint>
#include <memory>
#include <string>

#include "ui/gfx/x/shared_bytes.h"

namespace x11 {

class X11Error {
 public:
  virtual ~X11Error() = default;
  // One line: the class name, "{", the fields, "}".
  virtual std::string ToString() const = 0;
};

// Builds an error object from a raw 32-byte error packet.
using X11ErrorParser = std::unique_ptr<X11Error> (*)(SharedBytesRef packet);

// The four fields every generated error class carries, read from a packet.
struct X11ErrorFields {
  uint16_t sequence = 0;
  uint32_t value = 0;
  uint16_t minor_opcode = 0;
  uint8_t major_opcode = 0;
};
X11ErrorFields ReadErrorFields(SharedBytesRef packet);

// "<name>{<label0><v0>, <label1><v1>, <label2><v2>, <label3><v3>}".
std::string FormatError(const char* name, const char* const labels[4],
                        const X11ErrorFields& fields);

// An error code without a parser: prints the packet as 32 hex bytes.
class UnknownError final : public X11Error {
 public:
  explicit UnknownError(SharedBytesRef packet) : packet_(std::move(packet)) {}
  std::string ToString() const override;

 private:
  SharedBytesRef packet_;
};

// Declares one generated error class. `text` is the class name as printed;
// value, minor and major name the last three fields.
#define X11_ERROR_CLASS(Class, text, ValueField, MinorField, MajorField)                    \
  class Class final : public ::x11::X11Error {                               \
   public:                                                                   \
    uint16_t sequence = 0;                                                   \
    uint32_t ValueField = 0;                                                      \
    uint16_t MinorField = 0;                                                      \
    uint8_t MajorField = 0;                                                       \
                                                                             \
    static std::unique_ptr<::x11::X11Error> Parse(                           \
        ::x11::SharedBytesRef packet) {                                      \
      const ::x11::X11ErrorFields fields =                                   \
          ::x11::ReadErrorFields(std::move(packet));                         \
      auto error = std::make_unique<Class>();                                \
      error->sequence = fields.sequence;                                     \
      error->ValueField = fields.value;                                           \
      error->MinorField = fields.minor_opcode;                                    \
      error->MajorField = fields.major_opcode;                                    \
      return error;                                                          \
    }                                                                        \
    std::string ToString() const override {                                  \
      static constexpr const char* kLabels[4] = {                            \
          ".sequence = ", "." #ValueField " = ", "." #MinorField " = ",                \
          "." #MajorField " = "};                                                 \
      return ::x11::FormatError(text, kLabels,                               \
                                {sequence, ValueField, MinorField, MajorField});            \
    }                                                                        \
  }

#define X11_STANDARD_ERROR_CLASS(Class, text) \
  X11_ERROR_CLASS(Class, text, bad_value, minor_opcode, major_opcode)

// The core protocol's errors, codes 1 to 17.
X11_STANDARD_ERROR_CLASS(RequestError, "RequestError");
X11_STANDARD_ERROR_CLASS(ValueError, "ValueError");
X11_STANDARD_ERROR_CLASS(WindowError, "WindowError");
X11_STANDARD_ERROR_CLASS(PixmapError, "PixmapError");
X11_STANDARD_ERROR_CLASS(AtomError, "AtomError");
X11_STANDARD_ERROR_CLASS(CursorError, "CursorError");
X11_STANDARD_ERROR_CLASS(FontError, "FontError");
X11_STANDARD_ERROR_CLASS(MatchError, "MatchError");
X11_STANDARD_ERROR_CLASS(DrawableError, "DrawableError");
X11_STANDARD_ERROR_CLASS(AccessError, "AccessError");
X11_STANDARD_ERROR_CLASS(AllocError, "AllocError");
X11_STANDARD_ERROR_CLASS(ColormapError, "ColormapError");
X11_STANDARD_ERROR_CLASS(GContextError, "GContextError");
X11_STANDARD_ERROR_CLASS(IDChoiceError, "IDChoiceError");
X11_STANDARD_ERROR_CLASS(NameError, "NameError");
X11_STANDARD_ERROR_CLASS(LengthError, "LengthError");
X11_STANDARD_ERROR_CLASS(ImplementationError, "ImplementationError");

}  // namespace x11

#endif  // UI_GFX_X_X11_ERROR_H_
