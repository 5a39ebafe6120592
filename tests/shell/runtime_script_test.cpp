#include "shell/runtime_script.h"

#include <gtest/gtest.h>

namespace hm::shell {
namespace {

TEST(RuntimeScript, EventScriptQuotesTheName) {
  EXPECT_EQ(eventScript("launcher:state", R"({"a":1})"),
            R"(window.HMRuntime && window.HMRuntime.__emit("launcher:state", {"a":1});)");
  EXPECT_EQ(eventScript("x\"); alert(1); (\"", "null"),
            R"(window.HMRuntime && window.HMRuntime.__emit("x\"); alert(1); (\"", null);)");
}

TEST(RuntimeScript, ListsTheOperations) {
  for (auto t : {Transport::ScriptMessages, Transport::WebMessages, Transport::Loopback}) {
    std::string s = runtimeScript(t, {"GetState", "Status"});
    EXPECT_NE(s.find(R"(const OPS = ["GetState","Status"];)"), std::string::npos);
  }
}

}  // namespace
}  // namespace hm::shell
