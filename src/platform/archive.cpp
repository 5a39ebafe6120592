/*
 * Reads zip and 7z archives entry by entry and builds zip files in memory, both through
 * libarchive. A reader is opened on a path for one format, then Next moves to an entry and Read
 * takes that entry's data, so the order of calls matters. The platform branches differ only in how
 * names and paths are converted; the rest works on UTF-8 text. Failures carry libarchive's own
 * message, which is read from the handle while it is still open.
 */
#include "platform/archive.h"

#include <archive.h>
#include <archive_entry.h>

#include <clocale>
#include <cstring>
#include <mutex>

#include "base/format.h"
#include "base/utf8.h"

namespace hm::platform {

// Owns the libarchive handle, so an Open that fails halfway frees it just as the reader's
// destructor does.
struct ArchiveReader::Impl {
  archive* a = nullptr;
  ~Impl() {
    if (a != nullptr) archive_read_free(a);
  }
};

namespace {

// libarchive may have set no text for a failure, hence the fallback.
Error ArchiveError(archive* a) {
  const char* text = archive_error_string(a);
  return NewError(text != nullptr ? text : "unreadable archive");
}

#ifdef _WIN32
// On Windows a wchar_t is one UTF-16 unit, so copying unit by unit keeps surrogate pairs whole for
// the conversion. A null name becomes an empty one.
std::string Narrow(const wchar_t* s) {
  if (s == nullptr) return "";
  std::u16string u;
  for (; *s != 0; ++s) u.push_back(static_cast<char16_t>(*s));
  return Utf16ToUtf8(u);
}

std::string EntryName(archive_entry* e) {
  return Narrow(archive_entry_pathname_w(e));
}

bool IsHardlink(archive_entry* e) {
  return archive_entry_hardlink_w(e) != nullptr;
}

// The wide call opens paths outside the ANSI code page, which the narrow one could not. The file
// is read in blocks of 1 << 16 = 65536 bytes.
int OpenFile(archive* a, const std::string& path) {
  std::u16string w = Utf8ToUtf16(path);
  std::wstring wide(w.begin(), w.end());
  return archive_read_open_filename_w(a, wide.c_str(), 1 << 16);
}
#else
// libarchive converts the archive's UTF-16 names to the locale's character set;
// under the default "C" locale non-ASCII names come back empty.
void UseUTF8Names() {
  static std::once_flag once;
  // setlocale changes the whole process, so this runs once and only when the locale is still the
  // plain default; one the program chose itself is kept. Where "C.UTF-8" does not exist, the
  // user's environment decides.
  std::call_once(once, [] {
    const char* current = std::setlocale(LC_CTYPE, nullptr);
    if (current == nullptr || std::strcmp(current, "C") == 0 ||
        std::strcmp(current, "POSIX") == 0) {
      if (std::setlocale(LC_CTYPE, "C.UTF-8") == nullptr) std::setlocale(LC_CTYPE, "");
    }
  });
}

// A name that has no UTF-8 form is taken as libarchive holds it, and one missing altogether comes
// back empty, so callers must expect an empty name.
std::string EntryName(archive_entry* e) {
  const char* utf8 = archive_entry_pathname_utf8(e);
  if (utf8 == nullptr) utf8 = archive_entry_pathname(e);
  return utf8 != nullptr ? utf8 : "";
}

bool IsHardlink(archive_entry* e) {
  return archive_entry_hardlink(e) != nullptr;
}

int OpenFile(archive* a, const std::string& path) {
  // Must precede the reading of any header, since the names are converted under the locale in
  // force at that time.
  UseUTF8Names();
  return archive_read_open_filename(a, path.c_str(), 1 << 16);
}
#endif

// Hard links are asked for first because such an entry can also carry the type of a regular file
// and would otherwise pass as File. Devices, pipes and unknown types end as Other.
EntryType TypeOf(archive_entry* e) {
  if (IsHardlink(e)) return EntryType::Hardlink;
  switch (archive_entry_filetype(e)) {
    case AE_IFREG:
      return EntryType::File;
    case AE_IFDIR:
      return EntryType::Dir;
    case AE_IFLNK:
      return EntryType::Symlink;
    default:
      return EntryType::Other;
  }
}

}  // namespace

ArchiveReader::ArchiveReader(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here, where Impl is complete: unique_ptr needs the full type to delete it.
ArchiveReader::~ArchiveReader() = default;

Result<std::unique_ptr<ArchiveReader>> ArchiveReader::Open(const std::string& path,
                                                           ArchiveFormat format) {
  auto impl = std::make_unique<Impl>();
  impl->a = archive_read_new();
  if (impl->a == nullptr) return NewError("out of memory");
  // One format at a time: SKSE ships as 7z, and every other reader would
  // only widen what a planted archive can reach.
  if (format == ArchiveFormat::Zip)
    archive_read_support_format_zip(impl->a);
  else
    archive_read_support_format_7zip(impl->a);
  // Anything but ARCHIVE_OK, even a warning, fails the opening; impl then frees the handle on
  // return.
  if (OpenFile(impl->a, path) != ARCHIVE_OK) return ArchiveError(impl->a);
  return std::unique_ptr<ArchiveReader>(new ArchiveReader(std::move(impl)));
}

Result<std::optional<ArchiveEntry>> ArchiveReader::Next() {
  archive_entry* e = nullptr;
  int rc = archive_read_next_header(impl_->a, &e);
  // The end of the archive is a success holding an empty optional, which callers must tell apart
  // from an error.
  if (rc == ARCHIVE_EOF) return std::optional<ArchiveEntry>();
  // A warning (for instance a name that does not convert) still yields the entry.
  if (rc < ARCHIVE_WARN) return ArchiveError(impl_->a);
  ArchiveEntry out;
  out.name = EntryName(e);
  out.mode = static_cast<unsigned>(archive_entry_mode(e));
  out.type = TypeOf(e);
  out.size = archive_entry_size(e);
  return std::optional<ArchiveEntry>(std::move(out));
}

// Reads from the entry that Next returned last. Zero means the entry's data has ended; each
// negative code, warnings included, is an error.
Result<size_t> ArchiveReader::Read(char* buf, size_t n) {
  la_ssize_t got = archive_read_data(impl_->a, buf, n);
  if (got < 0) return ArchiveError(impl_->a);
  return static_cast<size_t>(got);
}

// No data is read, as Next skips what is left of the previous entry. An error partway discards the
// entries gathered so far.
Result<std::vector<ArchiveEntry>> ListArchive(const std::string& path) {
  auto reader = TRY(ArchiveReader::Open(path));
  std::vector<ArchiveEntry> entries;
  for (;;) {
    auto entry = TRY(reader->Next());
    if (!entry) return entries;
    entries.push_back(std::move(*entry));
  }
}

namespace {

struct ZipSink {
  std::string bytes;
};

// libarchive takes the returned count as the bytes consumed, so the whole of n is reported.
la_ssize_t appendBytes(archive*, void* sink, const void* buf, size_t n) {
  static_cast<ZipSink*>(sink)->bytes.append(static_cast<const char*>(buf), n);
  return static_cast<la_ssize_t>(n);
}

struct WriteHandle {
  archive* a = archive_write_new();
  ~WriteHandle() {
    if (a != nullptr) archive_write_free(a);
  }
};

}  // namespace

// Each entry gets the same time, given in Unix seconds, and the same 0644 permissions, so neither
// depends on the files' origin.
Result<std::string> ZipBytes(const std::vector<ZipFile>& files, int64_t mtime) {
  WriteHandle h;
  if (h.a == nullptr) return NewError("out of memory");
  ZipSink sink;
  if (archive_write_set_format_zip(h.a) != ARCHIVE_OK ||
      archive_write_set_options(h.a, "zip:compression=deflate") != ARCHIVE_OK ||
      // No padding after the archive's end: the zip is exactly its own bytes.
      archive_write_set_bytes_in_last_block(h.a, 1) != ARCHIVE_OK ||
      archive_write_open2(h.a, &sink, nullptr, appendBytes, nullptr, nullptr) != ARCHIVE_OK)
    return ArchiveError(h.a);
  for (const ZipFile& f : files) {
    std::unique_ptr<archive_entry, void (*)(archive_entry*)> e(archive_entry_new(),
                                                               archive_entry_free);
    if (!e) return NewError("out of memory");
    archive_entry_set_pathname_utf8(e.get(), f.name.c_str());
    archive_entry_set_filetype(e.get(), AE_IFREG);
    archive_entry_set_perm(e.get(), 0644);
    // The size has to be known before the header is written, as the data that follows is held to
    // it.
    archive_entry_set_size(e.get(), static_cast<la_int64_t>(f.content.size()));
    archive_entry_set_mtime(e.get(), static_cast<time_t>(mtime), 0);
    if (archive_write_header(h.a, e.get()) != ARCHIVE_OK) return ArchiveError(h.a);
    if (!f.content.empty() && archive_write_data(h.a, f.content.data(), f.content.size()) < 0)
      return ArchiveError(h.a);
  }
  // Closing writes the zip's central directory, without which the bytes are no usable archive;
  // they may be taken only after it succeeds.
  if (archive_write_close(h.a) != ARCHIVE_OK) return ArchiveError(h.a);
  return std::move(sink.bytes);
}

}  // namespace hm::platform
