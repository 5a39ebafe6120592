#include "fetch/fetch.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "base/format.h"
#include "base/strings.h"
#include "fetch/chunk_writer.h"
#include "fetch/rate_limit.h"
#include "platform/http.h"
#include "platform/sha256.h"
#include "progress/progress.h"

namespace hm::fetch {
namespace {

constexpr size_t kChunk = size_t{256} * 1024;
constexpr int kAttempts = 4;

std::mutex g_mu;
std::string g_userAgent = "Hollowmarch-Launcher/dev";
Timings g_timings;

// Both helpers accept a null reporter and skip zero, so an attempt that failed before storing
// anything takes nothing back.
void addBytes(progress::Reporter* rep, int64_t n) {
  if (rep && n > 0) rep->AddBytes(n);
}
void subBytes(progress::Reporter* rep, int64_t n) {
  if (rep && n > 0) rep->SubBytes(n);
}

std::string baseName(const fs::path& p) {
  return PathToUtf8(p.filename());
}

// Disk-full errors become "<name>: not enough free space on the disk".
Error mapDiskFull(const fs::path& file, Error err) {
  // Wrapping with %w keeps ErrNoSpace findable through Is, which permanent() relies on to stop the
  // retries.
  if (err && IsDiskFull(err)) return Errorf("%s: %w", baseName(file), ErrNoSpace);
  return err;
}

// The body is not the file the caller expects: wrong size or digest. The
// server is asked once more, then the download gives up.
struct MismatchError {
  std::string text;
  std::string Error() const { return text; }
};

// The part file cannot be continued after all (the host refused the range or
// sent another one): the attempt is made again at once from byte 0.
const Error errStartOver = NewError("the host cannot continue the part file");

bool permanent(const Error& err) {
  if (Is(err, ErrNoSpace) || Is(err, ErrTooLarge) || Is(err, platform::ErrRedirectLoop))
    return true;
  const HTTPError* h = As<HTTPError>(err);
  return h != nullptr && !h->Temporary();
}

constexpr std::string_view kResumeMagic = "hollowmarch-resume 1";

fs::path withSuffix(const fs::path& dest, std::string_view suffix) {
  fs::path p = dest;
  p += PathFromUtf8(suffix);
  return p;
}

struct ResumeRecord {
  std::string sha256;
  int64_t size = 0;
  std::string validator;
};

// A validator goes back to the host as a header value: visible ASCII only. A
// weak ETag cannot be used in If-Range.
bool usableValidator(std::string_view v) {
  if (v.empty() || v.size() > 512 || HasPrefix(v, "W/")) return false;
  return std::all_of(v.begin(), v.end(), [](char c) { return c >= 0x20 && c < 0x7f; });
}

std::string validatorOf(const platform::HTTPHeaders& headers) {
  if (std::string etag = headers.Get("ETag"); usableValidator(etag)) return etag;
  if (std::string modified = headers.Get("Last-Modified"); usableValidator(modified))
    return modified;
  return "";
}

std::optional<ResumeRecord> readRecord(const fs::path& dest) {
  auto text = ReadFile(withSuffix(dest, kResumeSuffix));
  if (!text || text->size() > 4096) return std::nullopt;
  std::vector<std::string> lines = Split(*text, "\n");
  if (lines.size() < 4 || lines[0] != kResumeMagic) return std::nullopt;
  std::optional<int64_t> size = Atoi(lines[2]);
  if (!size || *size < 0 || !usableValidator(lines[3])) return std::nullopt;
  return ResumeRecord{lines[1], *size, lines[3]};
}

Error writeRecord(const fs::path& dest, const ResumeRecord& r) {
  return WriteFileAtomic(withSuffix(dest, kResumeSuffix),
                         Sprintf("%s\n%s\n%d\n%s\n", kResumeMagic, r.sha256, r.size, r.validator));
}

// One attempt: body to the part file ("<dest>.part") in 256 KiB writes, hashed
// and counted as it goes (on the writer's thread, while the next chunk
// arrives). A file of known digest and size is resumable: its part file is
// continued with Range and If-Range when an earlier attempt or run left one
// beside a matching record, and kept when the attempt ends on the network or a
// cancellation. Whatever ends the attempt, what it counted is taken back; a
// part file that is not kept is removed. A successful attempt leaves the part
// file for Replace.
class Attempt {
 public:
  Attempt(std::string_view url, const fs::path& dest, std::string_view want, int64_t size,
          int64_t maxBytes, progress::Reporter* rep)
      : url_(url),
        dest_(dest),
        part_(withSuffix(dest, kPartSuffix)),
        want_(want),
        size_(size),
        max_(maxBytes),
        rep_(rep) {}

