#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <set>

#include "base/files.h"
#include "base/format.h"
#include "base/links.h"
#include "base/strings.h"
#include "base/tasks.h"
#include "clientsync/clientsync.h"
#include "fetch/fetch.h"
#include "manifest/safepath.h"

namespace hm::clientsync {
namespace {

// Removes one obsolete file. A recorded file goes only while it still holds
// the bytes the launcher wrote (in another game folder, or changed since, it
// is the player's: its entry is dropped and the file stays); when it cannot be
// removed its entry stays, so the next run tries again. A swept file (never
// recorded) is removed if it can be. Returns why the file stays, or nullopt
// when it was removed.
std::optional<std::string> pruneOne(std::string_view gameDir, const std::string& rel,
                                    config::Config& cfg, progress::Reporter* rep) {
  auto file = manifest::SafeJoin(PathFromUtf8(gameDir), rel);
  std::optional<config::InstalledFile> entry = cfg.InstalledEntry(rel);
  if (!file) {  // would leave the game folder: only forgotten, never deleted
    cfg.DeleteInstalled(rel);
    return "it lies outside the game folder";
  }
  fetch::DiscardPart(*file);  // an unfinished download of it is of no use now
  if (entry) {
    auto digest = fetch::FileSHA256(*file);
    if (!digest || !EqualFold(digest->hex, entry->SHA256)) {
      cfg.DeleteInstalled(rel);
      return digest ? "it is not the file the launcher installed" : digest.error().message();
    }
  }
  std::error_code ec;
  fs::permissions(*file, fs::perms(0666), fs::perm_options::replace, ec);  // read-only
  if (Error err = Remove(*file)) {
    progress::Detail(rep, "%s stays for now: %s", rel, err.message());
    return err.message();
  }
  cfg.DeleteInstalled(rel);
  return std::nullopt;
}

void Prune(const std::vector<std::string>& paths, std::string_view gameDir, config::Config& cfg,
           progress::Reporter* rep, bool dryRun, Applied& out) {
  progress::Phase(rep, progress::Stage::Prune, "Removing %d old file(s)",
                  static_cast<int>(paths.size()));
  progress::SetTotals(rep, static_cast<int>(paths.size()), 0);
  for (const auto& p : paths) {
    if (!dryRun) {
      if (auto why = pruneOne(gameDir, p, cfg, rep))
        out.Kept.push_back({p, std::move(*why)});
      else
        out.Removed++;
    }
    progress::FileDone(rep, p);
  }
  if (!dryRun) cfg.SaveOrLog();
}

// Moves one stray aside, or notes why it stays.
void setAsideOne(std::string_view gameDir, const std::string& rel, progress::Reporter* rep,
                 Applied& out) {
  auto moved = MoveAside(gameDir, rel);
  if (!moved) {
    progress::Detail(rep, "%s stays where it is: %s", rel, moved.error().message());
    out.Kept.push_back(KeptFile{rel, moved.error().message()});
    return;
  }
  out.MovedAside.push_back(MovedFile{rel, std::move(*moved)});
}

void SetAside(const std::vector<std::string>& paths, std::string_view gameDir,
              progress::Reporter* rep, bool dryRun, Applied& out) {
  progress::Phase(rep, progress::Stage::Prune,
                  "Setting aside %d file(s) Hollowmarch didn't install",
                  static_cast<int>(paths.size()));
  progress::SetTotals(rep, static_cast<int>(paths.size()), 0);
  for (const auto& p : paths) {
    if (!dryRun) setAsideOne(gameDir, p, rep, out);
    progress::FileDone(rep, p);
  }
}

// The folders of one Apply's files, each made (and looked at for links) once.
class Folders {
 public:
  explicit Folders(std::string_view gameDir) : root_(PathFromUtf8(gameDir)) {}

  const fs::path& Root() const { return root_; }

  // Makes the folder of a manifest path below the game folder.
  Error MakeFor(std::string_view path) {
    std::string_view dir = path.substr(0, path.rfind('/') + 1);
    {
      std::lock_guard lk(mu_);
      if (made_.contains(dir)) return Error();
    }
    TRY(MkdirBelow(root_, dir));
    std::lock_guard lk(mu_);
    made_.emplace(dir);
    return Error();
  }

