/*
 * Checks which names, line and program counter a location keeps, whether built by hand or by
 * FROM_HERE, and how it prints and traces them.
 */
#include "base/source_location.h"

#include <stdio.h>
#include <string.h>

#include "base/trace_event/trace_event.h"
#include "gtest/gtest.h"

namespace base {
namespace {

TEST(SourceLocationTest, DefaultIsEmpty) {
  SourceLocation location;
  EXPECT_EQ(location.function_name(), nullptr);
  EXPECT_EQ(location.file_name(), nullptr);
  EXPECT_EQ(location.line_number(), -1);
  EXPECT_EQ(location.program_counter(), nullptr);
  // "(nil)" is how glibc prints a null pointer for %p; other C libraries may print something else.
  EXPECT_EQ(location.ToString(), "pc:(nil)");
}

TEST(SourceLocationTest, FromHereIsRepositoryRelative) {
  // FROM_HERE must stay on the very next line, or the + 1 is wrong.
  const int line = __LINE__ + 1;
  SourceLocation here = FROM_HERE;
  EXPECT_STREQ(here.file_name(), "base/source_location_unittest.cc");
  // TEST puts its body in a method named TestBody, which __func__ reports.
  EXPECT_STREQ(here.function_name(), "TestBody");
  EXPECT_EQ(here.line_number(), line);
  EXPECT_NE(here.program_counter(), nullptr);
  EXPECT_EQ(here.ToString(), "TestBody@base/source_location_unittest.cc:" +
                                 std::to_string(line));
}

TEST(SourceLocationTest, BuildDirectoryPrefixIsDropped) {
  EXPECT_STREQ(SourceLocation("f", "../../base/values.cc", 3).file_name(),
               "base/values.cc");
  // Only the full "../../" is removed, so a single "../" stays.
  EXPECT_STREQ(SourceLocation("../x.cc", 3).file_name(), "../x.cc");
  EXPECT_STREQ(SourceLocation("f", "abc", 3).file_name(), "abc");
  EXPECT_EQ(SourceLocation("f", nullptr, 3).file_name(), nullptr);
}

TEST(SourceLocationTest, WithoutBothNamesPrintsTheProgramCounter) {
  // This form sets no function name, so ToString falls back to the address although the file is
  // known.
  SourceLocation location("x.cc", 4);
  EXPECT_EQ(location.function_name(), nullptr);
  char expected[32];
  snprintf(expected, sizeof(expected), "pc:%p", location.program_counter());
  EXPECT_EQ(location.ToString(), expected);
  EXPECT_NE(location.program_counter(), nullptr);
}

TEST(SourceLocationTest, WritesItsFieldsIntoATraceValue) {
  trace_event::TracedValue value;
  SourceLocation("Run", "base/a.cc", 12).WriteIntoTrace(value);
  EXPECT_EQ(*value.Find("function_name"), "Run");
  EXPECT_EQ(*value.Find("file_name"), "base/a.cc");
  EXPECT_EQ(*value.Find("line_number"), "12");
}

}  // namespace
}  // namespace base
