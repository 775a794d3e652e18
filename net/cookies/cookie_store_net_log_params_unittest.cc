/*
 * Checks the cookie net-log dictionaries by comparing their JSON text with exact strings. A table
 * pairs each cookie event builder with its expected output, and a nested loop runs it under two
 * capture modes that must give an empty dictionary and two that must give the full one. A second
 * test covers the store-alive event and a few enum names.
 */
#include "net/cookies/cookie_store_net_log_params.h"

#include <string>

#include "base/json/json_writer.h"
#include "gtest/gtest.h"

namespace net {
namespace {

std::string Json(const base::DictValue& dict) {
  // The fallback text is not valid JSON and equals none of the expected strings, so a failed write
  // shows up as a mismatch.
  return base::JsonWriteToString(base::JSON_MAX_DEPTH, dict).value_or("<fail>");
}

StoredCookie Cookie(std::string name, std::string value, std::string path) {
  StoredCookie cookie;
  cookie.name = std::move(name);
  cookie.value = std::move(value);
  cookie.domain = ".example.test";
  cookie.path = std::move(path);
  return cookie;
}

TEST(CookieStoreNetLogParamsTest, CookieEventsCarryDataOnlyWhenSensitive) {
  // The empty value is deliberate input: the expected text holds "value":"", so an empty string
  // must be written and not left out.
  StoredCookie session = Cookie("sid", "", "/");
  session.httponly = true;
  session.same_site = CookieSameSite::kUnspecified;
  session.priority = CookiePriority::kHigh;
  StoredCookie persistent = Cookie("pref", "dark", "/app");
  persistent.secure = true;
  persistent.same_site = CookieSameSite::kLax;
  persistent.priority = CookiePriority::kLow;
  // The expiry is what makes this cookie persistent. The other cookie gets none, and the expected
  // texts differ accordingly: "is_persistent" is true here and false there.
  ASSERT_TRUE(base::WallTimeFromUnixMillis(1'700'000'000'000, &persistent.expiry));

  struct Case {
    const char* event;
    // A plain function pointer suffices because the lambdas below capture nothing. The shared
    // signature lets builders with different parameters run in one loop; each lambda picks the
    // cookies it needs.
    base::DictValue (*build)(const StoredCookie&, const StoredCookie&,
                             NetLogCaptureMode);
    // Keys stand in alphabetical order, not in the order the builders set them, because the
    // comparison is on the whole JSON text.
    std::string sensitive;
  } cases[] = {
      {"added",
       [](const StoredCookie& a, const StoredCookie&, NetLogCaptureMode m) {
         return CookieAddedNetLogParams(a, true, m);
       },
       R"({"domain":".example.test","httponly":true,"is_persistent":false,)"
       R"("name":"sid","path":"/","priority":"high","same_site":"unspecified",)"
       R"("secure":false,"sync_requested":true,"value":""})"},
      {"added persistent",
       [](const StoredCookie&, const StoredCookie& b, NetLogCaptureMode m) {
         return CookieAddedNetLogParams(b, false, m);
       },
       R"({"domain":".example.test","httponly":false,"is_persistent":true,)"
       R"("name":"pref","path":"/app","priority":"low","same_site":"lax",)"
       R"("secure":true,"sync_requested":false,"value":"dark"})"},
      {"deleted",
       [](const StoredCookie&, const StoredCookie& b, NetLogCaptureMode m) {
         return CookieDeletedNetLogParams(
             b, CookieChangeKind::kInsertedNoValueChangeOverwrite, false, m);
       },
       R"({"deletion_cause":"inserted_no_value_change_overwrite",)"
       R"("domain":".example.test","is_persistent":true,"name":"pref",)"
       R"("path":"/app","sync_requested":false,"value":"dark"})"},
      {"rejected secure",
       [](const StoredCookie& a, const StoredCookie& b, NetLogCaptureMode m) {
         return CookieRejectedSecureNetLogParams(a, b, m);
       },
       R"({"domain":".example.test","name":"sid","newpath":"/app",)"
       R"("newvalue":"dark","oldpath":"/","oldvalue":""})"},
      {"rejected httponly",
       [](const StoredCookie& a, const StoredCookie& b, NetLogCaptureMode m) {
         // The cookies are swapped compared with the case above: "pref" is the stored one, so the
         // path is "/app", the old value "dark" and the new value empty.
         return CookieRejectedHttpOnlyNetLogParams(b, a, m);
       },
       R"({"domain":".example.test","name":"pref","newvalue":"",)"
       R"("oldvalue":"dark","path":"/app"})"},
      {"preserved",
       [](const StoredCookie& a, const StoredCookie& b, NetLogCaptureMode m) {
         // One cookie serves as both the secure and the discarded one. "securecookiepath" is
         // therefore "/app" and "discardedvalue" is "dark", while the name and "path":"/" come
         // from the preserved "sid".
         return CookiePreservedSkippedSecureNetLogParams(b, a, b, m);
       },
       R"({"discardedvalue":"dark","domain":".example.test","name":"sid",)"
       R"("path":"/","preservedvalue":"","securecookiedomain":".example.test",)"
       R"("securecookiepath":"/app"})"},
  };
  for (const Case& c : cases) {
    for (NetLogCaptureMode mode :
         {NetLogCaptureMode::kHeavilyRedacted, NetLogCaptureMode::kDefault}) {
      // An exact "{}" also rules out a partly filled dictionary, for example one holding only the
      // harmless flags.
      EXPECT_EQ(Json(c.build(session, persistent, mode)), "{}") << c.event;
    }
    for (NetLogCaptureMode mode :
         {NetLogCaptureMode::kIncludeSensitive, NetLogCaptureMode::kEverything}) {
      EXPECT_EQ(Json(c.build(session, persistent, mode)), c.sensitive)
          << c.event;
    }
  }
}

TEST(CookieStoreNetLogParamsTest, StoreAliveAndNames) {
  EXPECT_EQ(Json(CookieStoreAliveNetLogParams(false)),
            R"({"persistent_store":false})");
  EXPECT_STREQ(CookieDeletionCauseName(CookieChangeKind::kEvicted),
               "evicted");
  EXPECT_STREQ(CookieSameSiteName(CookieSameSite::kNoRestriction), "none");
  // The cast makes a value that the name function must refuse by ending the process; the second
  // argument is a pattern that its error output has to match.
  EXPECT_DEATH(CookieSameSiteName(static_cast<CookieSameSite>(3)), "same-site");
}

}  // namespace
}  // namespace net
