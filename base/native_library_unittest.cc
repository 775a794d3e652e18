/*
 * Runs the loader against the real math library and against a path that does not exist, checking
 * both the handle and the error text.
 */
#include "base/native_library.h"

#include <string>

#include "gtest/gtest.h"

namespace base {
namespace {

TEST(NativeLibraryTest, LoadLookUpAndUnload) {
  LibraryLoadError error;
  NativeLibrary library = LoadNativeLibrary(FilePath("libm.so.6"), &error);
  ASSERT_NE(library, nullptr) << error.ToString();
  using Cos = double (*)(double);
  const auto cosine =
      reinterpret_cast<Cos>(LookUpNativeLibrarySymbol(library, "cos"));
  // Asserted rather than expected, because the next line calls through the pointer.
  ASSERT_NE(cosine, nullptr);
  EXPECT_DOUBLE_EQ(cosine(0.0), 1.0);
  EXPECT_EQ(LookUpNativeLibrarySymbol(library, "no_such_symbol_here"), nullptr);
  UnloadNativeLibrary(library);
}

TEST(NativeLibraryTest, MissingLibraryGivesTheLoadersMessage) {
  LibraryLoadError error;
  EXPECT_EQ(LoadNativeLibrary(FilePath("/nonexistent/libnothing.so"), &error),
            nullptr);
  EXPECT_NE(error.ToString().find("/nonexistent/libnothing.so"),
            std::string::npos)
      << error.ToString();
  EXPECT_NE(error.ToString().find("No such file or directory"),
            std::string::npos);
  // The error argument may be null; the failure then shows only in the null handle.
  EXPECT_EQ(LoadNativeLibrary(FilePath("/nonexistent/libnothing.so"), nullptr),
            nullptr);
}

}  // namespace
}  // namespace base
