/*
 * Checks how TracedValue nests containers, through both of its views: the text from entries() and
 * Find(), and the tree from args(). The cases cover mixed nesting, the InArray answer at each
 * level, copying in the middle of a build and non-finite doubles. The death tests match the CHECK
 * messages, so rewording those in the implementation means changing them here too.
 */
#include "base/trace_event/traced_value.h"

#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace base::trace_event {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;
using Kind = TracedValue::Kind;

TEST(TracedValueTest, NestedContainersKeepTheirShapeAndText) {
  TracedValue value;
  value.SetInteger("before", 1);
  value.BeginDictionary("request");
  // The value holds a quote, a backslash and a newline, one for each escaping path of
  // AppendJsonString.
  value.SetString("method", "G\"E\\T\n");
  value.BeginArray("ports");
  value.AppendInteger(80);
  value.AppendBoolean(false);
  // 0.5 is exact in binary, so 17 significant digits still print as 0.5; a value such as 0.1 would
  // print a long tail.
  value.AppendDouble(0.5);
  value.AppendString("x");
  value.BeginDictionary();
  value.SetLocation("at", "Run", "a.cc", 3);
  value.EndDictionary();
  value.BeginArray();
  value.EndArray();
  value.EndArray();
  value.BeginDictionary("empty");
  value.EndDictionary();
  value.EndDictionary();
  value.SetInteger("after", 2);
  EXPECT_EQ(value.open_depth(), 0u);

  EXPECT_THAT(
      value.entries(),
      ElementsAre(
          Pair("before", "1"),
          Pair("request",
               R"({"method":"G\"E\\T\u000a","ports":[80,false,0.5,"x",)"
               R"({"at":{"function_name":"Run","file_name":"a.cc",)"
               R"("line_number":3}},[]],"empty":{}})"),
          Pair("after", "2")));

  // The same build seen as a tree: three top-level arguments, with the location kept as one typed
  // Arg rather than as text.
  ASSERT_EQ(value.args().size(), 3u);
  const TracedValue::Arg& request = value.args()[1];
  EXPECT_EQ(request.kind, Kind::kDictionary);
  ASSERT_EQ(request.items.size(), 3u);
  const TracedValue::Arg& ports = request.items[1];
  EXPECT_EQ(ports.name, "ports");
  EXPECT_EQ(ports.kind, Kind::kArray);
  ASSERT_EQ(ports.items.size(), 6u);
  EXPECT_EQ(ports.items[0].name, "") << "array items have no name";
  EXPECT_EQ(ports.items[4].kind, Kind::kDictionary);
  EXPECT_EQ(ports.items[4].items[0].kind, Kind::kLocation);
  EXPECT_EQ(ports.items[5].kind, Kind::kArray);
  EXPECT_TRUE(ports.items[5].items.empty());
  EXPECT_EQ(request.items[2].kind, Kind::kDictionary);
  EXPECT_TRUE(request.items[2].items.empty());
}

TEST(TracedValueTest, InArrayFollowsTheInnermostContainer) {
  TracedValue value;
  EXPECT_FALSE(value.InArray()) << "the argument list is a dictionary";
  value.BeginArray("a");
  EXPECT_TRUE(value.InArray());
  value.BeginDictionary();
  EXPECT_FALSE(value.InArray());
  EXPECT_EQ(value.open_depth(), 2u);
  value.EndDictionary();
  EXPECT_TRUE(value.InArray());
  value.EndArray();
  EXPECT_FALSE(value.InArray());
}

// The copy is taken with "d" still open, so it must carry the open path along and resolve it in
// its own tree. A path into the original would put only_copy in the wrong value.
TEST(TracedValueTest, ACopyMadeWhileBuildingIsIndependent) {
  TracedValue value;
  value.BeginDictionary("d");
  value.SetInteger("shared", 1);
  TracedValue copy = value;
  copy.SetInteger("only_copy", 2);
  copy.EndDictionary();
  value.EndDictionary();
  EXPECT_THAT(copy.entries(),
              ElementsAre(Pair("d", R"({"shared":1,"only_copy":2})")));
  EXPECT_THAT(value.entries(), ElementsAre(Pair("d", R"({"shared":1})")));
}

// Infinity must come out quoted, as "inf", while the finite neighbour stays a bare number.
TEST(TracedValueTest, NonFiniteDoublesInsideAContainerStayValidJson) {
  TracedValue value;
  value.BeginArray("d");
  value.AppendDouble(std::numeric_limits<double>::infinity());
  value.AppendDouble(-2.25);
  value.EndArray();
  EXPECT_EQ(*value.Find("d"), R"(["inf",-2.25])");
}

TEST(TracedValueDeathTest, MisusedContainersAreFatal) {
  EXPECT_DEATH(
      {
        TracedValue value;
        value.AppendInteger(1);
      },
      "an item added outside an array");
  EXPECT_DEATH(
      {
        TracedValue value;
        value.BeginArray("a");
        value.SetInteger("n", 1);
      },
      "a named entry added inside an array");
  // The unnamed BeginDictionary adds an item, so it needs an open array just as the Append
  // functions do.
  EXPECT_DEATH(
      {
        TracedValue value;
        value.BeginDictionary("d");
        value.BeginDictionary();
      },
      "an item added outside an array");
  EXPECT_DEATH(
      {
        TracedValue value;
        value.BeginArray("a");
        value.EndDictionary();
      },
      "ending a container that is not the open one");
  // With nothing open there is no container to compare, and Close must fail on that before using
  // it.
  EXPECT_DEATH(
      {
        TracedValue value;
        value.EndArray();
      },
      "ending a container that is not the open one");
}

}  // namespace
}  // namespace base::trace_event
