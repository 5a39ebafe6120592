// The attempt record: at most kMaxAttempts tries per target digest.
#include "base/timeutil.h"
#include "config/config.h"
#include "selfupdate/selfupdate.h"

namespace hm::selfupdate {

bool ShouldApply(const config::Config* cfg, const std::string& digest) {
  if (cfg == nullptr || digest.empty()) return true;
  return cfg->Read([&](const config::Data& d) {
    // For the recorded target, 0 or 1 attempts allow another and 2 refuse it; any other digest is
    // allowed.
    return d.SelfUpdate.Target != digest || d.SelfUpdate.Attempts < kMaxAttempts;
  });
}

void NoteAttempt(config::Config* cfg, const std::string& digest) {
  if (cfg == nullptr || digest.empty()) return;
  cfg->Update([&](config::Data& d) {
    // The record holds one target. A new digest replaces it with a zero count, so its first
    // attempt is stored as 1.
    if (d.SelfUpdate.Target != digest) d.SelfUpdate = {.Target = digest};
    ++d.SelfUpdate.Attempts;
    d.SelfUpdate.At = NowUnixMilli();
  });
  cfg->SaveOrLog();
}

void ForgetAttempt(config::Config* cfg, const std::string& digest) {
  if (cfg == nullptr || digest.empty()) return;
  bool changed = cfg->Update([&](config::Data& d) {
    if (d.SelfUpdate.Target != digest || d.SelfUpdate.Attempts <= 0) return false;
    // Going from 2 to 1 keeps the record; from 1 to 0 clears it, target and time included.
    if (--d.SelfUpdate.Attempts == 0) d.SelfUpdate = {};
    return true;
  });
  if (changed) cfg->SaveOrLog();
}

}  // namespace hm::selfupdate
