// Checking a published release as players receive it: every file of the
// manifest fetched from the host (through any redirects) and compared with
// its size and digest.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "manifest/manifest.h"
#include "manifest/signature.h"
#include "progress/progress.h"

namespace hm::publish {

inline constexpr int kDefaultParallel = 8;
inline constexpr int kMaxParallel = 64;

struct BadFile {
  std::string path;
  Error err;  // "<path>: <what is wrong>"
};

struct CheckReport {
  std::string clientVersion;
  int files = 0;
  int64_t bytes = 0;
  std::vector<BadFile> bad;  // in manifest order
};

// Fetches the manifest at url and every file below its baseUrl, at most
// `parallel` at a time. Only a manifest that cannot be fetched or parsed (or
// cancellation) is an error; bad files are listed in the report.
// With release keys, the manifest's signature must hold (and the release must
// not have expired) first.
Result<CheckReport> Check(const Context& ctx, std::string_view url, int parallel,
                          progress::Reporter* rep, const manifest::Trust& trust = {});

// One file as served at url: status 200, exactly the manifest's size (a longer
// body is cut off early) and its digest.
Error CheckServed(const Context& ctx, std::string_view url, const manifest::FileEntry& f,
                  progress::Reporter* rep);

}  // namespace hm::publish
