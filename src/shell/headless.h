// A window that is not there: it records what App asks of it, for tests.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "app/shell.h"

namespace hm::shell {

class Headless final : public app::Window {
 public:
  struct Event {
    std::string name;
    std::string payload;  // JSON
  };

  Result<std::string> ChooseDirectory(const std::string& title,
                                      const std::string& defaultDir) override;
  Result<std::string> ChooseFile(const std::string& title, const std::string& defaultDir,
                                 const std::string& filterName,
                                 const std::string& filterPattern) override;
  void Emit(const std::string& name, const std::string& payloadJSON) override;
  void Minimise() override { count(minimised); }
  void OpenURL(const std::string& url) override;
  void OpenFolder(const std::string& dir) override;
  void Quit() override { count(quits); }
  void Show() override { count(shown); }

  std::vector<Event> events() const;
  std::vector<std::string> openedURLs() const;
  std::vector<std::string> openedFolders() const;
  int minimisedCount() const { return read(minimised); }
  int quitCount() const { return read(quits); }
  int shownCount() const { return read(shown); }
  // What the next picker answers (empty: cancelled).
  void setPickerAnswer(std::string path);
  // The arguments of the last picker call: title, folder[, name, pattern].
  std::vector<std::string> lastPicker() const;

 private:
  void count(int& n) {
    std::lock_guard lk(mu_);
    ++n;
  }
  int read(const int& n) const {
    std::lock_guard lk(mu_);
    return n;
  }

  mutable std::mutex mu_;
  std::vector<Event> events_;
  std::vector<std::string> urls_;
  std::vector<std::string> folders_;
  std::string answer_;
  std::vector<std::string> lastPicker_;
  int minimised = 0;
  int quits = 0;
  int shown = 0;
};

}  // namespace hm::shell
