// Checks our formatter, JSON reader and writers, time parsers and manifest
// rules against the answers Go's standard library gave for the same inputs
// (tests/oracle/oracle.go writes them, in the same test run). A difference
// prints the input, Go's bytes and ours.
#include <gtest/gtest.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>

#include "account/error.h"
#include "base/format.h"
#include "base/json.h"
#include "base/unicode.h"
#include "config/config.h"
#include "gamecfg/gamecfg.h"
#include "manifest/channel.h"
#include "manifest/manifest.h"

namespace hm {
namespace {

using Fields = std::vector<std::string>;

// Takes two digits per byte and drops an odd one at the end: "4a0" gives "J". Hex lets a field
// contain tabs and line breaks without upsetting the line format of the case file.
std::string FromHex(std::string_view hex) {
  std::string out;
  out.reserve(hex.size() / 2);
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    // Reset for each pair, because from_chars leaves the value alone when it can't read a digit;
    // such a pair becomes a zero byte.
    unsigned v = 0;
    std::from_chars(hex.data() + i, hex.data() + i + 2, v, 16);
    out += static_cast<char>(v);
  }
  return out;
}

// Every case of the file, by kind: the inputs, then Go's answer.
const std::map<std::string, std::vector<Fields>>& Cases() {
  // The file is read once, on the first call, and the map is never freed, so the reference handed
  // out stays valid until the process ends. A file that can't be opened gives an empty map, which
  // Compare reports as missing cases.
  static const auto* cases = [] {
    auto* byKind = new std::map<std::string, std::vector<Fields>>;
    const char* path = std::getenv("HM_ORACLE_CASES");
    std::ifstream in(path ? path : "oracle-cases.txt", std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
      Fields fields;
      for (size_t start = 0;;) {
        size_t tab = line.find('\t', start);
        // For the last field tab is npos, and npos - start still exceeds what is left, so substr
        // takes the rest of the line.
        fields.push_back(FromHex(std::string_view(line).substr(start, tab - start)));
        if (tab == std::string::npos) break;
        start = tab + 1;
      }
      // A usable line has a kind and at least one more field. An empty line yields one empty field
      // and is skipped.
      if (fields.size() < 2) continue;
      std::string kind = fields.front();
      fields.erase(fields.begin());
      (*byKind)[kind].push_back(std::move(fields));
    }
    return byKind;
  }();
  return *cases;
}

// Shows bytes unambiguously without the formatter under test: printable ASCII
// as it is, everything else as \xNN.
std::string Show(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    }
  }
  return out + "\"";
}

// Runs ours over every case of kind and compares with Go's answer, which is
// the field at answer (the last by default).
void Compare(const std::string& kind, const std::function<std::string(const Fields&)>& ours,
             int answer = -1) {
  auto it = Cases().find(kind);
  // A kind without cases fails instead of passing with nothing compared. The assertion leaves only
  // this function, so a test with several Compare calls goes on to the next.
  ASSERT_TRUE(it != Cases().end() && !it->second.empty())
      << "no " << kind << " cases: did the Go side run?";
  int differences = 0;
  std::string report;
  for (const Fields& c : it->second) {
    size_t at = answer < 0 ? c.size() - 1 : static_cast<size_t>(answer);
    // By default ours gets every field but the last. With an explicit answer it gets only the
    // first field, so the other answers on the line are not taken for inputs; that index must
    // exist in each case.
    Fields inputs(c.begin(), c.begin() + static_cast<std::ptrdiff_t>(answer < 0 ? at : 1));
    std::string got = ours(inputs);
    if (got == c[at]) continue;
    // Details stop after 12 differences, but counting goes on so the total in the message stays
    // right.
    if (++differences > 12) continue;
    report += "\n  input:";
    for (const auto& f : inputs) report += " " + Show(f);
    report += "\n  go:   " + Show(c[at]) + "\n  ours: " + Show(got);
  }
  EXPECT_EQ(differences, 0) << kind << ": " << differences << " of " << it->second.size()
                            << " differ from Go" << report;
}

// Reading stops at the first character that is not a digit, so "12x" gives 12. Text without a
// leading number, or a number out of range, gives 0.
int64_t ToInt(const std::string& s) {
  int64_t v = 0;
  std::from_chars(s.data(), s.data() + s.size(), v);
  return v;
}

uint64_t ToUint(const std::string& s, int base = 10) {
  uint64_t v = 0;
  std::from_chars(s.data(), s.data() + s.size(), v, base);
  return v;
}

TEST(OracleFormat, StringsIntegersAndFloatsFormatAsGoFmt) {
  Compare("fmt-s", [](const Fields& in) { return Sprintf(in[0], in[1]); });
  Compare("fmt-i", [](const Fields& in) { return Sprintf(in[0], ToInt(in[1])); });
  Compare("fmt-u", [](const Fields& in) { return Sprintf(in[0], ToUint(in[1])); });
  Compare("fmt-f", [](const Fields& in) {
    // The double travels as the hex of its 64 bits, so NaNs and negative zero arrive exactly;
    // 3ff0000000000000 is 1.0.
    uint64_t bits = ToUint(in[1], 16);
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return Sprintf(in[0], v);
  });
}

