// Unpacking an SKSE64 archive into the game folder.
#include "base/files.h"
#include "base/format.h"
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

// Streams the reader's current entry into a part file beside target
// ("<target>.part") and puts it in target's place.
Error installEntry(platform::ArchiveReader& reader, const std::string& gameDir,
                   const std::string& rel, unsigned mode) {
  fs::path target = TRY(manifest::SafeJoin(PathFromUtf8(gameDir), rel));
  TRY(MkdirAll(target.parent_path(), 0755));
  TempFile part = TRY(TempFile::Create(target, {.suffix = ".part"}));
  std::string buf(1 << 16, '\0');
  for (;;) {
    auto n = reader.Read(buf.data(), buf.size());
    if (!n) return Errorf("extract %s: %w", PathToUtf8(part.path()), n.error());
    if (*n == 0) break;
    TRY(part.Write(std::string_view(buf.data(), *n)));
  }
  fs::path written = TRY(part.Release());
  // An entry marked executable (the loader, packed on a system with permission
  // bits) stays startable.
  if ((mode & 0111) != 0) {
    if (Error err = platform::MarkExecutable(PathToUtf8(written))) {
      Remove(written).ignore();
      return err;
    }
  }
  return fetch::Replace(written, target);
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

InstallResult installFrom(const std::string& archive, const std::string& gameDir,
                          const std::string& version, const std::string& dllName,
                          progress::Reporter* reporter) {
  std::string archiveBase = baseName(archive);
  auto entries = platform::ListArchive(archive);
  if (!entries) return {0, Errorf("open %s: %w", archiveBase, entries.error())};
  auto reader = platform::ArchiveReader::Open(archive);
  if (!reader) return {0, Errorf("open %s: %w", archiveBase, reader.error())};

  progress::Phase(reporter, "skse", "Installing SKSE64 %s", version);
  progress::SetTotals(reporter, static_cast<int>(entries->size()), 0);
  InstallResult result;
  bool sawDll = false;
  for (;;) {
    auto entry = (*reader)->Next();
    if (!entry) return {result.Files, Errorf("read %s: %w", archiveBase, entry.error())};
    if (!*entry) break;
    // Folders are made as needed; links are never followed or created.
    if ((*entry)->type != platform::EntryType::File) continue;
    std::optional<std::string> rel = entryTarget((*entry)->name);
    if (!rel) continue;
    if (Error err = installEntry(**reader, gameDir, *rel, (*entry)->mode))
      return {result.Files, err};
    if (EqualFold(baseName(*rel), baseName(dllName))) sawDll = true;
    progress::FileDone(reporter, *rel);
    ++result.Files;
  }
  if (!sawDll)
    result.Err =
        Errorf("%s does not contain %s — it is the SKSE build for a different Skyrim version: %w",
               archiveBase, dllName, ErrWrongBuild);
  return result;
}

}  // namespace hm::skse
