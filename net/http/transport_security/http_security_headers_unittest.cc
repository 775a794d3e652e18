/*
 * Runs ParseHstsHeader over a table of header values and checks both the verdict and the outputs.
 * The rows cover the age cap, letter case, repeats, quoting, stray spaces and semicolons, and
 * unknown directives.
 */
#include "net/http/transport_security/http_security_headers.h"

#include "gtest/gtest.h"

namespace net {
namespace {

TEST(ParseHstsHeaderTest, Table) {
  // Rejected rows can leave out the last two fields, because they are compared only when the
  // header is accepted.
  struct Case {
    const char* value;
    bool accepted;
    int64_t max_age_seconds = 0;
    bool include_subdomains = false;
  } cases[] = {
      {"max-age=0", true, 0},
      {"max-age=31536001", true, 31536000},
      {"max-age=99999999999", true, 31536000},
      {"MAX-AGE=100; INCLUDESUBDOMAINS", true, 100, true},
      {"max-age=100; max-age=200", false},
      {"max-age=100; includeSubDomains; includeSubDomains", false},
      {"includeSubDomains", false},
      {"", false},
      {"max-age=\"123\"", true, 123},
      {"max-age=\"123", false},
      {"max-age=+5", false},
      {"max-age=-5", false},
      {"max-age=", false},
      {"max-age=1 2", false},
      {"max-age=0010", true, 10},
      {"max-age=10; preload", true, 10},
      {"max-age=10; foo=bar", true, 10},
      {"max-age=10; foo=\"b a r\"", true, 10},
      {"max-age=10; foo=b/r", false},
      {"max-age=10; includeSubDomains=", true, 10, true},
      {"max-age=10; includeSubDomains=\"\"", false},
      {"max-age=10; includeSubDomains=yes", false},
      {"  max-age = 10 ;  includeSubDomains ; ", true, 10, true},
      {"max-age=10;;", true, 10},
      {"max-age=10; f\"o=1", false},
  };
  for (const Case& c : cases) {
    // No accepted header can yield -1, so finding it unchanged after a rejection proves that the
    // parser did not write the output.
    base::TimeDelta max_age = base::TimeDelta::FromSeconds(-1);
    bool include_subdomains = false;
    // Streams the header value so that a failure names its row.
    EXPECT_EQ(ParseHstsHeader(c.value, &max_age, &include_subdomains),
              c.accepted)
        << c.value;
    if (c.accepted) {
      EXPECT_EQ(max_age, base::TimeDelta::FromSeconds(c.max_age_seconds))
          << c.value;
      EXPECT_EQ(include_subdomains, c.include_subdomains) << c.value;
    } else {
      EXPECT_EQ(max_age, base::TimeDelta::FromSeconds(-1)) << c.value;
    }
  }
}

}  // namespace
}  // namespace net
