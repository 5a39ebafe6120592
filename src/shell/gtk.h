// The Linux desktop window: a frameless GTK window hosting the page in
// WebKitGTK. The page comes from the embedded files through the "hm" URI
// scheme; operations and window actions arrive through script message
// handlers with replies, so the page's content security policy stays as it is.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/bridge.h"
#include "app/shell.h"
#include "base/files.h"
#include "platform/screen.h"
#include "shell/desktop.h"

typedef struct _GtkApplication GtkApplication;        // NOLINT(bugprone-reserved-identifier): GTK's
typedef struct _GSocketService GSocketService;        // NOLINT(bugprone-reserved-identifier): GIO's
typedef struct _GSocketConnection GSocketConnection;  // NOLINT(bugprone-reserved-identifier): GIO's
typedef struct _GObject GObject;  // NOLINT(bugprone-reserved-identifier): GLib's

namespace hm::shell {

class GtkShell final : public Desktop {
 public:
  // Fails when there is no display.
  static Result<std::unique_ptr<GtkShell>> Create(const std::string& appID);
  ~GtkShell() override;

  // One window per data folder, with or without a session bus: the first
  // launcher holds the folder's window.lock and listens for later ones; a
  // later one asks it to show its window and returns true (this process
  // should then end with status 0).
  bool HandOverToRunning(const std::vector<std::string>& args) override;

  // The primary monitor's work area in device pixels and its scale as DPI.
  static std::optional<platform::MonitorArea> PrimaryMonitorArea();
  app::MonitorQuery Monitor() const override { return PrimaryMonitorArea; }

  // Opens the window and runs until it closes; the app's startup runs once
  // the window exists, shutdown after it has gone.
  Error Run(app::ShellHooks& app, const app::Bridge& bridge, const WindowOptions& options) override;

 private:
  explicit GtkShell(GtkApplication* gapp) : gapp_(gapp) {}
  void listen(const std::string& name);
  // A later launcher's request, on the main loop.
  static int onIncoming(GSocketService*, GSocketConnection* conn, GObject*, void* self);

  GtkApplication* gapp_;
  FileLock lock_;                      // the data folder's window, while held
  GSocketService* service_ = nullptr;  // where later launchers ask
  void* session_ = nullptr;            // the running window's Session, during Run
};

}  // namespace hm::shell