  Error run(const Context& parent) {
    if (resumable()) {
      if (Result<bool> done = continuePart(); done && *done) return Error();
    }
    auto [ctx, cancel] = WithTimeout(parent, CurrentTimings().attemptTimeout);
    platform::HTTPRequest req;
    req.url = url_;
    req.headers.Add("User-Agent", UserAgent());
    if (offset_ > 0) {
      req.headers.Add("Range", Sprintf("bytes=%d-", offset_));
      req.headers.Add("If-Range", validator_);
    }
    req.lowSpeedBytes = LowSpeedBytes();
    req.lowSpeedTime = CurrentTimings().lowSpeedTime;
    req.onResponse = [&](int status, const platform::HTTPHeaders& h) { return start(status, h); };
    req.onBody = [&](std::string_view chunk) { return receive(ctx, chunk); };
    Error err = platform::Do(ctx, req).err();
    cancel();
    if (!err) err = finish();
    if (err) {
      writer_.Abandon();
      subBytes(rep_, added_);
      progress::SubResumed(rep_, resumed_);
      if (keep(err)) {
        (void)file_.Release();
      } else {
        discard();
      }
    }
    return err;
  }

  // Whether a record lies beside the part file (for the caller to remove
  // once the file is in place).
  bool leftRecord() const { return record_; }

 private:
  // A file of known digest that takes more than one chunk: a shorter one
  // reaches its part file in one write at the end, so there is never a part
  // of it worth continuing (and no record is written for it).
  bool resumable() const { return !want_.empty() && size_ > static_cast<int64_t>(kChunk); }

  // Removes the part file and its record (the record first: one never
  // outlives its part file).
  void discard() {
    if (std::exchange(record_, false)) Remove(withSuffix(dest_, kResumeSuffix)).ignore();
    file_.Discard();
  }

  // A new part file, its folder made when it is missing. A leftover of an
  // earlier run at its name is replaced, and its record goes with it.
  Error createPart() {
    TempFile::Options options{.mode = 0666, .umask = true, .suffix = kPartSuffix, .replace = false};
    auto created = TempFile::Create(dest_, options);
    if (!created && Is(created.error(), ErrNotExist)) {
      if (Error err = MkdirAll(dest_.parent_path(), 0755)) return mapDiskFull(dest_, err);
      created = TempFile::Create(dest_, options);
    }
    if (!created) {
      Remove(withSuffix(dest_, kResumeSuffix)).ignore();
      record_ = false;
      options.replace = true;
      created = TempFile::Create(dest_, options);
    }
    if (!created) return mapDiskFull(part_, created.error());
    file_ = std::move(*created);
    return Error();
  }

  // Takes up a part file that an earlier attempt left: hashes what it holds
  // and asks only for the rest. True when it already holds the whole file.
  Result<bool> continuePart() {
    std::optional<ResumeRecord> record = readRecord(dest_);
    if (!record) return false;  // a part file without one is replaced as it is created
    if (!EqualFold(record->sha256, want_) || record->size != size_) {
      DiscardPart(dest_);
      return false;
    }
    auto reopened = TempFile::Reopen(dest_, {.suffix = kPartSuffix});
    if (!reopened) {
      DiscardPart(dest_);
      return false;
    }
    record_ = true;
    file_ = std::move(*reopened);
    int64_t have = 0;
    auto buf = std::make_unique_for_overwrite<char[]>(kChunk);
    for (;;) {
      auto n = file_.Read(buf.get(), kChunk);
      if (!n || have + static_cast<int64_t>(*n) > size_) {
        startOver();
        return false;
      }
      if (*n == 0) break;
      hash_.Update(buf.get(), *n);
      have += static_cast<int64_t>(*n);
    }
    if (have == size_) {
      if (EqualFold(hash_.FinalHex(), want_) && file_.Release()) {
        progress::AddResumed(rep_, have);
        return true;
      }
      startOver();
      return false;
    }
    offset_ = have;
    validator_ = record->validator;
    return false;
  }

  void startOver() {
    discard();
    hash_.Init();
    offset_ = 0;
    validator_.clear();
  }

  // The part file stays for the next attempt when the file is resumable and
  // the attempt ended on the network, a time-out or a cancellation.
  bool keep(const Error& err) const {
    return resumable() && !validator_.empty() && (offset_ > 0 || received_ > 0) &&
           !As<MismatchError>(err) && !permanent(err) && !Is(err, errStartOver);
  }

