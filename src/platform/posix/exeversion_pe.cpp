// Reads VS_FIXEDFILEINFO from a PE file's resources: the resource directory
// (data directory 2) holds RT_VERSION (16) / name 1 / one language, whose data
// is a VS_VERSIONINFO block starting with the fixed file information. Every
// offset is checked, so a truncated or malformed file is an error, never a crash.
#include <fcntl.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "base/files.h"
#include "platform/exeversion.h"

namespace hm::platform {
namespace {

constexpr uint32_t kRTVersion = 16;
constexpr uint32_t kVersionInfoId = 1;
constexpr uint32_t kFixedSignature = 0xFEEF04BD;
// Thirteen 32-bit fields, 13 * 4 bytes.
constexpr uint32_t kFixedInfoSize = 52;
// Limits the memory that a size field in the file can make us allocate.
constexpr uint32_t kMaxResource = 1 << 20;

// A read-only descriptor that closes itself; within this namespace it hides hm::File. Copying is
// barred because two owners would close the same descriptor twice.
class File {
 public:
  explicit File(const fs::path& p) : fd_(::open(p.c_str(), O_RDONLY | O_CLOEXEC)) {}
  ~File() {
    if (fd_ >= 0) ::close(fd_);
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  bool ok() const { return fd_ >= 0; }

  // All or nothing: a short read continues, and the end of the file or an error gives nullopt.
  // pread leaves no file position behind, so calls may come in any order.
  std::optional<std::string> Read(uint64_t off, uint32_t n) const {
    std::string buf(n, '\0');
    size_t got = 0;
    while (got < n) {
      ssize_t r = ::pread(fd_, buf.data() + got, n - got, static_cast<off_t>(off + got));
      if (r <= 0) return std::nullopt;
      got += static_cast<size_t>(r);
    }
    return buf;
  }
  std::optional<uint32_t> U32(uint64_t off) const { return Num(off, 4); }
  std::optional<uint32_t> U16(uint64_t off) const { return Num(off, 2); }

 private:
  std::optional<uint32_t> Num(uint64_t off, uint32_t n) const {
    auto b = Read(off, n);
    if (!b) return std::nullopt;
    uint32_t v = 0;
    // Little-endian, highest byte first into v: the bytes 34 12 become 0x12, then 0x1234.
    for (uint32_t i = n; i > 0; --i) v = (v << 8) | static_cast<unsigned char>((*b)[i - 1]);
    return v;
  }
  int fd_;
};

// Does no bounds check; the caller must know that off + n lies within b.
uint32_t Le(std::string_view b, size_t off, int n) {
  uint32_t v = 0;
  for (int i = n; i > 0; --i) v = (v << 8) | static_cast<unsigned char>(b[off + i - 1]);
  return v;
}

struct Section {
  uint32_t va, vsize, rawSize, rawPtr;
};

// Load must succeed before Offset is used, since it fills the section list. The File must outlive
// this object.
class PEImage {
 public:
  explicit PEImage(const File& f) : f_(f) {}

  // The resource directory's RVA, after reading the headers and sections.
  std::optional<uint32_t> Load() {
    // A failed read is nullopt, which compares unequal and is refused as well.
    if (f_.Read(0, 2) != "MZ") return std::nullopt;
    auto pe = f_.U32(0x3c);
    // The explicit length keeps the two null bytes in the comparison.
    if (!pe || f_.Read(*pe, 4) != std::string("PE\0\0", 4)) return std::nullopt;
    auto nsec = f_.U16(*pe + 6);
    auto optSize = f_.U16(*pe + 20);
    // Skips the 4-byte signature and the 20-byte file header.
    uint64_t opt = uint64_t{*pe} + 24;
    auto magic = f_.U16(opt);
    if (!nsec || !optSize || !magic) return std::nullopt;
    // The data directories start at 112 in a PE32+ optional header and at 96 in a PE32 one.
    uint64_t dirs = *magic == 0x20b ? 112 : *magic == 0x10b ? 96 : 0;
    // Three directories of 8 bytes must fit, as the third is the one needed.
    if (dirs == 0 || dirs + 24 > *optSize) return std::nullopt;
    auto count = f_.U32(opt + dirs - 4);
    auto rva = f_.U32(opt + dirs + 16);
    if (!count || *count < 3 || !rva || *rva == 0) return std::nullopt;
    for (uint32_t i = 0; i < *nsec; ++i) {
      auto s = f_.Read(opt + *optSize + uint64_t{i} * 40, 40);
      if (!s) return std::nullopt;
      // The order follows Section's fields, not the order in the file, where the virtual size
      // comes first.
      sections_.push_back({Le(*s, 12, 4), Le(*s, 8, 4), Le(*s, 16, 4), Le(*s, 20, 4)});
    }
    return rva;
  }

