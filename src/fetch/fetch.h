// Every download of the launcher: a bounded in-memory GET for small documents,
// a streaming, checksummed, retried download to a file that replaces its target
// only when the whole file has arrived and matched, the one safe way to swap a
// file of the game folder (Replace), and hashing a file on disk.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/files.h"
#include "base/result.h"

namespace hm::progress {
class Reporter;
}

namespace hm::fetch {

inline const Error ErrNoSpace = NewError("not enough free space on the disk");
inline const Error ErrFileInUse = NewError("the file is in use by another program");

// A response with a status other than 200.
struct HTTPError {
  int Status = 0;
  std::string URL;
  std::string Error() const;
  // 408, 429 and every status of 500 or above are worth another try.
  bool Temporary() const;
};

// The process-wide User-Agent of every request; "Hollowmarch-Launcher/dev" until
// start-up sets it (before any request).
void SetUserAgent(std::string ua);
std::string UserAgent();

inline constexpr int64_t kDefaultMaxBytes = 8 << 20;

// GET with "Cache-Control: no-cache". maxBytes < 1 means 8 MiB; the body is
// cut silently at the maximum. timeout <= 0 means only ctx's limits. Any status
// but 200 is an HTTPError. No retries.
Result<std::string> Get(const Context& ctx, std::string_view url, int64_t maxBytes,
                        Duration timeout);

inline constexpr int64_t kUnknownSize = -1;

// Downloads url to dest through dest + ".part" with up to four attempts, checks
// the size (kUnknownSize skips it) and the SHA-256 (hex, either case; empty
// skips the check) and moves the file into place with Replace. A body longer
// than `size` is cut off as soon as it is longer; a file of the wrong size or
// digest is tried once more, then given up. An attempt ends when the body
// drips in slower than the low-speed limit of Timings. Reports only byte
// counts to rep (may be null).
//
// A file of known digest and size resumes: an attempt that ends on the
// network, a time-out or a cancellation keeps its part file beside a record
// of the host's validator (dest + ".part.resume"), and the next attempt, in
// this run or a later one, asks for the rest with Range and If-Range. A host
// that sends the whole file instead, or a part that does not fit, starts over
// from byte 0; the whole file's digest is checked either way. Any other
// failure leaves no part file. dest is touched only by the final Replace.
//
// Two downloads to one dest at once are not supported: the part file's name
// is fixed so that a later run finds it (the game folder's lock keeps a
// second launcher out).
Error Download(const Context& ctx, std::string_view url, const fs::path& dest,
               std::string_view sha256, int64_t size, progress::Reporter* rep);

// Caps every transfer of the process together (Get and Download, all at once)
// at this many bytes a second; 0 lifts the cap.
void SetDownloadLimit(int64_t bytesPerSecond);
int64_t DownloadLimit();

// An unfinished download of dest is dest + kPartSuffix; beside a part file
// that a later attempt may continue, dest + kResumeSuffix records what it is
// a part of and the host's validator of the whole file (ETag, else
// Last-Modified).
inline constexpr std::string_view kPartSuffix = ".part";
inline constexpr std::string_view kResumeSuffix = ".part.resume";

// Removes what an unfinished download of dest left: its part file and record.
void DiscardPart(const fs::path& dest);

// A body that grows past the bound of DownloadAtMost: the server sends
// something else than the file, which is not asked for again.
inline const Error ErrTooLarge = NewError("far larger than the file can be");

// Download of a file whose size is not known, that may not grow past maxBytes
// (a bound far above the real file): a longer body (announced or received)
// ends the download at once with ErrTooLarge, leaving no ".part" file.
Error DownloadAtMost(const Context& ctx, std::string_view url, const fs::path& dest,
                     std::string_view sha256, int64_t maxBytes, progress::Reporter* rep);

// Moves src over dest, coping with read-only and briefly locked targets; a
// failed swap leaves dest as it was. src is gone afterwards either way.
Error Replace(const fs::path& src, const fs::path& dest);

struct Digest {
  std::string hex;  // 64 lower-case hexadecimal digits
  int64_t size = 0;
};
Result<Digest> FileSHA256(const fs::path& path);

// True for a full disk (ENOSPC, Windows codes 39 and 112, or the usual texts).
bool IsDiskFull(const Error& err);
// True for a file held by another program (permission errors, Windows codes 5,
// 32 and 33, or the usual text).
bool IsLocked(const Error& err);

// The waits of Download and Replace. Product values by default; tests shorten
// them with SetTimings before any transfer starts.
struct Timings {
  Duration retryUnit = std::chrono::milliseconds(800);    // Download waits n x this
  Duration replaceUnit = std::chrono::milliseconds(150);  // Replace sleeps i x this
  Duration attemptTimeout = std::chrono::minutes(30);
  // An attempt ends when fewer than lowSpeedBytes a second arrive over lowSpeedTime.
  int64_t lowSpeedBytes = 1024;
  Duration lowSpeedTime = std::chrono::seconds(60);
};
void SetTimings(const Timings& t);
Timings CurrentTimings();

}  // namespace hm::fetch
