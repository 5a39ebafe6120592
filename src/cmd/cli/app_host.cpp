#include "cmd/cli/app_host.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "base/json.h"
#include "cmd/cli/common.h"
#include "fetch/fetch.h"
#include "manifest/url.h"

namespace hm::cli {
namespace {

using namespace std::chrono_literals;

// The start-up refresh reads the manifest and the saved sign-in; an operation
// waits for its state as the page would, at most this long.
constexpr auto kStartupLimit = 120s;

}  // namespace

// A window that is not there: events are printed (when asked for), pickers
// answer "no window", links are printed instead of opened. It tells when the
// start-up refresh has pushed its state, as the page learns it.
class PrintingWindow final : public app::Window {
 public:
  explicit PrintingWindow(bool events) : events_(events) {}

  void WaitReady(std::chrono::seconds limit) {
    std::unique_lock lk(mu_);
    readyCv_.wait_for(lk, limit, [&] { return ready_; });
  }
  Result<std::string> ChooseDirectory(const std::string&, const std::string&) override {
    return app::ErrNoWindow;
  }
  Result<std::string> ChooseFile(const std::string&, const std::string&, const std::string&,
                                 const std::string&) override {
    return app::ErrNoWindow;
  }
  void Emit(const std::string& name, const std::string& payload) override {
    std::lock_guard lk(mu_);
    if (!ready_ && name == app::kEventState) {
      auto state = json::Parse(payload);
      ready_ = state && state->value("ready", false);
      if (ready_) readyCv_.notify_all();
    }
    if (!events_) return;
    std::printf("%s %s\n", name.c_str(), payload.c_str());
    std::fflush(stdout);
  }
  void Minimise() override {}
  void OpenURL(const std::string& url) override {
    std::lock_guard lk(mu_);
    std::fprintf(stderr, "open %s\n", url.c_str());
  }
  // A terminal has no file manager to show: the result names the folder.
  void OpenFolder(const std::string&) override {}
  void Quit() override {}
  void Show() override {}

 private:
  const bool events_;
  std::mutex mu_;
  std::condition_variable readyCv_;
  bool ready_ = false;
};

HostedApp::HostedApp(bool printEvents)
    : window_(std::make_shared<PrintingWindow>(printEvents)),
      app_(std::make_unique<app::App>(std::make_shared<app::WindowShell>(), nullptr, kVersion,
                                      manifest::kDefaultURL)) {
  fetch::SetUserAgent(UserAgent());
  app::BindApp(bridge_, *app_);
  app_->startup(window_);
  window_->WaitReady(kStartupLimit);
}

HostedApp::~HostedApp() {
  Finish();
}

void HostedApp::Finish() {
  if (finished_) return;
  finished_ = true;
  app_->WaitIdle(std::chrono::hours(24));
  app_->shutdown();
}

}  // namespace hm::cli
