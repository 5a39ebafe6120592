/*
 * Stands in for the window by keeping a record of the calls made to it and giving back a preset
 * answer to pickers. One mutex guards the records and the answer, so calls may come from several
 * threads.
 */
#include "shell/headless.h"

namespace hm::shell {

Result<std::string> Headless::ChooseDirectory(const std::string& title,
                                              const std::string& defaultDir) {
  std::lock_guard lk(mu_);
  // Two entries mark a folder picker, four a file picker.
  lastPicker_ = {title, defaultDir};
  return answer_;
}

Result<std::string> Headless::ChooseFile(const std::string& title, const std::string& defaultDir,
                                         const std::string& filterName,
                                         const std::string& filterPattern) {
  std::lock_guard lk(mu_);
  lastPicker_ = {title, defaultDir, filterName, filterPattern};
  return answer_;
}

void Headless::Emit(const std::string& name, const std::string& payloadJSON) {
  std::lock_guard lk(mu_);
  events_.push_back({name, payloadJSON});
}

void Headless::OpenURL(const std::string& url) {
  std::lock_guard lk(mu_);
  urls_.push_back(url);
}

void Headless::OpenFolder(const std::string& dir) {
  std::lock_guard lk(mu_);
  folders_.push_back(dir);
}

std::vector<Headless::Event> Headless::events() const {
  std::lock_guard lk(mu_);
  // A copy, made under the lock, so later calls do not change what the reader holds.
  return events_;
}

std::vector<std::string> Headless::openedURLs() const {
  std::lock_guard lk(mu_);
  return urls_;
}

std::vector<std::string> Headless::openedFolders() const {
  std::lock_guard lk(mu_);
  return folders_;
}

void Headless::setPickerAnswer(std::string path) {
  std::lock_guard lk(mu_);
  // Stays set for later pickers until it is replaced.
  answer_ = std::move(path);
}

std::vector<std::string> Headless::lastPicker() const {
  std::lock_guard lk(mu_);
  return lastPicker_;
}

}  // namespace hm::shell
