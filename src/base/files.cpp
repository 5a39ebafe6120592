// The portable half of the file primitives; the system calls are in
// platform/posix/files.cpp and platform/windows/files.cpp.
#include "base/files.h"

#include <atomic>
#include <random>
#include <thread>

#include "base/format.h"
#include "base/links.h"
#include "base/strings.h"

namespace hm {

fs::path PathFromUtf8(std::string_view utf8) {
  // Going through char8_t makes the path read the bytes as UTF-8; plain char would be taken in the
  // system's narrow encoding, which on Windows is often another one.
  return fs::path(std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

std::string PathToUtf8(const fs::path& p) {
  auto u8 = p.u8string();
  return std::string(reinterpret_cast<const char*>(u8.data()), u8.size());
}

namespace {

fs::path WithSuffix(const fs::path& p, std::string_view suffix) {
  fs::path out = p;
  // Appends to the file name itself, where "/" would add a step: "a.json" with ".tmp" becomes
  // "a.json.tmp", in the same folder as the target.
  out += PathFromUtf8(suffix);
  return out;
}

// Eight hex digits that differ between calls and processes. Only uniqueness
// matters: the name is created exclusively, and taken again on a clash.
std::string UniqueSuffix() {
  static std::atomic<uint64_t> counter{0};
  static const uint64_t seed = [] {
    std::random_device rd;
    return (static_cast<uint64_t>(rd()) << 32) ^ rd() ^
           static_cast<uint64_t>(Clock::now().time_since_epoch().count());
  }();
  // Both multipliers are odd, so n differs for each count within a process. The name keeps only
  // the upper 32 bits, though, so callers must still expect a clash.
  uint64_t n = (seed + ++counter * 0x9e3779b97f4a7c15ULL) * 0xbf58476d1ce4e5b9ULL;
  return Sprintf(".%08x.tmp", static_cast<int64_t>(n >> 32));
}

// Makes up to 16 attempts, but waits only while the failure says that another holder has the file
// open; other errors return at once. The pauses block the thread and heed no Context.
Error renameOverHeld(const fs::path& from, const fs::path& to) {
  Error err = Rename(from, to);
  for (int i = 1; i <= 15 && HeldOpenElsewhere(err); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10 * i));  // 1.2 s in all
    err = Rename(from, to);
  }
  return err;
}

}  // namespace

bool HeldOpenElsewhere(const Error& err) {
  const SysError* sys = As<SysError>(err);
  // The windows flag is needed because the same numbers mean unrelated failures as POSIX error
  // codes.
  return sys != nullptr && sys->windows && (sys->code == 5 || sys->code == 32 || sys->code == 33);
}

File::File(File&& other) noexcept
    : path_(std::move(other.path_)), handle_(std::exchange(other.handle_, kClosed)) {}

File& File::operator=(File&& other) noexcept {
  // Without this test a move onto itself would close the handle it is meant to keep.
  if (this != &other) {
    Close().ignore();
    path_ = std::move(other.path_);
    handle_ = std::exchange(other.handle_, kClosed);
  }
  return *this;
}

File::~File() {
  Close().ignore();
}

// Ownership moves along with the file, so a later Discard on the source cannot delete what the new
// object holds.
TempFile::TempFile(TempFile&& other) noexcept
    : target_(std::move(other.target_)),
      file_(std::move(other.file_)),
      owned_(std::exchange(other.owned_, false)),
      sync_(other.sync_) {}

TempFile& TempFile::operator=(TempFile&& other) noexcept {
  if (this != &other) {
    // Must come before file_ is replaced, since Discard finds the old temporary through
    // file_.path().
    Discard();
    target_ = std::move(other.target_);
    file_ = std::move(other.file_);
    owned_ = std::exchange(other.owned_, false);
    sync_ = other.sync_;
  }
  return *this;
}

// With a suffix the temporary has a fixed name that Reopen can find again; without one the name is
// random. Either way it is created exclusively, and owned_ is set only once the open has
// succeeded, so a failed Create never claims a file it did not make.
Result<TempFile> TempFile::Create(const fs::path& target, const Options& options) {
  const File::Options create{.access = Access::Write,
                             .disposition = Disposition::CreateNew,
                             .mode = options.mode,
                             .umask = options.umask};
  TempFile t;
  t.target_ = target;
  t.sync_ = options.sync;
  if (!options.suffix.empty()) {
    fs::path path = WithSuffix(target, options.suffix);
    auto opened = File::Open(path, create);
    // A leftover is replaced (Windows refuses a folder at the name as a
    // permission error).
    if (!opened && options.replace &&
        (Is(opened.error(), ErrExist) || Is(opened.error(), ErrPermission))) {
      // The leftover may vanish before this call, so ErrNotExist is no failure. The second open is
      // exclusive too and reports a new clash.
      if (Error err = Remove(path); err && !Is(err, ErrNotExist)) return err;
      opened = File::Open(path, create);
    }
    t.file_ = TRY(std::move(opened));
    t.owned_ = true;
    return t;
  }
  for (int attempt = 0;; ++attempt) {
    auto opened = File::Open(WithSuffix(target, UniqueSuffix()), create);
    // Clashes on attempts 0 to 15 draw another name; the seventeenth falls through to TRY, which
    // returns the error.
    if (!opened && Is(opened.error(), ErrExist) && attempt < 16) continue;
    t.file_ = TRY(std::move(opened));
    t.owned_ = true;
    return t;
  }
}

// Continues a temporary left by Create under the same fixed suffix, appending to what it holds. If
// the open fails, nothing is owned and so nothing is removed.
Result<TempFile> TempFile::Reopen(const fs::path& target, const Options& options) {
  TempFile t;
  t.target_ = target;
  t.sync_ = options.sync;
  t.file_ = TRY(File::Open(WithSuffix(target, options.suffix), {.access = Access::Append}));
  t.owned_ = true;
  return t;
}

// The order matters: with sync_ set, the data is flushed before the rename, so a crash does not
// leave the target's name on contents that never reached the disk. The first failure skips the
// later steps and removes the temporary.
Error TempFile::Keep() {
  Error err = sync_ ? file_.Sync() : Error();
  if (!err) err = file_.Close();
  if (!err) err = renameOverHeld(file_.path(), target_);
  if (err) {
    Discard();
    return err;
  }
  owned_ = false;
  return Error();
}

void TempFile::Discard() {
  file_.Close().ignore();
  // Clearing owned_ as it is read makes a second call harmless, as when Keep has already discarded
  // after a failure.
  if (std::exchange(owned_, false)) Remove(file_.path()).ignore();
}

// Leaves the closed file under its temporary name; from here on the caller must rename or remove
// it.
Result<fs::path> TempFile::Release() {
  if (Error err = file_.Close()) {
    Discard();
    return err;
  }
  owned_ = false;
  return file_.path();
}

Result<FileLock> FileLock::Acquire(const fs::path& path, Duration wait) {
  FileLock lock;
  for (;;) {
    auto opened = File::Open(path, {.access = Access::Read});
    if (opened) {
      lock.file_ = std::move(*opened);
      break;
    }
    if (!Is(opened.error(), ErrNotExist)) return opened.error();
    // Created exclusively, so a link planted at the name is never followed;
    // whoever loses the race opens the winner's file.
    auto created =
        File::Open(path, {.access = Access::Write, .disposition = Disposition::CreateNew});
    // Created or beaten to it, the loop goes round and opens the file for reading, so every lock
    // is taken on a handle from that one open.
    if (!created && !Is(created.error(), ErrExist)) return created.error();
  }
  const Clock::time_point deadline = Clock::now() + wait;
  // The pauses run 1, 2, 4, 8, 16, 32 and then 50 ms. TryLock comes before the deadline check, so
  // a wait of zero still gets one attempt, and a last pause may overrun the deadline slightly.
  for (Duration pause = std::chrono::milliseconds(1);;
       pause = std::min(pause * 2, Duration(std::chrono::milliseconds(50)))) {
    if (TRY(lock.file_.TryLock())) return lock;
    if (Clock::now() >= deadline) return Errorf("%s is %w", PathToUtf8(path), ErrLocked);
    std::this_thread::sleep_for(pause);
  }
}

void SweepTempFiles(const fs::path& target) {
  const std::string base = PathToUtf8(target.filename());
  const fs::path dir = target.parent_path();
  auto names = ReadDirNames(dir);
  if (!names) return;
  for (const std::string& name : *names) {
    // For "a.json" this takes "a.json.tmp" and "a.json.1a2b3c4d.tmp" but not "a.jsonx.tmp". The
    // length test stops prefix and suffix from overlapping, which spares a target itself named
    // "x.tmp".
    bool ours = name.size() >= base.size() + 4 && HasPrefix(name, base) &&
                HasSuffix(name, ".tmp") &&
                (name.size() == base.size() + 4 || name[base.size()] == '.');
    if (ours) Remove(dir / PathFromUtf8(name)).ignore();
  }
}

Result<std::string> ReadFile(const fs::path& path) {
  File f = TRY(File::Open(path, {.access = Access::Read}));
  std::string out;
  // The size only reserves memory; the loop reads to the end, so a file that grows meanwhile is
  // still read whole.
  if (auto info = Stat(path); info && info->size > 0) out.reserve(static_cast<size_t>(info->size));
  char buf[65536];
  for (;;) {
    size_t n = TRY(f.Read(buf, sizeof buf));
    if (n == 0) break;
    out.append(buf, n);
  }
  return out;
}

Result<std::string> ReadFile(const fs::path& path, size_t maxBytes) {
  File f = TRY(File::Open(path, {.access = Access::Read, .regularOnly = true}));
  std::string out;
  char buf[65536];
  for (;;) {
    // Asks for at most one byte beyond the limit, enough to tell a full file from one too large.
    // With maxBytes 10, ten bytes lead to a further one-byte read: 0 means the file fits, 1 is an
    // error.
    size_t n = TRY(f.Read(buf, std::min(sizeof buf, maxBytes + 1 - out.size())));
    if (n == 0) break;
    out.append(buf, n);
    if (out.size() > maxBytes)
      return MakeError(PathError{"read", PathToUtf8(path),
                                 Errorf("%w (more than %d bytes)", ErrTooLarge, maxBytes)});
  }
  return out;
}

// Writes under the final name, so a failure midway can leave a partial file there; WriteFileAtomic
// avoids that.
Error WriteFile(const fs::path& path, std::string_view data, unsigned mode) {
  File f = TRY(File::Open(
      path, {.access = Access::Write, .disposition = Disposition::CreateAlways, .mode = mode}));
  TRY(f.Write(data));
  return f.Close();
}

Error WriteFileAtomic(const fs::path& path, std::string_view data, unsigned mode) {
  TempFile t = TRY(TempFile::Create(path, {.mode = mode}));
  // A failed write returns before Keep, so the target still has its former contents.
  TRY(t.Write(data));
  return t.Keep();
}

// Retries after any rename failure, unlike renameOverHeld, and pauses only between attempts: 3
// tries sleep at most twice. If ctx ends during a pause, its error replaces that of the rename.
Error RenameRetry(const Context& ctx, const fs::path& from, const fs::path& to, int tries,
                  Duration wait) {
  Error err;
  for (int i = 0; i < tries; ++i) {
    if (i > 0) {
      if (Error c = Sleep(ctx, wait)) return c;
    }
    err = Rename(from, to);
    if (!err) return Error();
  }
  return err;
}

Error MkdirAll(const fs::path& path, unsigned mode) {
  if (auto info = Stat(path); info && info->isDir) return Error();
  // The recursion stops at an existing folder, at a root, which is its own parent, or at a
  // relative name with no parent.
  if (path.has_parent_path() && path.parent_path() != path) {
    if (Error err = MkdirAll(path.parent_path(), mode)) return err;
  }
  Error err = Mkdir(path, mode);
  // Another process may have made the folder since the first look, which counts as success; a
  // plain file at the name stays an error.
  if (err && Is(err, ErrExist)) {
    if (auto info = Stat(path); info && info->isDir) return Error();
  }
  return err;
}

Result<std::string> MkdirTemp(const std::string& dir, std::string_view prefix) {
  std::error_code ec;
  fs::path base = dir.empty() ? fs::temp_directory_path(ec) : PathFromUtf8(dir);
  if (ec) return Errorf("no temporary folder: %s", ec.message());
  for (int attempt = 0; attempt < 100; ++attempt) {
    // Takes the eight digits alone, without the dot and ".tmp": ".1a2b3c4d.tmp" gives "1a2b3c4d".
    fs::path p = base / PathFromUtf8(Sprintf("%s%s", prefix, UniqueSuffix().substr(1, 8)));
    Error err = Mkdir(p, 0700);
    if (!err) return PathToUtf8(p);
    // Only a taken name is worth another draw; a missing parent or a refusal would fail the same
    // way each time.
    if (!Is(err, ErrExist)) return err;
  }
  return Errorf("mkdir temp: could not find a free name in %s", PathToUtf8(base));
}

Result<TempDir> TempDir::Create(std::string_view prefix) {
  return TempDir(PathFromUtf8(TRY(MkdirTemp("", prefix))));
}

TempDir::~TempDir() {
  if (!path_.empty()) RemoveAll(path_).ignore();
}

Result<std::vector<std::string>> ReadDirNames(const fs::path& dir) {
  std::vector<DirEntry> entries = TRY(ReadDir(dir));
  std::vector<std::string> names;
  names.reserve(entries.size());
  for (DirEntry& e : entries) names.push_back(std::move(e.name));
  return names;
}

}  // namespace hm
