// The pipeline's questions as the page sees them: each becomes its event, and
// the job waits for the page's answer (or the end of its context).
#pragma once

#include "launch/launch.h"

namespace hm::app {

class App;

class guiPrompter final : public launch::Prompter {
 public:
  explicit guiPrompter(App& app) : app_(app) {}
  hm::Result<std::string> GameDir(const Context& ctx, const std::vector<game::Install>& installs,
                                  const std::vector<std::string>& searched) override;
  Error SKSEManualDownload(const Context& ctx, const std::string& page,
                           const std::string& archiveName) override;
  Error UnsupportedVersion(const Context& ctx, const launch::VersionError& v) override;
  hm::Result<bool> SKSEConfirmArchive(const Context& ctx, const std::string& page,
                                      const std::string& archiveName,
                                      const skse::Candidate& found) override;

 private:
  // Puts a question to the page; change runs under App's lock first. One
  // the job waits on stays in the state until it ends, so that a page that
  // loads meanwhile asks it again.
  template <class P, class F>
  void ask(const char* event, const P& payload, bool waits, F change);
  // The wait for an answer has ended, answered or not.
  void settled(const char* event);

  App& app_;
};

}  // namespace hm::app
