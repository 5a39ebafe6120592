// Linux: the WebKitGTK window.
#include "shell/desktop.h"
#include "shell/gtk.h"

namespace hm::shell {
namespace {

class GtkDesktop final : public Desktop {
 public:
  explicit GtkDesktop(std::unique_ptr<GtkShell> gtk) : gtk_(std::move(gtk)) {}
  // The arguments are dropped: the GTK hand-over merely activates the running instance and carries
  // no command line.
  bool HandOverToRunning(const std::vector<std::string>&) override { return gtk_->HandOverToRunning(); }
  // Replaces the base class's platform query with one that asks GDK.
  app::MonitorQuery Monitor() const override { return GtkShell::PrimaryMonitorArea; }
  Error Run(app::App& app, const app::Bridge& bridge, const WindowOptions& options) override {
    return gtk_->Run(app, bridge, options);
  }

 private:
  std::unique_ptr<GtkShell> gtk_;
};

}  // namespace

std::unique_ptr<Desktop> ChooseDesktop(std::optional<ServeOptions> serve,
                                       const std::function<void(const std::string&)>& note) {
  // Tested before GtkShell::Create, so an explicit request to serve needs no display.
  if (serve) return ServeDesktop(std::move(*serve));
  auto created = GtkShell::Create(kAppID);
  if (!created) {
    // note is called without a check, so it must hold a callable. The launcher then carries on
    // with default serve options instead of failing.
    note(created.error().message() + "; serving the page on loopback instead");
    return ServeDesktop({});
  }
  return std::make_unique<GtkDesktop>(std::move(*created));
}

}  // namespace hm::shell