  Error start(int status, const platform::HTTPHeaders& headers) {
    std::optional<int64_t> announced = Atoi(headers.Get("Content-Length"));
    if (offset_ > 0 && status == 206) {
      if (headers.Get("Content-Range") != Sprintf("bytes %d-%d/%d", offset_, size_ - 1, size_))
        return errStartOver;
      if (announced && offset_ + *announced > size_) return tooLong();
      received_ = offset_;
      resumed_ = offset_;
      progress::AddResumed(rep_, resumed_);
      return Error();
    }
    if (offset_ > 0 && status == 416) return errStartOver;
    if (status != 200) return MakeError(HTTPError{status, url_});
    // The host sends the whole file: it ignored the range, or the file changed.
    if (offset_ > 0) startOver();
    received_ = 0;
    if (size_ >= 0 && announced && *announced > size_) return tooLong();
    if (max_ >= 0 && announced && *announced > max_) return tooLarge();
    discard();  // a response before this one within the same attempt
    TRY(createPart());
    validator_ = resumable() ? validatorOf(headers) : "";
    if (validator_.empty()) {
      if (std::exchange(record_, false)) Remove(withSuffix(dest_, kResumeSuffix)).ignore();
    } else if (Error err = writeRecord(dest_, {std::string(want_), size_, validator_})) {
      validator_.clear();  // no record, so nothing to resume from
      record_ = false;
      Remove(withSuffix(dest_, kResumeSuffix)).ignore();
    } else {
      record_ = true;
    }
    return Error();
  }

  Error receive(const Context& ctx, std::string_view chunk) {
    received_ += static_cast<int64_t>(chunk.size());
    if (size_ >= 0 && received_ > size_) return tooLong();
    if (max_ >= 0 && received_ > max_) return tooLarge();
    TRY(Throttle(ctx, static_cast<int64_t>(chunk.size())));
    return writer_.Append(chunk);
  }

  Error tooLarge() const {
    return Errorf("%s: the server sends more than %d bytes, %w", baseName(dest_), max_,
                  ErrTooLarge);
  }

  Error tooLong() const {
    return MakeError(MismatchError{Sprintf(
        "size mismatch for %s: the server sends more than %d bytes", baseName(part_), size_)});
  }

  // On the writer's thread.
  Error store(std::string_view chunk) {
    // A failed write returns here, so its chunk is neither hashed nor counted as progress.
    TRY(mapDiskFull(part_, file_.Write(chunk)));
    hash_.Update(chunk);
    addBytes(rep_, static_cast<int64_t>(chunk.size()));
    added_ += static_cast<int64_t>(chunk.size());
    return Error();
  }

  Error finish() {
    // Waits until the last partial chunk is stored; only then are hash_ and file_ free for this
    // thread to use.
    TRY(writer_.Finish());
    if (size_ >= 0 && received_ != size_)
      return MakeError(MismatchError{Sprintf("size mismatch for %s: %d bytes instead of %d",
                                             baseName(part_), received_, size_)});
    std::string got = hash_.FinalHex();
    if (!want_.empty() && !EqualFold(got, want_))
      return MakeError(MismatchError{Sprintf("checksum mismatch for %s", baseName(part_))});
    return mapDiskFull(part_, file_.Release().err());
  }