 private:
  const fs::path root_;
  std::mutex mu_;
  std::set<std::string, std::less<>> made_;
};

// Downloads one file; returns what the disk says of it afterwards (nothing
// when it cannot be looked at).
Result<std::optional<FileInfo>> DownloadOne(const Context& ctx, const manifest::Manifest& m,
                                            Folders& folders, const manifest::FileEntry& f,
                                            progress::Reporter* rep) {
  fs::path dest = TRY(manifest::SafeJoin(folders.Root(), f.path));
  TRY(folders.MakeFor(f.path));
  TRY(fetch::Download(ctx, m.baseUrl + f.sha256, dest, f.sha256, f.size, rep));
  auto st = Stat(dest);
  return st ? std::optional<FileInfo>(*st) : std::nullopt;
}

// Saves the configuration at most once per period while files arrive; a save
// under way is never waited for (the next file's turn comes soon enough), and
// two saves never race each other's rename. A save costs more the larger the
// installed table grows, so the pause after one is at least kPauseFactor times
// what it took: saving stays a small share of the time however large the
// client, and a run's time grows with its files, not with their square.
class BatchedSave {
 public:
  BatchedSave(const config::Config& cfg, Duration every)
      : cfg_(cfg), every_(every), last_(Clock::now()), pause_(every) {}

  void Tick() {
    std::unique_lock lk(mu_, std::try_to_lock);
    if (!lk || Clock::now() - last_ < pause_) return;
    Clock::time_point start = Clock::now();
    cfg_.SaveOrLog();
    last_ = Clock::now();
    pause_ = std::max(every_, (last_ - start) * kPauseFactor);
  }
  void Final() {
    std::lock_guard lk(mu_);
    cfg_.SaveOrLog();
  }

 private:
  static constexpr int kPauseFactor = 20;
  const config::Config& cfg_;
  const Duration every_;
  std::mutex mu_;
  Clock::time_point last_;
  Duration pause_;
};

int jobsFor(const config::Config& cfg, const ApplyOptions& options) {
  int64_t jobs = options.jobs;
  if (jobs < 1) jobs = cfg.Read([](const config::Data& d) { return d.Settings.DownloadJobs; });
  if (jobs < 1) jobs = kDefaultJobs;
  return static_cast<int>(std::min<int64_t>(jobs, kMaxJobs));
}

// The downloads of one Apply. Workers take the next file in manifest order, so
// one worker fetches exactly as a plain loop would. The first failure is kept
// and cancels the transfers still running; they end with the cancellation,
// which is not reported.
class Downloads {
 public:
  Downloads(const Context& ctx, const manifest::Manifest& m, std::string_view gameDir,
            config::Config& cfg, const Plan& plan, progress::Reporter* rep,
            const ApplyOptions& options)
      : parent_(ctx),
        m_(m),
        folders_(gameDir),
        cfg_(cfg),
        files_(plan.Download),
        rep_(rep),
        dryRun_(options.dryRun),
        list_(options.listDownloaded),
        save_(cfg, options.saveEvery) {
    std::tie(ctx_, cancel_) = WithCancel(ctx);
  }

  // The transfers run on threads of their own; this thread writes each
  // arrived file's entry into the installed table and saves it now and then,
  // so that the table, which lives as long as the configuration, is made in
  // one place (not strewn among the transfers' short-lived memory), and no
  // transfer ever waits for a save.
  Applied Run(int jobs) {
    int workers = dryRun_ ? 1 : std::min(jobs, static_cast<int>(files_.size()));
    TaskGroup transfers;
    for (int w = 0; w < std::max(workers, 1); w++) {
      std::unique_lock lk(mu_);
      running_++;
      lk.unlock();
      if (!transfers.Go([this] { work(); })) continue;
      lk.lock();
      running_--;
      break;
    }
    if (std::unique_lock lk(mu_); running_ == 0) {
      // Not a single thread to be had: the transfers run here, one at a time.
      running_++;
      lk.unlock();
      work();
    }
    record();
    transfers.Wait();
    cancel_();
    if (!dryRun_) save_.Final();
    std::lock_guard lk(mu_);
    std::vector<std::string> names;
    for (size_t i = 0; list_ && i < files_.size(); i++) {
      if (done_[i]) names.push_back(m_.files[files_[i]].path);
    }
    return {.Count = count_, .Downloaded = std::move(names), .err = err_};
  }

