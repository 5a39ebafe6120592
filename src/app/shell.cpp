#include "app/shell.h"

#include <mutex>

#include "base/files.h"
#include "game/game.h"

namespace hm::app {
namespace {

// A picker starts in the default folder only when it names an existing one.
std::string usableFolder(const std::string& dir) {
  // Empty, missing and non-directory paths all give an empty string.
  if (dir.empty()) return {};
  auto info = Stat(PathFromUtf8(dir));
  return info && info->isDir ? dir : std::string();
}

}  // namespace

ShellContext WindowShell::context() const {
  std::shared_lock lk(mu_);
  return ctx_;
}

void WindowShell::SetContext(ShellContext ctx) {
  std::unique_lock lk(mu_);
  // An empty pointer is allowed and returns the shell to its windowless behaviour.
  ctx_ = std::move(ctx);
}

Result<std::string> WindowShell::ChooseDirectory(const std::string& title,
                                                 const std::string& defaultDir) {
  auto w = context();
  if (!w) return ErrNoWindow;
  return w->ChooseDirectory(title, usableFolder(defaultDir));
}

Result<std::string> WindowShell::ChooseFile(const std::string& title, const std::string& defaultDir,
                                            const std::string& filterName,
                                            const std::string& filterPattern) {
  auto w = context();
  if (!w) return ErrNoWindow;
  return w->ChooseFile(title, usableFolder(defaultDir), filterName, filterPattern);
}

void WindowShell::Emit(const std::string& name, const std::string& payloadJSON) {
  if (auto w = context()) w->Emit(name, payloadJSON);
}

void WindowShell::Minimise() {
  if (auto w = context()) w->Minimise();
}

void WindowShell::OpenURL(const std::string& url) {
  if (auto w = context()) w->OpenURL(url);
}

void Window::OpenFolder(const std::string& dir) {
  game::OpenFolder(dir);
}

void WindowShell::OpenFolder(const std::string& dir) {
  if (auto w = context()) w->OpenFolder(dir);
}

void WindowShell::Quit() {
  if (auto w = context()) w->Quit();
}

void WindowShell::Show() {
  if (auto w = context()) w->Show();
}

}  // namespace hm::app
