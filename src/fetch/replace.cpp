#include <cerrno>
#include <thread>

#include "base/format.h"
#include "base/strings.h"
#include "fetch/fetch.h"

namespace hm::fetch {
namespace {

constexpr int kTries = 8;

bool textHas(const Error& err, std::initializer_list<std::string_view> needles) {
  // Only the message is lowered, so the needles must be given in lower case.
  std::string text = ToLower(err.message());
  for (auto n : needles)
    if (text.find(n) != std::string::npos) return true;
  return false;
}

bool sysCodeIn(const Error& err, bool windows, std::initializer_list<int> codes) {
  const SysError* e = As<SysError>(err);
  // The same number means different things as an errno value and as a Windows code, so the two
  // kinds are kept apart.
  if (e == nullptr || e->windows != windows) return false;
  for (int c : codes)
    if (e->code == c) return true;
  return false;
}

bool isDir(const fs::path& p) {
  auto st = Stat(p);
  return st && st->isDir;
}

fs::path withSuffix(const fs::path& p, const char* suffix) {
  fs::path out = p;
  out += suffix;
  return out;
}

// Moves dest aside to ".bak", moves src in, and puts the old file back when the
// second rename fails.
Error swapThroughBackup(const fs::path& src, const fs::path& dest) {
  std::error_code ec;
  fs::permissions(dest, fs::perms(0666), fs::perm_options::replace, ec);
  fs::path bak = withSuffix(dest, ".bak");
  Remove(bak).ignore();
  TRY(Rename(dest, bak));
  if (Error err = Rename(src, dest)) {
    // The caller gets the error of the failed move, not the outcome of putting the old file back.
    Rename(bak, dest).ignore();
    return err;
  }
  Remove(bak).ignore();
  return Error();
}

}  // namespace

bool IsDiskFull(const Error& err) {
  if (!err) return false;
  return sysCodeIn(err, false, {ENOSPC}) || sysCodeIn(err, true, {39, 112}) ||
         textHas(err, {"no space left", "not enough space", "disk is full"});
}

bool IsLocked(const Error& err) {
  if (!err) return false;
  return Is(err, ErrPermission) || HeldOpenElsewhere(err) ||
         textHas(err, {"being used by another process"});
}

// The first rename is tried before anything is looked at: a file over a
// file (or over nothing) is the common case, and no rename moves a file over
// a folder, so the folder is only looked for when it has failed.
Error Replace(const fs::path& src, const fs::path& dest) {
  std::string name = PathToUtf8(dest.filename());
  Error last = Rename(src, dest);
  if (!last) return Error();
  if (isDir(dest)) {
    Remove(src).ignore();
    return Errorf("replace %s: a folder of that name is in the way", name);
  }
  Duration unit = CurrentTimings().replaceUnit;
  for (int i = 0; i < kTries; i++) {
    if (i > 0) {
      std::this_thread::sleep_for(i * unit);
      last = Rename(src, dest);
      if (!last) return Error();
    }
    auto st = Stat(dest);
    if (!st) continue;
    if (st->isDir) break;
    last = swapThroughBackup(src, dest);
    if (!last) return Error();
  }
  Remove(src).ignore();
  if (IsDiskFull(last)) return Errorf("%s: %w", name, ErrNoSpace);
  if (IsLocked(last))
    return Errorf("%s is open in another program (antivirus, or Skyrim itself): %w", name,
                  ErrFileInUse);
  return Errorf("replace %s: %w", name, last);
}

}  // namespace hm::fetch
