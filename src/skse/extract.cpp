// Unpacking an SKSE64 archive into the game folder.
#include <fstream>

#include "base/files.h"
#include "base/format.h"
#include "base/strings.h"
#include "fetch/fetch.h"
#include "platform/archive.h"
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

// Streams the reader's current entry into path (created or truncated).
Error writeEntry(platform::ArchiveReader& reader, const fs::path& path) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return MakeError(PathError{"open", PathToUtf8(path), LastSysError()});
  static thread_local char buf[1 << 16];
  for (;;) {
    auto n = reader.Read(buf, sizeof buf);
    if (!n) return Errorf("extract %s: %w", PathToUtf8(path), n.error());
    if (*n == 0) break;
    if (!out.write(buf, static_cast<std::streamsize>(*n)))
      return MakeError(PathError{"write", PathToUtf8(path), LastSysError()});
  }
  out.close();
  if (!out) return MakeError(PathError{"close", PathToUtf8(path), LastSysError()});
  return Error();
}

// Writes one entry to target via target + ".part".
Error installEntry(platform::ArchiveReader& reader, const std::string& gameDir,
                   const std::string& rel) {
  fs::path target = PathFromUtf8(gameDir) / PathFromUtf8(rel);
  TRY(MkdirAll(target.parent_path(), 0755));
  fs::path part = target;
  part += ".part";
  if (Error err = writeEntry(reader, part)) {
    Remove(part).ignore();
    return err;
  }
  return fetch::Replace(part, target);
}

}  // namespace

std::optional<std::string> entryTarget(std::string_view name) {
  std::string s(name);
  for (char& c : s)
    if (c == '\\') c = '/';
  if (s.starts_with('/') || driveQualified(s)) return std::nullopt;
  std::vector<std::string> parts = Split(s, "/");
  std::string rel;
  for (size_t i = 1; i < parts.size(); ++i) {
    // ".." climbs out; a colon is a drive ("C:") or, on Windows, a stream name.
    if (parts[i] == ".." || parts[i].find(':') != std::string::npos) return std::nullopt;
    if (parts[i].empty() || parts[i] == ".") continue;
    if (!rel.empty()) rel += '/';
    rel += parts[i];
  }
  if (rel.empty() || rel.starts_with("src/")) return std::nullopt;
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
    if (Error err = installEntry(**reader, gameDir, *rel)) return {result.Files, err};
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
