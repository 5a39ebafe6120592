/*
 * Tables of literal inputs check how a URL is split into parts, which malformed ones are refused
 * and with what message, and which links may go to the browser. Further tests rebuild a URL from
 * its parsed parts and take query strings through encoding and parsing. Parsing yields either a
 * value or an error, so the tests assert which one they got before reading it.
 */
#include "base/url.h"

#include <gtest/gtest.h>

namespace hm {
namespace {

TEST(ParseURLTest, Parts) {
  struct Case {
    const char* in;
    const char *scheme, *authority, *host, *hostname, *path, *query;
    bool hasQuery, hasFragment;
  } cases[] = {
      {"HTTPS://user:pw@a.example:8443/v1/x?b=2&a=1#top", "https", "user:pw@a.example:8443",
       "a.example:8443", "a.example", "/v1/x", "b=2&a=1", true, true},
      {"http://[::1]:9/x", "http", "[::1]:9", "[::1]:9", "::1", "/x", "", false, false},
      {"https://a.example?", "https", "a.example", "a.example", "a.example", "", "", true, false},
      {"https:///api", "https", "", "", "", "/api", "", false, false},
      {"https://a.example/%E2%9C%93/a b", "https", "a.example", "a.example", "a.example",
       "/%E2%9C%93/a b", "", false, false},
      // No scheme: everything is the path (as in "accounts.example.org").
      {"accounts.example.org/x", "", "", "", "", "accounts.example.org/x", "", false, false},
      // The '@' of a query is not user info.
      {"http://127.0.0.1/?next=@evil.example", "http", "127.0.0.1", "127.0.0.1", "127.0.0.1", "/",
       "next=@evil.example", true, false},
  };
  for (const Case& c : cases) {
    auto u = ParseURL(c.in);
    // A failed assertion leaves the test here, before the lines below dereference a result that
    // holds no URL.
    ASSERT_TRUE(u) << c.in << ": " << u.error().message();
    EXPECT_EQ(u->scheme, c.scheme) << c.in;
    EXPECT_EQ(u->authority, c.authority) << c.in;
    EXPECT_EQ(u->host, c.host) << c.in;
    // Hostname also takes off the port and the brackets of an IPv6 address, so "[::1]:9" becomes
    // "::1".
    EXPECT_EQ(u->Hostname(), c.hostname) << c.in;
    // The path stays as written: "%E2%9C%93" is not decoded and a bare space is accepted, though a
    // space in the host is refused.
    EXPECT_EQ(u->path, c.path) << c.in;
    EXPECT_EQ(u->rawQuery, c.query) << c.in;
    EXPECT_EQ(u->hasQuery, c.hasQuery) << c.in;
    EXPECT_EQ(u->hasFragment, c.hasFragment) << c.in;
  }
}

TEST(ParseURLTest, Refusals) {
  // Messages quote the input with escapes, so the single backslash of the host row appears doubled
  // in the expected text, and the byte 0x01 appears as the four characters \x01.
  const std::pair<const char*, const char*> cases[] = {
      {"://x", R"(parse "://x": missing protocol scheme)"},
      {"1a:b/c", R"(parse "1a:b/c": first path segment in URL cannot contain colon)"},
      {"https://a.example:80x/",
       R"(parse "https://a.example:80x/": invalid port ":80x" after host)"},
      {"http://[::1]x/", R"(parse "http://[::1]x/": invalid port "x" after host)"},
      {"http://[::1/", R"(parse "http://[::1/": missing ']' in host)"},
      {"http://exa mple.com", R"(parse "http://exa mple.com": invalid character " " in host name)"},
      {"http://127.0.0.1\\x/",
       R"(parse "http://127.0.0.1\\x/": invalid character "\\" in host name)"},
      {"https://a.example/%zz", R"(parse "https://a.example/%zz": invalid URL escape "%zz")"},
      {"https://a.example/%4", R"(parse "https://a.example/%4": invalid URL escape "%4")"},
      {"https://a.example/\x01",
       "parse \"https://a.example/\\x01\": net/url: invalid control character in URL"},
  };
  for (const auto& [in, want] : cases) {
    auto u = ParseURL(in);
    ASSERT_FALSE(u) << in;
    EXPECT_EQ(u.error().message(), want) << in;
  }
}

TEST(WebLinkTest, OnlyHttpAndHttpsWithAHostLeaveForTheBrowser) {
  const std::pair<const char*, bool> cases[] = {
      {"https://example.org/news/1", true},
      {"HTTP://example.org", true},
      {"http://127.0.0.1:8080/x?y#z", true},
      {"", false},
      {"hmtest://open/x", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"mailto:a@example.org", false},
      {"steam://run/489830", false},
      {"https:///nohost", false},
      {"https:example.org", false},
      {"//example.org/x", false},
      {"/relative/path", false},
      {"https://example.org/a\nb", false},
      {"https://example.org/\r\nSet-Cookie: x", false},
      {"https://example.org/\x1b[2J", false},
      {"https://exa\tmple.org", false},
      {"https://example.org/\x7f", false},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(IsWebLink(in), want) << in;
}

TEST(ParseURLTest, StringLeavesOutUserInfoAndFragment) {
  auto u = ParseURL("https://user@a.example:8443/v1?x=1#top");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->String(), "https://a.example:8443/v1?x=1");
  EXPECT_EQ(u->Origin(), "https://a.example:8443");
}

// The expected order is by bytes, not alphabetical: "P" (0x50) comes before "e" (0x65), and "ü"
// (0xC3 0xBC) last. A space turns into "+", while "&" and "=" inside a value are escaped so that
// they cannot split the pair when read back.
TEST(QueryTest, EncodeSortsAndEscapesParseReadsItBack) {
  Query q{{"echo", "a b&c=d"}, {"Purpose", "login"}, {"ü", "~-_."}};
  std::string raw = EncodeQuery(q);
  EXPECT_EQ(raw, "Purpose=login&echo=a+b%26c%3Dd&%C3%BC=~-_.");
  EXPECT_EQ(ParseQuery(raw), q);
}

TEST(QueryTest, ParseIsLenientAndKeepsTheFirstValue) {
  Query want{{"a", "1"}, {"b", "%zz%4"}, {"c", ""}, {"d", "A"}};
  // The empty pair between "&&" is skipped, "c" without "=" gets an empty value, and the later
  // "a=2" does not replace "1". Broken escapes stay as typed, while the valid "%41" becomes "A".
  EXPECT_EQ(ParseQuery("a=1&&b=%zz%4&c&a=2&d=%41"), want);
}

}  // namespace
}  // namespace hm
