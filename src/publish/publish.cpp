/*
 * Turns a client folder into a release: files stored under their SHA-256, a manifest and an
 * optional signature. Publish hashes the folder, builds and signs the manifest in memory, stores
 * the files not yet present, and writes the signature and then the manifest. The manifest comes
 * last because it names the files, which must be in place by then. The key functions create a
 * signing key, derive its public half and sign an existing file.
 */
#include "publish/publish.h"

#include <algorithm>
#include <map>

#include "base/files.h"
#include "base/format.h"
#include "base/strings.h"
#include "base/utf8.h"
#include "fetch/fetch.h"
#include "manifest/safepath.h"
#include "manifest/signature.h"
#include "platform/sha256.h"
#include "platform/signature.h"

namespace hm::publish {
namespace {

// 256 KiB per read, so memory use does not grow with the file.
constexpr size_t kChunk = size_t{256} * 1024;

// Walks the folder depth first. rel is the path from the client root with "/" between names, empty
// at the root, and becomes the path in the manifest. The digest stays empty until ReadClient has
// hashed the file.
Error walk(std::vector<ClientFile>& files, const fs::path& dir, const std::string& rel) {
  auto entries = ReadDir(dir);
  if (!entries) return Errorf("publish: %w", entries.error());
  for (const auto& e : *entries) {
    std::string path = rel.empty() ? e.name : rel + "/" + e.name;
    if (!ValidUTF8(path)) return Errorf("publish: %q is not a UTF-8 file name", path);
    fs::path full = dir / PathFromUtf8(e.name);
    if (e.kind == DirEntry::Kind::Dir) {
      TRY(walk(files, full, path));
      continue;
    }
    // Entries such as devices and pipes are skipped without an error.
    if (e.kind != DirEntry::Kind::File && e.kind != DirEntry::Kind::Link) continue;
    auto info = Stat(full);  // follows a link
    if (!info) return Errorf("publish: %w", info.error());
    // Linked folders are refused rather than walked, which also keeps a loop of links from
    // recursing without end.
    if (info->isDir)
      return Errorf("publish: %q is a link to a folder; publish the folder itself", path);
    if (!manifest::SafeRelativePath(path)) return Errorf("manifest: unsafe path %q", path);
    files.push_back({path, full, info->size, ""});
  }
  return Error();
}

// Game folders on Windows ignore letter case: two such names would be one file.
Error checkCaseClash(const std::vector<ClientFile>& files) {
  // Maps the lower-case path to the original spelling, so "Data/A.esp" and "data/a.esp" meet under
  // one key. The pointers lead into files, which must not change while the map is in use.
  std::map<std::string, const std::string*> seen;
  for (const auto& f : files) {
    auto [it, added] = seen.emplace(ToLower(f.path), &f.path);
    if (!added) return Errorf("publish: %q and %q differ only in letter case", *it->second, f.path);
  }
  return Error();
}

// Streams src into out (when open) through SHA-256, reporting the bytes.
Result<fetch::Digest> copyHashed(const fs::path& src, TempFile* out, progress::Reporter* rep) {
  auto in = File::Open(src, {.access = Access::Read});
  if (!in) return Errorf("publish: cannot read %s", PathToUtf8(src));
  platform::SHA256 h;
  std::string buf(kChunk, '\0');
  int64_t total = 0;
  for (;;) {
    auto n = in->Read(buf.data(), buf.size());
    if (!n) return Errorf("publish: read error in %s", PathToUtf8(src));
    std::string_view chunk(buf.data(), *n);
    if (chunk.empty()) break;
    h.Update(chunk);
    if (out) TRY(out->Write(chunk));
    total += static_cast<int64_t>(chunk.size());
    progress::AddBytes(rep, static_cast<int64_t>(chunk.size()));
  }
  // The size is counted from the bytes read, not taken from Stat, so it describes the same content
  // as the digest.
  return fetch::Digest{h.FinalHex(), total};
}

bool storedIntact(const fs::path& dest, const ClientFile& f) {
  std::error_code ec;
  // The size is the cheap test: a missing or cut-off file fails here without being hashed. Equal
  // size is not enough, so the content is hashed next and a damaged copy gets replaced.
  if (fs::file_size(dest, ec) != static_cast<uintmax_t>(f.size) || ec) return false;
  auto d = fetch::FileSHA256(dest);
  return d && d->hex == f.sha256;
}

// Copies f to dest through dest + ".part", checked against f's digest.
Error store(const ClientFile& f, const fs::path& dest, progress::Reporter* rep) {
  auto part = TempFile::Create(dest, {.suffix = ".part"});
  if (!part) return Errorf("publish: %w", part.error());
  fetch::Digest d = TRY(copyHashed(f.file, &*part, rep));
  // This is the second reading of the file, after ReadClient. A difference means it changed in
  // between, and its stored name and manifest entry would no longer fit the content.
  if (d.hex != f.sha256 || d.size != f.size)
    return Errorf("publish: %q changed while it was being published; publish again", f.path);
  return part->Keep();
}

// Compares resolved paths, so ".." and existing links do not hide the nesting, and
// weakly_canonical accepts an output folder that does not exist yet. A relative path of "out" is
// inside, as is "." for the folder itself; "../out" is not. Paths on different drives have no
// relative path and count as outside.
bool inside(const fs::path& dir, const fs::path& root) {
  std::error_code ec;
  fs::path rel = fs::weakly_canonical(dir, ec).lexically_relative(fs::weakly_canonical(root, ec));
  return !rel.empty() && *rel.begin() != "..";
}

}  // namespace

Result<std::vector<ClientFile>> ReadClient(const Context& ctx, const fs::path& clientDir,
                                           progress::Reporter* rep) {
  std::vector<ClientFile> files;
  TRY(walk(files, clientDir, ""));
  if (files.empty()) return Errorf("publish: %s holds no files", PathToUtf8(clientDir));
  // The order of a directory listing varies between systems; sorting gives the same order for the
  // same files.
  std::sort(files.begin(), files.end(),
            [](const ClientFile& a, const ClientFile& b) { return a.path < b.path; });
  TRY(checkCaseClash(files));
  int64_t total = 0;
  // These sizes come from Stat and serve the progress total; the loop below replaces them with the
  // bytes really read.
  for (const auto& f : files) total += f.size;
  progress::Phase(rep, progress::Stage::Hash, "Reading %d client file(s)",
                  static_cast<int>(files.size()));
  progress::SetTotals(rep, static_cast<int>(files.size()), total);
  for (auto& f : files) {
    // Cancellation is noticed between files, so a file already being read is finished first.
    TRY(ctx.Err());
    auto d = copyHashed(f.file, nullptr, rep);
    if (!d) return d.error();
    f.sha256 = d->hex;
    f.size = d->size;
    progress::FileDone(rep, f.path);
  }
  return files;
}

Result<Summary> Publish(const Context& ctx, const fs::path& clientDir, const fs::path& outDir,
                        const manifest::Manifest& release, progress::Reporter* rep,
                        std::string_view signingKey) {
  // Otherwise the next run would read this run's output as client files.
  if (inside(outDir, clientDir))
    return NewError("publish: the output folder must not lie inside the client folder");
  auto files = TRY(ReadClient(ctx, clientDir, rep));
  std::string doc = TRY(Document(release, files, Now()));
  std::string sig;
  // Signing comes before the first write, so a key that cannot be used leaves the output folder
  // untouched.
  if (!signingKey.empty()) {
    auto made = platform::SignP256(signingKey, doc);
    if (!made) return Errorf("publish: signing key: %w", made.error());
    sig = std::move(*made);
  }
  Summary sum;
  for (const auto& f : files) sum.bytes += f.size;
  sum.files = static_cast<int>(files.size());

  fs::path stored = outDir / "files";
  if (Error err = MkdirAll(stored)) return Errorf("publish: %w", err);
  progress::Phase(rep, progress::Stage::Store, "Storing the files under their digests");
  progress::SetTotals(rep, sum.files, sum.bytes);
  for (const auto& f : files) {
    TRY(ctx.Err());
    // Files with equal content share one stored copy: the second finds the first one's intact and
    // is not counted as new.
    fs::path dest = stored / PathFromUtf8(f.sha256);
    if (storedIntact(dest, f)) {
      // Nothing is copied, but the byte count must still reach the total set above.
      progress::AddBytes(rep, f.size);
    } else {
      TRY(store(f, dest, rep));
      sum.newFiles++;
      sum.newBytes += f.size;
    }
    progress::FileDone(rep, f.path);
  }
  sum.manifest = outDir / PathFromUtf8(ManifestName(release.channel));
  // Written before the manifest, so a newly written manifest already has its signature beside it.
  if (!sig.empty())
    if (Error err = WriteFileAtomic(SignaturePath(sum.manifest), sig, 0644))
      return Errorf("publish: %w", err);
  if (Error err = WriteFileAtomic(sum.manifest, doc, 0644)) return Errorf("publish: %w", err);
  return sum;
}

// Appends to the whole name instead of replacing the extension: "a.json" becomes "a.json.sig".
fs::path SignaturePath(const fs::path& path) {
  return PathFromUtf8(PathToUtf8(path) + ".sig");
}

// Writes the private key to keyFile and returns the public key as release key text.
Result<std::string> Keygen(const fs::path& keyFile) {
  std::string pem = TRY(platform::GenerateP256Key());
  std::string point = TRY(platform::P256PublicPoint(pem));
  // CreateNew fails on an existing file, so a key already in use is not overwritten. Mode 0600
  // limits access to the owner where such modes apply.
  auto file = File::Open(
      keyFile, {.access = Access::Write, .disposition = Disposition::CreateNew, .mode = 0600});
  if (!file) return Errorf("keygen: %w", file.error());
  Error err = file->Write(pem);
  // Sync and Close can still report a failed write, so the public key is returned after both have
  // succeeded.
  if (!err) err = file->Sync();
  if (!err) err = file->Close();
  if (err) {
    // A partial key is useless, and CreateNew would refuse the same path on the next try.
    Remove(keyFile).ignore();
    return Errorf("keygen: %w", err);
  }
  return manifest::FormatReleaseKey(point);
}

namespace {

// The content is not examined here; a file that holds no key fails later in the platform call.
Result<std::string> readKey(const fs::path& keyFile) {
  auto pem = ReadFile(keyFile);
  if (!pem) return Errorf("signing key: %w", pem.error());
  return pem;
}

}  // namespace

// Derives the public half from the private key, so the text that Keygen returned can be had again.
Result<std::string> PublicKeyOf(const fs::path& keyFile) {
  std::string pem = TRY(readKey(keyFile));
  auto point = platform::P256PublicPoint(pem);
  if (!point) return Errorf("signing key %s: %w", PathToUtf8(keyFile), point.error());
  return manifest::FormatReleaseKey(*point);
}

// Signs the file's exact bytes, so a later edit, even of line ends, needs a new signature. The
// result is the path of the signature, written beside the file.
Result<fs::path> SignFile(const fs::path& keyFile, const fs::path& file) {
  std::string pem = TRY(readKey(keyFile));
  auto bytes = ReadFile(file);
  if (!bytes) return Errorf("sign: %w", bytes.error());
  auto sig = platform::SignP256(pem, *bytes);
  if (!sig) return Errorf("signing key %s: %w", PathToUtf8(keyFile), sig.error());
  fs::path out = SignaturePath(file);
  if (Error err = WriteFileAtomic(out, *sig, 0644)) return Errorf("sign: %w", err);
  return out;
}

}  // namespace hm::publish