TEST(OracleFormat, StringListsFormatAsGoFmt) {
  Compare("fmt-l", [](const Fields& in) {
    // The fields after the format are the list itself; a case with only a format tests the empty
    // list.
    std::vector<std::string> list(in.begin() + 1, in.end());
    return Sprintf(in[0], list);
  });
}

TEST(OracleFormat, MissingAndExtraArgumentsAndBrokenVerbsPrintAsGo) {
  // The call passes one string and one integer whatever the format asks for, which is how too few
  // or too many verbs come about.
  Compare("fmt-si", [](const Fields& in) { return Sprintf(in[0], in[1], ToInt(in[2])); });
}

TEST(OracleUnicode, PrintableRunesAndLowerCaseMatchGoOverEveryRune) {
  Compare("isprint", [](const Fields&) {
    std::string out;
    // Lists printable runes as hex ranges. The loop runs one past the last rune so that a range
    // reaching 0x10ffff is still closed. For ASCII, start is set at 0x20, and at 0x7f the previous
    // rune was printable but this one is not, so "20-7e," is written.
    for (char32_t r = 0, start = 0; r <= 0x110000; ++r) {
      bool printable = r <= 0x10ffff && IsPrint(r);
      bool inRun = r > 0 && r - 1 <= 0x10ffff && IsPrint(r - 1);
      if (printable && !inRun) start = r;
      if (!printable && inRun) out += Sprintf("%x-%x,", uint32_t{start}, uint32_t{r - 1});
    }
    return out;
  });
  Compare("tolower", [](const Fields&) {
    std::string out;
    for (char32_t r = 0; r <= 0x10ffff; ++r) {
      // Only runes that change are listed, as from:to in hex: A gives "41:61,".
      if (char32_t l = ToLowerRune(r); l != r) out += Sprintf("%x:%x,", uint32_t{r}, uint32_t{l});
    }
    return out;
  });
}

TEST(OracleJSON, StringsEncodeAsGoWithAndWithoutHTMLEscapes) {
  auto encode = [](bool html) {
    // html is captured by value because the returned lambda outlives the call that made it.
    return [html](const Fields& in) {
      std::string out;
      json::AppendString(out, in[0], html);
      return out;
    };
  };
  // One case carries the input and two answers: field 1 with HTML escapes, field 2 without.
  Compare("json-str", encode(true), 1);
  Compare("json-str", encode(false), 2);
}

TEST(OracleJSON, ConfigFileReadsAndWritesAsGoEncodingJSON) {
  Compare("config", [](const Fields& in) -> std::string {
    config::Data data;
    // Input that can't be read becomes "ERR", so both sides must also agree on which files to
    // reject.
    if (json::Unmarshal(in[0], data)) return "ERR";
    return config::Encode(data);
  });
}

TEST(OracleJSON, ClientSettingsFileWritesAsGoMarshalIndent) {
  // The fields are the mode, host, port, profile id and extra JSON. The profile id is used only
  // outside online mode, and the two fixed online values must match those of the Go side.
  Compare("settings", [](const Fields& in) -> std::string {
    auto extra = json::Parse(in[4]);
    if (!extra) return "ERR";
    gamecfg::ClientSettingsInput s;
    s.host = in[1];
    s.port = ToInt(in[2]);
    if (in[0] == "online") {
      s.master = "https://accounts.example.test/api";
      s.serverKey = "hollowmarch";
    } else {
      s.profileId = ToInt(in[3]);
    }
    s.extra = *extra;
    auto settings = gamecfg::BuildClientSettings(s);
    if (!settings) return "build failed: " + settings.error().message();
    return gamecfg::EncodeClientSettings(*settings);
  });
}

TEST(OracleTime, RFC3339ReadsAndWritesAsGoTime) {
  Compare("rfc3339", [](const Fields& in) {
    SystemTime t = account::parseTime(in[0]);
    // The default SystemTime prints as a word, so the epoch itself reads "zero" and not 0.
    if (t == SystemTime{}) return std::string("zero");
    return std::to_string(
        std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count());
  });
  Compare("format-time", [](const Fields& in) {
    auto ns = std::chrono::nanoseconds(ToInt(in[0]));
    // Where the clock ticks more coarsely than a nanosecond, the cast drops the remainder towards
    // zero.
    return account::formatTime(SystemTime(std::chrono::duration_cast<SystemTime::duration>(ns)));
  });
}

TEST(OracleTime, RetryAfterReadsSecondsAndHTTPDatesAsGoNetHTTP) {
  // 2000-01-01T00:00:00Z, the "now" of the Go side.
  const SystemTime now{std::chrono::seconds(946684800)};
  // Passing a fixed now keeps the wait worked out from an HTTP date the same on every run.
  Compare("retry-after", [&](const Fields& in) {
    return std::to_string(account::parseRetryAfter(in[0], now).count());
  });
}

TEST(OracleManifest, VersionLessAndNormaliseChannelFollowTheRules) {
  Compare("version-less", [](const Fields& in) {
    // Answers are compared as text, so the bool is spelled out as a word.
    return std::string(manifest::VersionLess(in[0], in[1]) ? "true" : "false");
  });
  Compare("channel", [](const Fields& in) { return manifest::NormaliseChannel(in[0]); });
}

}  // namespace
}  // namespace hm
