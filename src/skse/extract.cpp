// Unpacking an SKSE64 archive into the game folder.
#include "base/files.h"
#include "base/format.h"
#include "base/links.h"
#include "base/strings.h"
#include "fetch/fetch.h"
#include "manifest/safepath.h"
#include "platform/archive.h"
#include "platform/process.h"
#include "progress/progress.h"
#include "skse/internal.h"
#include "skse/skse.h"

namespace hm::skse {
namespace {

bool driveQualified(std::string_view s) {
  return s.size() >= 2 && s[1] == ':' &&
         ((s[0] >= 'a' && s[0] <= 'z') || (s[0] >= 'A' && s[0] <= 'Z'));
}

std::string baseName(std::string_view path) {
  size_t slash = path.find_last_of("/\\");
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// The staging folder inside the game folder: an install is unpacked there
// whole and only then moved into place, so a failed one changes nothing.
constexpr const char* kStaging = ".hollowmarch-skse";

// Streams the reader's current entry into a new file at path; more than
// `listed` bytes (the size the archive's listing gave) stop it.
Error stageEntry(platform::ArchiveReader& reader, const fs::path& path, unsigned mode,
                 int64_t listed) {
  TRY(MkdirAll(path.parent_path(), 0755));
  auto out = File::Open(path, {.access = Access::Write, .disposition = Disposition::CreateNew});
  if (!out) return Errorf("extract %s: %w", PathToUtf8(path), out.error());
  std::string buf(1 << 16, '\0');
  int64_t written = 0;
  for (;;) {
    auto n = reader.Read(buf.data(), buf.size());
    if (!n) return Errorf("extract %s: %w", PathToUtf8(path), n.error());
    if (*n == 0) break;
    written += static_cast<int64_t>(*n);
    if (written > listed)
      return Errorf("extract %s: the entry holds more than the %d bytes its archive lists",
                    PathToUtf8(path.filename()), listed);
    TRY(out->Write(std::string_view(buf.data(), *n)));
  }
  TRY(out->Close());
  // An entry marked executable (the loader, packed on a system with permission
  // bits) stays startable.
  if ((mode & 0111) != 0) TRY(platform::MarkExecutable(PathToUtf8(path)));
  return Error();
}

// The game-folder-relative target of a file entry the install writes, or none.
std::optional<std::string> installTarget(const platform::ArchiveEntry& e,
                                         const manifest::SKSEInfo& info) {
  if (e.type != platform::EntryType::File) return std::nullopt;
  std::optional<std::string> rel = entryTarget(e.name);
  if (!rel || !releaseFile(*rel, info)) return std::nullopt;
  return rel;
}

// Whether the listing holds the DLL among the files that would be written.
bool listsDll(const std::vector<platform::ArchiveEntry>& entries, const manifest::SKSEInfo& info) {
  for (const auto& e : entries) {
    std::optional<std::string> rel = installTarget(e, info);
    if (rel && EqualFold(baseName(*rel), baseName(info.dll))) return true;
  }
  return false;
}

// A link planted under the staging name, or below it, goes alone: it is
// never followed into the folder it points to.
void removeStaging(const fs::path& staging) {
  RemoveAll(staging).ignore();
}

}  // namespace

std::optional<std::string> entryTarget(std::string_view name) {
  std::string s(name);
  for (char& c : s)
    if (c == '\\') c = '/';
  // An absolute name is refused as a whole, not made relative by dropping its
  // first element.
  if (s.starts_with('/') || driveQualified(s)) return std::nullopt;
  size_t slash = s.find('/');
  if (slash == std::string::npos) return std::nullopt;
  std::string rel = s.substr(slash + 1);
  if (rel.empty() || rel.starts_with("src/") || !manifest::SafeRelativePath(rel))
    return std::nullopt;
  return rel;
}

bool releaseFile(std::string_view rel, const manifest::SKSEInfo& info) {
  std::string lower = ToLower(rel);
  if (HasPrefix(lower, "data/")) return true;
  if (lower.find('/') != std::string::npos) return false;
  if (EqualFold(lower, baseName(info.loader))) return true;
  if (HasSuffix(lower, ".txt")) return true;
  // Its DLLs share the runtime DLL's prefix ("skse64_"); any other DLL beside
  // the game's executable would be loaded by the game in place of a system one.
  std::string dll = ToLower(baseName(info.dll));
  size_t cut = dll.find('_');
  std::string prefix = cut == std::string::npos ? dll : dll.substr(0, cut + 1);
  return HasSuffix(lower, ".dll") && !prefix.empty() && HasPrefix(lower, prefix);
}

Error checkUnpackedSize(const std::vector<platform::ArchiveEntry>& entries,
                        const manifest::SKSEInfo& info, const std::string& archiveBase,
                        int64_t archiveSize) {
  int64_t total = 0;
  for (const auto& e : entries) {
    std::optional<std::string> rel = installTarget(e, info);
    if (!rel) continue;
    int64_t size = std::max<int64_t>(e.size, 0);
    if (size > kRatioFloor && size / kMaxEntryRatio > std::max<int64_t>(archiveSize, 1))
      return Errorf(
          "%s is not an SKSE64 archive: its %s would unpack to %d bytes, more than %d "
          "times the archive's size",
          archiveBase, *rel, size, kMaxEntryRatio);
    total += size;
    if (total > kMaxUnpacked)
      return Errorf("%s is not an SKSE64 archive: it would unpack to more than %d MB", archiveBase,
                    kMaxUnpacked >> 20);
  }
  return Error();
}

InstallResult installFrom(const std::string& archive, const std::string& gameDir,
                          const manifest::SKSEInfo& info, progress::Reporter* reporter) {
  std::string archiveBase = baseName(archive);
  auto entries = platform::ListArchive(archive);
  if (!entries) return {0, Errorf("open %s: %w", archiveBase, entries.error())};
  // Another build is refused before anything of it is written.
  if (!listsDll(*entries, info))
    return {0, Errorf("%s does not contain %s — it is the SKSE build for a different Skyrim "
                      "version: %w",
                      archiveBase, info.dll, ErrWrongBuild)};
  auto archiveInfo = Stat(PathFromUtf8(archive));
  if (!archiveInfo) return {0, Errorf("open %s: %w", archiveBase, archiveInfo.error())};
  // So is an archive that would unpack to far more than any SKSE64 release.
  if (Error err = checkUnpackedSize(*entries, info, archiveBase, archiveInfo->size))
    return {0, err};
  auto reader = platform::ArchiveReader::Open(archive);
  if (!reader) return {0, Errorf("open %s: %w", archiveBase, reader.error())};

  progress::Phase(reporter, progress::Stage::Skse, "Installing SKSE64 %s", info.version);
  progress::SetTotals(reporter, static_cast<int>(entries->size()), 0);
  fs::path game = PathFromUtf8(gameDir);
  fs::path staging = game / kStaging;
  removeStaging(staging);  // a leftover of an install that was cut short
  std::vector<std::string> staged;
  for (;;) {
    auto entry = (*reader)->Next();
    Error err = entry ? Error() : Errorf("read %s: %w", archiveBase, entry.error());
    if (!err && !*entry) break;
    // Folders are made as needed; links are never followed or created.
    std::optional<std::string> rel;
    if (!err) rel = installTarget(**entry, info);
    if (!err && rel) {
      auto path = manifest::SafeJoin(staging, *rel);
      err = path ? stageEntry(**reader, *path, (*entry)->mode, std::max<int64_t>((*entry)->size, 0))
                 : path.error();
      if (!err) staged.push_back(*rel);
    }
    if (err) {
      removeStaging(staging);
      return {0, err};
    }
  }
  InstallResult result;
  for (const std::string& rel : staged) {
    auto target = manifest::SafeJoin(game, rel);
    result.Err = target ? MkdirBelow(game, rel.substr(0, rel.rfind('/') + 1)) : target.error();
    if (!result.Err) result.Err = fetch::Replace(*manifest::SafeJoin(staging, rel), *target);
    if (result.Err) break;
    progress::FileDone(reporter, rel);
    ++result.Files;
  }
  removeStaging(staging);
  return result;
}

}  // namespace hm::skse
