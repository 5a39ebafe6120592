// The launcher's application object without a window, as the command-line
// tool runs it: the same start-up (waited for until the state is ready, as the
// page waits) and the same shutdown as the window.
#pragma once

#include <memory>

#include "app/app.h"
#include "app/bridge.h"

namespace hm::cli {

class PrintingWindow;

class HostedApp {
 public:
  // With printEvents every event is printed on standard output as
  // "name payload".
  explicit HostedApp(bool printEvents = false);
  // Finish, when not done yet.
  ~HostedApp();
  HostedApp(const HostedApp&) = delete;
  HostedApp& operator=(const HostedApp&) = delete;

  app::App& app() { return *app_; }
  app::Bridge& bridge() { return bridge_; }
  // Lets a job started (Play, Repair) run to its end, then shuts down.
  void Finish();

 private:
  std::shared_ptr<PrintingWindow> window_;
  std::unique_ptr<app::App> app_;
  app::Bridge bridge_;
  bool finished_ = false;
};

}  // namespace hm::cli