  std::string url_;
  fs::path dest_, part_;
  std::string want_;
  int64_t size_;
  int64_t max_;  // < 0: no bound
  progress::Reporter* rep_;
  int64_t offset_ = 0;     // bytes of the part file this attempt continues from
  std::string validator_;  // of the file being received, when it is resumable
  int64_t received_ = 0;   // on the transport's thread; the offset included
  int64_t resumed_ = 0;    // counted as resumed in the progress
  bool record_ = false;    // a record lies beside the part file
  TempFile file_;
  platform::SHA256 hash_;
  int64_t added_ = 0;  // by the writer; read once it has finished
  // Keep this member last. Its thread uses file_, hash_ and added_, which must be constructed
  // before it starts; being destroyed first, it joins that thread while they still exist.
  ChunkWriter writer_{kChunk, [this](std::string_view chunk) { return store(chunk); }};
};

}  // namespace

std::string HTTPError::Error() const {
  return Sprintf("HTTP %d for %s", Status, URL);
}

bool HTTPError::Temporary() const {
  return Status == 408 || Status == 429 || Status >= 500;
}

void SetUserAgent(std::string ua) {
  std::lock_guard lk(g_mu);
  g_userAgent = std::move(ua);
}

std::string UserAgent() {
  std::lock_guard lk(g_mu);
  return g_userAgent;
}

void SetTimings(const Timings& t) {
  std::lock_guard lk(g_mu);
  g_timings = t;
}

// Returns a copy, so the caller holds no lock while it uses the values.
Timings CurrentTimings() {
  std::lock_guard lk(g_mu);
  return g_timings;
}

Result<std::string> Get(const Context& ctx, std::string_view url, int64_t maxBytes,
                        Duration timeout) {
  Context c = ctx;
  CancelFunc cancel = [] {};
  if (timeout > Duration::zero()) std::tie(c, cancel) = WithTimeout(ctx, timeout);
  const size_t max = static_cast<size_t>(maxBytes < 1 ? kDefaultMaxBytes : maxBytes);
  static const Error full = NewError("the body has reached its maximum");
  std::string body;
  platform::HTTPRequest req;
  req.url = url;
  req.headers.Add("Cache-Control", "no-cache");
  req.headers.Add("User-Agent", UserAgent());
  req.onResponse = [&](int status, const platform::HTTPHeaders& headers) {
    if (status != 200) return MakeError(HTTPError{status, std::string(url)});
    // Room for the whole body at once: a growing string would hold the old
    // and the new copy at every step.
    if (auto length = Atoi(headers.Get("Content-Length")); length && *length > 0)
      body.reserve(std::min(static_cast<size_t>(*length), max));
    return Error();
  };
  req.onBody = [&](std::string_view chunk) {
    TRY(Throttle(c, static_cast<int64_t>(chunk.size())));
    body.append(chunk.substr(0, max - body.size()));
    return body.size() == max ? full : Error();
  };
  auto resp = platform::Do(c, req);
  cancel();
  if (!resp && !Is(resp.error(), full)) return resp.error();
  return body;
}

namespace {

// The destination's folder is made with the first part file, so that a file
// whose folder exists costs no look at it.
Error download(const Context& ctx, std::string_view url, const fs::path& dest,
               std::string_view sha256, int64_t size, int64_t maxBytes, progress::Reporter* rep) {
  Error last;
  bool record = false;
  int mismatches = 0;
  for (int n = 1; n <= kAttempts; n++) {
    auto attempt = [&] {
      Attempt a(url, dest, sha256, size, maxBytes, rep);
      last = a.run(ctx);
      record = a.leftRecord();
    };
    attempt();
    if (Is(last, errStartOver)) attempt();
    if (!last || permanent(last)) break;
    // A cancel that lands while an attempt fails is still a cancel, not the
    // attempt's error.
    if (Error err = ctx.Err()) {
      last = err;
      break;
    }
    if (As<MismatchError>(last) && ++mismatches == 2) break;
    if (Error err = Sleep(ctx, n * CurrentTimings().retryUnit)) {
      last = err;
      break;
    }
  }
  if (last) return last;
  Error err = Replace(withSuffix(dest, kPartSuffix), dest);
  if (record) Remove(withSuffix(dest, kResumeSuffix)).ignore();
  return err;
}

}  // namespace

void DiscardPart(const fs::path& dest) {
  Remove(withSuffix(dest, kResumeSuffix)).ignore();  // first: it never outlives its part file
  Remove(withSuffix(dest, kPartSuffix)).ignore();
}

Error Download(const Context& ctx, std::string_view url, const fs::path& dest,
               std::string_view sha256, int64_t size, progress::Reporter* rep) {
  return download(ctx, url, dest, sha256, size, -1, rep);
}

Error DownloadAtMost(const Context& ctx, std::string_view url, const fs::path& dest,
                     std::string_view sha256, int64_t maxBytes, progress::Reporter* rep) {
  return download(ctx, url, dest, sha256, kUnknownSize, maxBytes, rep);
}

Result<Digest> FileSHA256(const fs::path& path) {
  File f = TRY(File::Open(path, {.access = Access::Read}));
  platform::SHA256 h;
  // Not zero-filled: clearing a megabyte per call cost more than hashing a
  // small file.
  constexpr size_t kBuf = 1 << 20;
  auto buf = std::make_unique_for_overwrite<char[]>(kBuf);
  Digest d;
  for (;;) {
    size_t n = TRY(f.Read(buf.get(), kBuf));
    if (n == 0) break;
    h.Update(buf.get(), n);
    // Size is summed from the bytes hashed rather than asked of the file system, so both parts of
    // the digest describe the same data; an empty file gives size 0.
    d.size += static_cast<int64_t>(n);
  }
  d.hex = h.FinalHex();
  return d;
}

}  // namespace hm::fetch
