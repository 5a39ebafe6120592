/*
 * Checks the JavaScript that eventScript and runtimeScript generate. The first two tests search or
 * compare it as text; the last writes it to a temporary file and runs it in Node under a harness,
 * whose exit code is the verdict and whose output is shown on failure.
 */
#include "shell/runtime_script.h"

#include <gtest/gtest.h>

#include "base/files.h"
#include "platform/env.h"
#include "support/run_process.h"
#include "support/tempdir.h"

namespace hm::shell {
namespace {

TEST(RuntimeScript, EventScriptQuotesTheName) {
  EXPECT_EQ(eventScript("launcher:state", R"({"a":1})"),
            R"(window.HMRuntime && window.HMRuntime.__emit("launcher:state", {"a":1});)");
  // The name holds quotes and a bracket of its own: each quote must come out as \" so that it
  // stays one string argument, instead of ending the call and running alert(1).
  EXPECT_EQ(eventScript("x\"); alert(1); (\"", "null"),
            R"(window.HMRuntime && window.HMRuntime.__emit("x\"); alert(1); (\"", null);)");
}

TEST(RuntimeScript, ListsTheOperations) {
  for (auto t : {Transport::ScriptMessages, Transport::WebMessages, Transport::Loopback}) {
    std::string s = runtimeScript(t, {"GetState", "Status"});
    EXPECT_NE(s.find(R"(const OPS = ["GetState","Status"];)"), std::string::npos);
  }
}

#ifndef _WIN32
// The WebView2 transport in Node against a stand-in of chrome.webview.
TEST(RuntimeScript, WebMessagesCallsAnswersEventsAndDrag) {
  std::string node = "/usr/bin/node";
  // Node is optional: without it at this path the test is skipped, not failed.
  if (!fs::exists(node)) GTEST_SKIP() << "no node";
  testsupport::TempDir dir;
  fs::path script = dir.Path("runtime.js");
  ASSERT_FALSE(
      WriteFile(script, runtimeScript(Transport::WebMessages, {"Close", "Login", "Status"})));
  std::string harness = platform::Getenv("HM_SOURCE_DIR") + "/tests/shell/webmessages_harness.js";
  auto r = testsupport::RunProcess({node, harness, PathToUtf8(script)});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->exitCode, 0) << r->out << r->err;
}
#endif

}  // namespace
}  // namespace hm::shell
