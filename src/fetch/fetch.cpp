#include "fetch/fetch.h"

#include <memory>
#include <mutex>

#include "base/format.h"
#include "base/strings.h"
#include "fetch/chunk_writer.h"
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
  if (err && IsDiskFull(err)) return Errorf("%s: %w", baseName(file), ErrNoSpace);
  return err;
}

// The body is not the file the caller expects: wrong size or digest. The
// server is asked once more, then the download gives up.
struct MismatchError {
  std::string text;
  std::string Error() const { return text; }
};

bool permanent(const Error& err) {
  if (Is(err, ErrNoSpace) || Is(err, ErrTooLarge) || Is(err, platform::ErrRedirectLoop))
    return true;
  const HTTPError* h = As<HTTPError>(err);
  return h != nullptr && !h->Temporary();
}

// One attempt: body to the part file ("<dest>.part") in 256 KiB writes, hashed
// and counted as it goes (on the writer's thread, while the next chunk
// arrives); what was counted is taken back and the part file removed when the
// attempt fails. A successful attempt leaves the part file for Replace.
class Attempt {
 public:
  Attempt(std::string_view url, const fs::path& dest, std::string_view want, int64_t size,
          int64_t maxBytes, progress::Reporter* rep)
      : url_(url),
        dest_(dest),
        part_(partOf(dest)),
        want_(want),
        size_(size),
        max_(maxBytes),
        rep_(rep) {}

  static fs::path partOf(const fs::path& dest) {
    fs::path part = dest;
    part += kPartSuffix;
    return part;
  }

  Error run(const Context& parent) {
    auto [ctx, cancel] = WithTimeout(parent, CurrentTimings().attemptTimeout);
    platform::HTTPRequest req;
    req.url = url_;
    req.headers.Add("User-Agent", UserAgent());
    req.lowSpeedBytes = CurrentTimings().lowSpeedBytes;
    req.lowSpeedTime = CurrentTimings().lowSpeedTime;
    req.onResponse = [&](int status, const platform::HTTPHeaders& h) { return start(status, h); };
    req.onBody = [&](std::string_view chunk) { return receive(chunk); };
    Error err = platform::Do(ctx, req).err();
    cancel();
    if (!err) err = finish();
    if (err) {
      writer_.Abandon();
      file_.Discard();
      subBytes(rep_, added_);
    }
    return err;
  }

 private:
  Error start(int status, const platform::HTTPHeaders& headers) {
    if (status != 200) return MakeError(HTTPError{status, url_});
    received_ = 0;
    std::optional<int64_t> announced = Atoi(headers.Get("Content-Length"));
    if (size_ >= 0 && announced && *announced > size_) return tooLong();
    if (max_ >= 0 && announced && *announced > max_) return tooLarge();
    file_.Discard();  // a response before this one within the same attempt
    auto created = TempFile::Create(dest_, {.suffix = kPartSuffix});
    if (!created) return mapDiskFull(part_, created.error());
    file_ = std::move(*created);
    return Error();
  }

  Error receive(std::string_view chunk) {
    received_ += static_cast<int64_t>(chunk.size());
    if (size_ >= 0 && received_ > size_) return tooLong();
    if (max_ >= 0 && received_ > max_) return tooLarge();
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
    TRY(mapDiskFull(part_, file_.Write(chunk)));
    hash_.Update(chunk);
    addBytes(rep_, static_cast<int64_t>(chunk.size()));
    added_ += static_cast<int64_t>(chunk.size());
    return Error();
  }

  Error finish() {
    TRY(writer_.Finish());
    if (size_ >= 0 && received_ != size_)
      return MakeError(MismatchError{Sprintf("size mismatch for %s: %d bytes instead of %d",
                                             baseName(part_), received_, size_)});
    std::string got = hash_.FinalHex();
    if (!want_.empty() && !EqualFold(got, want_))
      return MakeError(MismatchError{Sprintf("checksum mismatch for %s", baseName(part_))});
    return mapDiskFull(part_, file_.Release().err());
  }

  static constexpr std::string_view kPartSuffix = ".part";

  std::string url_;
  fs::path dest_, part_;
  std::string want_;
  int64_t size_;
  int64_t max_;  // < 0: no bound
  progress::Reporter* rep_;
  int64_t received_ = 0;  // on the transport's thread
  TempFile file_;
  platform::SHA256 hash_;
  int64_t added_ = 0;  // by the writer; read once it has finished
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

Timings CurrentTimings() {
  std::lock_guard lk(g_mu);
  return g_timings;
}

Result<std::string> Get(const Context& ctx, std::string_view url, int64_t maxBytes,
                        Duration timeout) {
  Context c = ctx;
  CancelFunc cancel = [] {};
  if (timeout > Duration::zero()) std::tie(c, cancel) = WithTimeout(ctx, timeout);
  platform::HTTPRequest req;
  req.url = url;
  req.headers.Add("Cache-Control", "no-cache");
  req.headers.Add("User-Agent", UserAgent());
  req.maxBody = maxBytes < 1 ? kDefaultMaxBytes : maxBytes;
  auto resp = platform::Do(c, req);
  cancel();
  if (!resp) return resp.error();
  if (resp->status != 200) return MakeError(HTTPError{resp->status, std::string(url)});
  return std::move(resp->body);
}

namespace {

Error download(const Context& ctx, std::string_view url, const fs::path& dest,
               std::string_view sha256, int64_t size, int64_t maxBytes, progress::Reporter* rep) {
  if (Error err = MkdirAll(dest.parent_path(), 0755)) return mapDiskFull(dest, err);
  Error last;
  int mismatches = 0;
  for (int n = 1; n <= kAttempts; n++) {
    last = Attempt(url, dest, sha256, size, maxBytes, rep).run(ctx);
    if (!last || ctx.Done() || permanent(last)) break;
    if (As<MismatchError>(last) && ++mismatches == 2) break;
    if (Error err = Sleep(ctx, n * CurrentTimings().retryUnit)) {
      last = err;
      break;
    }
  }
  if (!last) return Replace(Attempt::partOf(dest), dest);
  return last;
}

}  // namespace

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
    d.size += static_cast<int64_t>(n);
  }
  d.hex = h.FinalHex();
  return d;
}

}  // namespace hm::fetch