 private:
  struct Arrived {
    const manifest::FileEntry* file;
    FileInfo info;
  };

  void work() {
    while (std::optional<size_t> index = take()) {
      const manifest::FileEntry* f = &m_.files[files_[*index]];
      std::optional<FileInfo> info;
      if (!dryRun_) {
        auto got = DownloadOne(ctx_, m_, folders_, *f, rep_);
        if (!got) {
          fail(Errorf("%s: %w", f->path, got.error()));
          break;
        }
        info = *got;
      }
      progress::FileDone(rep_, f->path);
      std::lock_guard lk(mu_);
      ++count_;
      done_[*index] = true;
      if (info) {
        arrived_.push_back({f, *info});
        if (arrived_.size() == 1) wake_.notify_one();
      }
    }
    std::lock_guard lk(mu_);
    if (--running_ == 0) wake_.notify_one();
  }

  // Records the files as they arrive, until the last transfer has ended.
  void record() {
    for (;;) {
      std::vector<Arrived> batch;
      bool last = false;
      {
        std::unique_lock lk(mu_);
        wake_.wait(lk, [this] { return !arrived_.empty() || running_ == 0; });
        batch.swap(arrived_);
        last = running_ == 0;
      }
      for (const Arrived& a : batch)
        cfg_.SetInstalled(
            a.file->path,
            {.SHA256 = a.file->sha256, .Size = a.info.size, .MTime = a.info.mtimeNanos});
      if (last) return;
      save_.Tick();
    }
  }

  // The place in the plan of the next file, or none once all are taken, one
  // has failed or the caller has cancelled (whose error is then the result).
  std::optional<size_t> take() {
    std::lock_guard lk(mu_);
    if (err_) return std::nullopt;
    if (Error err = parent_.Err()) {
      err_ = err;
      return std::nullopt;
    }
    if (next_ >= files_.size()) return std::nullopt;
    return next_++;
  }

  void fail(Error err) {
    {
      std::lock_guard lk(mu_);
      if (err_) return;  // a transfer cancelled because of the first failure
      err_ = std::move(err);
    }
    cancel_();
  }

  const Context& parent_;
  Context ctx_;
  CancelFunc cancel_;
  const manifest::Manifest& m_;
  Folders folders_;
  config::Config& cfg_;
  const std::vector<size_t>& files_;  // indices into m_.files
  progress::Reporter* rep_;
  const bool dryRun_;
  const bool list_;
  BatchedSave save_;
  std::mutex mu_;                 // guards the fields below
  std::condition_variable wake_;  // for record: a file arrived, or the last transfer ended
  int running_ = 0;               // transfers not ended
  std::vector<Arrived> arrived_;  // not yet recorded
  size_t next_ = 0;
  int count_ = 0;
  std::vector<bool> done_ = std::vector<bool>(files_.size());
  Error err_;
};

}  // namespace

Applied Apply(const Context& ctx, const manifest::Manifest& m, std::string_view gameDir,
              config::Config& cfg, const Plan& plan, progress::Reporter* rep,
              const ApplyOptions& options) {
  Applied pruned;
  if (!plan.Prune.empty()) Prune(plan.Prune, gameDir, cfg, rep, options.dryRun, pruned);
  if (!plan.Stray.empty()) SetAside(plan.Stray, gameDir, rep, options.dryRun, pruned);
  if (plan.Download.empty()) return pruned;
  for (size_t i : plan.Download)
    if (i >= m.files.size())
      return {.err = NewError("clientsync: the plan is not of this manifest")};
  progress::Phase(rep, progress::Stage::Download, "Updating client files");
  progress::SetTotals(rep, static_cast<int>(plan.Download.size()), plan.Bytes);
  Applied out = Downloads(ctx, m, gameDir, cfg, plan, rep, options).Run(jobsFor(cfg, options));
  out.Removed = pruned.Removed;
  out.MovedAside = std::move(pruned.MovedAside);
  out.Kept = std::move(pruned.Kept);
  return out;
}

}  // namespace hm::clientsync