  // Maps an RVA to a file offset: with va 0x1000 and rawPtr 0x400, 0x1010 becomes 0x410.
  std::optional<uint64_t> Offset(uint32_t rva) const {
    for (const auto& s : sections_) {
      // Either size can be the larger one: the raw size is rounded up, the virtual size may
      // include zero fill.
      uint32_t span = std::max(s.vsize, s.rawSize);
      if (rva >= s.va && rva - s.va < span) {
        uint32_t delta = rva - s.va;
        // This part exists only in memory, so there are no file bytes to read.
        if (delta >= s.rawSize) return std::nullopt;
        return uint64_t{s.rawPtr} + delta;
      }
    }
    return std::nullopt;
  }

 private:
  const File& f_;
  std::vector<Section> sections_;
};

// One entry of a resource directory at `dir` (file offset); `want` picks by ID,
// or nullopt for "language: neutral, else US English, else the first".
std::optional<uint32_t> DirEntry(const File& f, uint64_t dir, std::optional<uint32_t> want) {
  // The two counts end the 16-byte directory header; entries of 8 bytes follow it.
  auto named = f.U16(dir + 12);
  auto ids = f.U16(dir + 14);
  if (!named || !ids) return std::nullopt;
  std::optional<uint32_t> first, english;
  for (uint32_t i = 0; i < uint32_t{*named} + *ids; ++i) {
    auto name = f.U32(dir + 16 + uint64_t{i} * 8);
    auto data = f.U32(dir + 20 + uint64_t{i} * 8);
    if (!name || !data) return std::nullopt;
    if (*name & 0x80000000u) continue;  // named entries never match an ID
    if (want) {
      if (*name == *want) return data;
      continue;
    }
    // Neutral ends the search, while the others must wait for the end of the list: 0x407, 0x409
    // gives the second, 0x407, 0x40c the first.
    if (*name == 0) return data;
    if (*name == 0x409 && !english) english = data;
    if (!first) first = data;
  }
  return want ? std::nullopt : english ? english : first;
}

// The bytes of the version resource, or nullopt when there is none.
std::optional<std::string> VersionResource(const File& f) {
  PEImage img(f);
  auto resRva = img.Load();
  if (!resRva) return std::nullopt;
  auto base = img.Offset(*resRva);
  if (!base) return std::nullopt;
  uint64_t dir = *base;
  const std::optional<uint32_t> path[] = {kRTVersion, kVersionInfoId, std::nullopt};
  std::optional<uint32_t> entry;
  for (size_t level = 0; level < 3; ++level) {
    entry = DirEntry(f, dir, path[level]);
    if (!entry) return std::nullopt;
    bool subdir = (*entry & 0x80000000u) != 0;
    // The high bit marks a subdirectory, required on the first two levels and barred on the third.
    // The fixed depth means offsets that point back cannot cause an endless loop.
    if (subdir != (level < 2)) return std::nullopt;
    // Offsets count from the start of the resource directory, not from the current level.
    dir = *base + (*entry & 0x7fffffffu);
  }
  auto dataRva = f.U32(dir);
  auto size = f.U32(dir + 4);
  if (!dataRva || !size || *size == 0 || *size > kMaxResource) return std::nullopt;
  // Unlike the directory offsets, this is an RVA and has to go through the sections.
  auto off = img.Offset(*dataRva);
  if (!off) return std::nullopt;
  return f.Read(*off, *size);
}

}  // namespace

Result<FileVersion> ReadFileVersion(std::string_view path) {
  File f(PathFromUtf8(path));
  if (!f.ok()) return ErrNoVersionInfo;
  auto res = VersionResource(f);
  if (!res) return ErrNoVersionInfo;
  const std::string& r = *res;
  // VS_VERSIONINFO: wLength, wValueLength, wType, L"VS_VERSION_INFO", padding to 4.
  const std::u16string key = u"VS_VERSION_INFO";
  // 6 + 16 * 2 = 38 bytes with the terminator; the value then starts at 40.
  size_t keyEnd = 6 + (key.size() + 1) * 2;
  size_t value = (keyEnd + 3) & ~size_t{3};
  bool keyOk = r.size() >= keyEnd;
  for (size_t i = 0; keyOk && i <= key.size(); ++i) {
    char16_t want = i < key.size() ? key[i] : u'\0';
    keyOk = Le(r, 6 + i * 2, 2) == want;
  }
  // The block needs at least 40 + 52 = 92 bytes, checked before the signature is read.
  if (!keyOk || Le(r, 2, 2) < kFixedInfoSize || r.size() < value + kFixedInfoSize ||
      Le(r, value, 4) != kFixedSignature)
    return NewError("no fixed file info in version resource");
  // 0x00010002 here gives the first two parts, 1 and 2.
  uint32_t ms = Le(r, value + 8, 4);
  uint32_t ls = Le(r, value + 12, 4);
  return FileVersion{static_cast<uint16_t>(ms >> 16), static_cast<uint16_t>(ms & 0xffff),
                     static_cast<uint16_t>(ls >> 16), static_cast<uint16_t>(ls & 0xffff)};
}

}  // namespace hm::platform
