// hollowmarch-cli call: one bound operation of the launcher, run by the same
// application object, start-up and shutdown as the window, without a window.
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>

#include "app/app.h"
#include "app/bridge.h"
#include "base/json.h"
#include "cmd/cli/command.h"
#include "cmd/cli/common.h"
#include "fetch/fetch.h"
#include "manifest/url.h"

namespace hm::cli {
namespace {

using namespace std::chrono_literals;

// The start-up refresh reads the manifest and the saved sign-in; an operation
// waits for it as the page would, at most this long.
constexpr auto kStartupLimit = 120s;

// A window that is not there: events are printed (when asked for), pickers
// answer "no window", links are printed instead of opened.
class PrintingWindow final : public app::Window {
 public:
  explicit PrintingWindow(bool events) : events_(events) {}
  Result<std::string> ChooseDirectory(const std::string&, const std::string&) override {
    return app::ErrNoWindow;
  }
  Result<std::string> ChooseFile(const std::string&, const std::string&, const std::string&,
                                 const std::string&) override {
    return app::ErrNoWindow;
  }
  void Emit(const std::string& name, const std::string& payload) override {
    if (!events_) return;
    std::lock_guard lk(mu_);
    std::printf("%s %s\n", name.c_str(), payload.c_str());
    std::fflush(stdout);
  }
  void Minimise() override {}
  void OpenURL(const std::string& url) override {
    std::lock_guard lk(mu_);
    std::fprintf(stderr, "open %s\n", url.c_str());
  }
  void Quit() override {}
  void Show() override {}

 private:
  const bool events_;
  std::mutex mu_;
};

// A bare word is a string; anything else is read as the JSON value it spells.
json::Value argumentOf(const std::string& arg) {
  auto v = json::Parse(arg);
  return v ? *v : json::Value(arg);
}

// The compact result, indented, its keys kept in the order written.
std::string indented(const std::string& compact) {
  return nlohmann::ordered_json::parse(compact).dump(2);
}

template <class Pred>
void waitFor(app::App& a, Pred done, std::chrono::seconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (!a.Read(done) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(50ms);
}

int runCall(const std::vector<std::string>& args) {
  const Command& self = *Find("call");
  bool events = false;
  FlagSet flags;
  flags.Bool("--events", &events);
  std::vector<std::string> pos;
  if (Error err = flags.Parse(args, &pos)) return UsageError(self, err.message());
  if (pos.empty()) return UsageError(self, "name an operation");
  json::Value callArgs = json::Value::array();
  for (size_t i = 1; i < pos.size(); ++i) callArgs.push_back(argumentOf(pos[i]));

  fetch::SetUserAgent(UserAgent());
  auto window = std::make_shared<PrintingWindow>(events);
  auto sh = std::make_shared<app::WindowShell>();
  app::App a(sh, nullptr, kVersion, manifest::kDefaultURL);
  app::Bridge bridge;
  app::BindApp(bridge, a);
  a.startup(window);
  waitFor(
      a, [](const app::Guarded& g) { return g.ready; }, kStartupLimit);
  auto result = bridge.Call(pos[0], callArgs);
  // A job started by the call (Play, Repair) runs to its end.
  waitFor(
      a, [](const app::Guarded& g) { return !g.busy; }, std::chrono::hours(24));
  a.shutdown();
  if (!result) {
    if (Is(result.error(), app::ErrUnknownOperation))
      return UsageError(self, result.error().message());
    return Fail(result.error());
  }
  std::printf("%s\n", indented(*result).c_str());
  auto parsed = json::Parse(*result);
  bool failed = parsed && parsed->is_object() && !parsed->value("error", "").empty();
  return failed ? kExitFailure : kExitOK;
}

const Registrar call({
    .name = "call",
    .usage = "call [--events] OPERATION [ARG...]",
    .summary = "run one of the launcher's operations and print its result (each ARG is a JSON "
               "value; a bare word is a string)",
    .run = runCall,
});

}  // namespace
}  // namespace hm::cli
