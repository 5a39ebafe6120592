// The page's contract with the backend, checked over the served bridge, both
// in this process and as the launcher executable serves it: the operations and
// their argument kinds, the events, and that a malformed call answers a clear
// refusal instead of crashing or hanging; and every wire name of the state's
// vocabularies, written out for the page's own tests.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

#include "app/served_launcher.h"

namespace hm::app {
namespace {

// Argument kinds: s string, i 64-bit integer, b boolean, o the settings object.
struct Operation {
  const char* name;
  const char* args;
  // Safe to run here for real with well-formed arguments (no quit, no
  // program started, no job).
  bool run;
};

const Operation kOperations[] = {
    {"ApplyLauncherUpdate", "", true},
    {"BrowseForGame", "", false},
    {"Cancel", "", true},
    {"Captcha", "s", true},
    {"Characters", "", true},
    {"ChooseSKSEArchive", "", false},
    {"Close", "", false},
    {"CreateCharacter", "s", true},
    {"DeleteCharacter", "i", true},
    {"DisableBlockedMods", "", true},
    {"GetSettings", "", true},
    {"GetState", "", true},
    {"InstallFoundSKSE", "", true},
    {"Login", "ss", true},
    {"LoginWithCaptcha", "ssss", true},
    {"Logout", "", true},
    {"Minimise", "", true},
    {"News", "", true},
    {"OpenAsideFolder", "", false},
    {"OpenExternal", "s", true},
    {"OpenGameFolder", "", true},
    {"OpenLogFolder", "", false},
    {"OpenLogs", "", false},
    {"Play", "", false},
    {"Preflight", "", false},
    {"ReadLog", "", true},
    {"Realms", "", true},
    {"Register", "sssss", true},
    {"Repair", "", false},
    {"ResetLauncher", "", true},
    {"ResolveUnsupportedVersion", "b", true},
    {"RestartElevated", "", false},
    {"SaveSupportBundle", "", false},
    {"SelectCharacter", "i", true},
    {"SelectRealm", "s", true},
    {"ServerStatus", "", true},
    {"SetChannel", "s", false},
    {"SetGamePath", "s", false},
    {"SetSettings", "o", true},
    {"Status", "", true},
};

std::string wellFormed(char kind) {
  switch (kind) {
    case 's':
      return R"("x")";
    case 'i':
      return "9007199254740993";  // beyond a double's exact range
    case 'b':
      return "false";
    default:
      return R"({"channel":"","rememberEmail":true,"manifestUrl":"http://127.0.0.1:1/manifest.json"})";
  }
}

// A value of the wrong kind: a string where a number belongs and so on.
std::string wrongKind(char kind) {
  switch (kind) {
    case 's':
      return "5";
    case 'i':
      return R"("12")";
    case 'b':
      return R"("yes")";
    default:
      return "[]";
  }
}

std::string arrayOf(const std::vector<std::string>& values) {
  std::string out = "[";
  for (size_t i = 0; i < values.size(); ++i) out += (i ? "," : "") + values[i];
  return out + "]";
}

std::vector<std::string> wellFormedArgs(std::string_view kinds) {
  std::vector<std::string> out;
  for (char k : kinds) out.push_back(wellFormed(k));
  return out;
}

TEST(Contract, OperationsAndEvents) {
  PC pc;
  Launcher l(pc);
  std::set<std::string> listed;
  for (const auto& op : kOperations) listed.insert(op.name);
  ASSERT_EQ(listed.size(), 40u);
  std::set<std::string> bound;
  for (const auto& name : l.bridge.Names()) bound.insert(name);
  EXPECT_EQ(bound, listed);

  const std::set<std::string> events = {
      kEventState,     kEventProgress,        kEventError,
      kEventLaunched,  kEventNeedsGameFolder, kEventUnsupportedVersion,
      kEventNeedsSKSE, kEventServerStatus,    kEventCloseRequested};
  EXPECT_EQ(events, (std::set<std::string>{"launcher:state", "launcher:progress", "launcher:error",
                                           "launcher:launched", "launcher:needs-game-folder",
                                           "launcher:unsupported-version", "launcher:needs-skse",
                                           "launcher:server-status", "launcher:close-requested"}));
}

// The served bridge of a launcher in this process, or of the executable.
class ServedContract : public ::testing::TestWithParam<bool> {
 protected:
  bool executable() const { return GetParam(); }
  std::unique_ptr<BridgeClient> start() {
    if (executable()) return std::make_unique<ServedExecutable>(pc);
    return std::make_unique<Launcher>(pc);
  }
  PC pc;
};

INSTANTIATE_TEST_SUITE_P(Contract, ServedContract, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Executable" : "InProcess"; });

TEST_P(ServedContract, MalformedCallsAreRefusedClearly) {
  auto served = start();
  BridgeClient& l = *served;
  for (const auto& op : kOperations) {
    std::string_view kinds = op.args;
    std::vector<std::string> args = wellFormedArgs(kinds);
    std::vector<std::pair<std::string, std::string>> bad = {
        {"one too many", arrayOf([&] {
           auto more = args;
           more.push_back("1");
           return more;
         }())},
        {"not an array", "{}"},
        {"not JSON", "[1,"},
    };
    if (!kinds.empty()) bad.push_back({"one too few", arrayOf({args.begin(), args.end() - 1})});
    for (size_t i = 0; i < kinds.size(); ++i) {
      auto wrong = args;
      wrong[i] = wrongKind(kinds[i]);
      bad.push_back({"argument " + std::to_string(i + 1) + " of the wrong kind", arrayOf(wrong)});
    }
    for (const auto& [what, body] : bad) {
      auto [status, text] = l.rawCall(op.name, body);
      EXPECT_EQ(status, 400) << op.name << ", " << what << ": " << text;
      EXPECT_FALSE(text.empty()) << op.name << ", " << what;
      EXPECT_NE(text.find(op.name), std::string::npos) << op.name << ", " << what << ": " << text;
    }
  }
  EXPECT_EQ(l.rawCall("NoSuchOperation", "[]").first, 404);
  // The launcher is still there and answers.
  EXPECT_EQ(l.rawCall("GetState", "[]").first, 200);
}

TEST_P(ServedContract, WellFormedCallsAnswerTheirRecordFaultFirst) {
  auto served = start();
  BridgeClient& l = *served;
  const std::set<std::string> fault = {"error", "detail", "kind"};
  for (const auto& op : kOperations) {
    if (!op.run) continue;
    auto [status, text] = l.rawCall(op.name, arrayOf(wellFormedArgs(op.args)));
    ASSERT_EQ(status, 200) << op.name << ": " << text;
    auto v = nlohmann::ordered_json::parse(text);
    if (v.is_null()) continue;  // an operation without a result
    ASSERT_TRUE(v.is_object()) << op.name << ": " << text;
    bool pastFault = false;
    for (const auto& [key, _] : v.items()) {
      if (!fault.contains(key))
        pastFault = true;
      else
        EXPECT_FALSE(pastFault) << op.name << ": " << key << " after the record's own keys";
    }
  }
  // A 64-bit integer arrives whole.
  l.call("SelectCharacter", "[9007199254740993]");
  EXPECT_EQ(l.call("GetState")["account"]["profileId"].get<int64_t>(), 9007199254740993);
}

template <class E>
std::vector<std::string> wiresUpTo(E last) {
  std::vector<std::string> names;
  for (int i = 0; i <= static_cast<int>(last); ++i) {
    std::string_view wire = WireName(static_cast<E>(i));
    if (!wire.empty()) names.emplace_back(wire);
  }
  return names;
}

std::string wireNamesJSON() {
  nlohmann::ordered_json v;
  std::vector<std::string> kinds;
  for (std::string_view k : FaultWireNames()) kinds.emplace_back(k);
  v["faultKinds"] = kinds;
  v["phases"] = wiresUpTo(progress::Stage::Check);
  v["serverStates"] = wiresUpTo(ServerCondition::Unknown);
  v["accountModes"] = wiresUpTo(auth::Mode::Password);
  v["matchedBy"] = wiresUpTo(MatchedBy::Content);
  return v.dump(2) + "\n";
}

// The page's unit tests read the checked-in copy; HM_WRITE_WIRE_NAMES=1
// writes it anew after a vocabulary changed.
TEST(Contract, WireNamesFileIsCurrent) {
#ifndef HM_WIRE_NAMES_FILE
  GTEST_SKIP() << "the page's tests run in the Linux build";
#else
  const fs::path file = PathFromUtf8(HM_WIRE_NAMES_FILE);
  std::string want = wireNamesJSON();
  if (std::getenv("HM_WRITE_WIRE_NAMES") != nullptr) ASSERT_FALSE(WriteFile(file, want));
  auto have = ReadFile(file);
  ASSERT_TRUE(have) << have.error().message();
  EXPECT_EQ(*have, want) << "a vocabulary changed: run this test with HM_WRITE_WIRE_NAMES=1, "
                            "then give the page's adapter the new names";
#endif
}

}  // namespace
}  // namespace hm::app
