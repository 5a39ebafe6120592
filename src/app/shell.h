// How App reaches the window. A desktop shell (gtk, serve, headless, ...)
// implements Window; App talks to it only through a Shell, which holds the
// window once the shell has started and behaves sensibly before that.
#pragma once

#include <memory>
#include <shared_mutex>
#include <string>

#include "base/json_writer.h"
#include "base/result.h"

namespace hm::app {

// The operations a running shell offers. Each may be called from any thread.
class Window {
 public:
  virtual ~Window() = default;
  // A cancelled picker gives an empty path and no error.
  virtual Result<std::string> ChooseDirectory(const std::string& title,
                                              const std::string& defaultDir) = 0;
  virtual Result<std::string> ChooseFile(const std::string& title, const std::string& defaultDir,
                                         const std::string& filterName,
                                         const std::string& filterPattern) = 0;
  // Pushes the named event with one JSON payload to the page.
  virtual void Emit(const std::string& name, const std::string& payloadJSON) = 0;
  virtual void Minimise() = 0;
  virtual void OpenURL(const std::string& url) = 0;
  // Shows a folder of the launcher's own in the desktop's file manager.
  virtual void OpenFolder(const std::string& dir);
  // Ends the application: the shell runs beforeClose and then shutdown.
  virtual void Quit() = 0;
  // Un-minimises the window and brings it to the front.
  virtual void Show() = 0;
};

// The shell context handed to the startup hook.
using ShellContext = std::shared_ptr<Window>;

// What a desktop shell drives, and all it knows of the application (App
// implements it): the window has opened, the player asks to close, the
// window has gone, another launcher handed over to this one.
class ShellHooks {
 public:
  virtual ~ShellHooks() = default;
  // The window exists; ctx is its operations.
  virtual void startup(ShellContext ctx) = 0;
  // The window has gone; runs once, after the last operation.
  virtual void shutdown() = 0;
  // True keeps the window open.
  virtual bool beforeClose() = 0;
  // Called on a thread of its own.
  virtual void onSecondInstance() = 0;
  // No job runs and no game it started is still running: a shell without a
  // window may end once no page is left.
  virtual bool idle() const = 0;
};

inline const Error ErrNoWindow = NewError("no window");

// The window as App sees it: the window's operations, usable before the shell
// has started, plus the hand-over of the running shell's context.
class Shell : public Window {
 public:
  virtual void SetContext(ShellContext ctx) = 0;

  template <class T>
  void EmitValue(const std::string& name, const T& payload) {
    Emit(name, json::Encode(payload));
  }
};

// The Shell over a Window: without a context the pickers answer "no window"
// and every other operation does nothing. The context is read under a shared
// lock that is released before the window is used.
class WindowShell final : public Shell {
 public:
  Result<std::string> ChooseDirectory(const std::string& title,
                                      const std::string& defaultDir) override;
  Result<std::string> ChooseFile(const std::string& title, const std::string& defaultDir,
                                 const std::string& filterName,
                                 const std::string& filterPattern) override;
  void Emit(const std::string& name, const std::string& payloadJSON) override;
  void Minimise() override;
  void OpenURL(const std::string& url) override;
  void OpenFolder(const std::string& dir) override;
  void Quit() override;
  void SetContext(ShellContext ctx) override;
  void Show() override;

 private:
  ShellContext context() const;

  mutable std::shared_mutex mu_;
  ShellContext ctx_;
};

}  // namespace hm::app
