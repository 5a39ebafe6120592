/*
 * Downloads the files of a published manifest and compares them with it. The manifest comes first;
 * its files are then fetched in parallel and streamed through SHA-256, with no copy kept. A file's
 * failure goes into its own slot, and the slots become the report once the parallel run is over,
 * so one bad file does not hide the others.
 */
#include "publish/check.h"

#include <algorithm>
#include <atomic>

#include "base/format.h"
#include "base/strings.h"
#include "base/tasks.h"
#include "fetch/fetch.h"
#include "platform/http.h"
#include "platform/sha256.h"

namespace hm::publish {

Error CheckServed(const Context& ctx, std::string_view url, const manifest::FileEntry& f,
                  progress::Reporter* rep) {
  platform::HTTPRequest req;
  req.url = std::string(url);
  req.headers.Set("User-Agent", fetch::UserAgent());
  req.onResponse = [&](int status, const platform::HTTPHeaders&) -> Error {
    if (status != 200) return MakeError(fetch::HTTPError{status, req.url});
    return Error();
  };
  platform::SHA256 h;
  int64_t served = 0;
  req.onBody = [&](std::string_view chunk) -> Error {
    served += static_cast<int64_t>(chunk.size());
    // Fails at the first chunk that passes the manifest's size, which bounds an endless body: with
    // a size of 100, two chunks of 60 fail at the second.
    if (served > f.size) return Errorf("served more than the %d bytes of the manifest", f.size);
    h.Update(chunk);
    progress::AddBytes(rep, static_cast<int64_t>(chunk.size()));
    return Error();
  };
  auto [c, cancel] = WithTimeout(ctx, fetch::CurrentTimings().attemptTimeout);
  auto resp = platform::Do(c, req);
  cancel();
  if (!resp) return resp.error();
  if (resp->status != 200) return MakeError(fetch::HTTPError{resp->status, req.url});
  // Catches a body that ended early; one that is too long has already failed in onBody.
  if (served != f.size) return Errorf("served %d bytes, the manifest says %d", served, f.size);
  std::string hex = h.FinalHex();
  if (!EqualFold(hex, f.sha256))
    return Errorf("served content with SHA-256 %s, the manifest says %s", hex, f.sha256);
  return Error();
}

Result<CheckReport> Check(const Context& ctx, std::string_view url, int parallel,
                          progress::Reporter* rep, const manifest::Trust& trust) {
  auto got = manifest::Fetch(ctx, url, trust);
  if (!got.manifest) return got.manifest.error();
  const manifest::Manifest& m = *got.manifest;
  CheckReport report{m.clientVersion, static_cast<int>(m.files.size()), m.TotalBytes(), {}};
  progress::Phase(rep, progress::Stage::Check, "Checking %d published file(s)", report.files);
  progress::SetTotals(rep, report.files, report.bytes);

  // Sized before the tasks start and written by index, so tasks share no element and need no lock.
  std::vector<Error> errs(m.files.size());
  // TRY passes on a failure of the run itself, such as cancellation. A bad file is stored in errs
  // and does not end the run.
  TRY(ParallelForEach(ctx, m.files.size(), parallel, [&](size_t i) {
    const auto& f = m.files[i];
    // Files are served under their digest, not their path. Nothing is put between the two parts,
    // so baseUrl has to end in its own separator.
    errs[i] = CheckServed(ctx, m.baseUrl + f.sha256, f, rep);
    progress::FileDone(rep, f.path);
  }));
  for (size_t i = 0; i < errs.size(); i++)
    if (errs[i])
      report.bad.push_back({m.files[i].path, Errorf("%s: %w", m.files[i].path, errs[i])});
  return report;
}

}  // namespace hm::publish
