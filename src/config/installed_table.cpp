#include "config/installed_table.h"

#include <memory>

#include "base/encoding.h"
#include "base/format.h"
#include "base/strings.h"

namespace hm::config {
namespace {

constexpr std::string_view kHeader = "hollowmarch installed-files 1";
// Far longer than any record; a longer line is damage, skipped unread.
constexpr size_t kMaxLine = 64 << 10;
constexpr size_t kReadChunk = 1 << 20;

uint64_t checkSum(std::string_view s) {
  uint64_t h = 14695981039346656037ull;  // FNV-1a
  for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
  return h;
}

void appendHex(std::string& out, uint64_t v, int digits) {
  static constexpr char kDigits[] = "0123456789abcdef";
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kDigits[(v >> shift) & 15];
}

void appendField(std::string& out, std::string_view s) {
  out += '\t';
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7f || c == '%') {
      out += '%';
      appendHex(out, c, 2);
    } else {
      out += static_cast<char>(c);
    }
  }
}

std::optional<std::string> unescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); i++) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    if (i + 2 >= s.size()) return std::nullopt;
    int hi = HexDigitValue(s[i + 1]), lo = HexDigitValue(s[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

// Ends the record begun at `start` of out with its sum and a line break.
void sealRecord(std::string& out, size_t start) {
  uint64_t sum = checkSum(std::string_view(out).substr(start));
  out += '\t';
  appendHex(out, sum, 16);
  out += '\n';
}

void appendSet(std::string& out, const std::string& path, const InstalledFile& f) {
  size_t start = out.size();
  out += '+';
  appendField(out, path);
  appendField(out, f.SHA256);
  out += Sprintf("\t%d\t%d", f.Size, f.MTime);
  sealRecord(out, start);
}

void appendRemove(std::string& out, const std::string& path) {
  size_t start = out.size();
  out += '-';
  appendField(out, path);
  sealRecord(out, start);
}

// Applies one line to the table; false for a damaged one.
bool applyLine(std::string_view line, InstalledTable::Map& into) {
  size_t lastTab = line.rfind('\t');
  if (lastTab == std::string_view::npos || line.size() - lastTab - 1 != 16) return false;
  std::string sum;
  appendHex(sum, checkSum(line.substr(0, lastTab)), 16);
  if (line.substr(lastTab + 1) != sum) return false;
  std::vector<std::string> fields = Split(line.substr(0, lastTab), "\t");
  if (fields[0] == "-" && fields.size() == 2) {
    auto path = unescape(fields[1]);
    if (!path) return false;
    into.erase(*path);
    return true;
  }
  if (fields[0] != "+" || fields.size() != 5) return false;
  auto path = unescape(fields[1]), digest = unescape(fields[2]);
  std::optional<int64_t> size = Atoi(fields[3]), mtime = Atoi(fields[4]);
  if (!path || !digest || !size || !mtime) return false;
  into.insert_or_assign(std::move(*path), InstalledFile{std::move(*digest), *size, *mtime});
  return true;
}

}  // namespace

InstalledTable::InstalledTable(std::initializer_list<Map::value_type> entries)
    : entries_(entries), whole_(true) {}

InstalledFile& InstalledTable::operator[](const std::string& path) {
  if (!whole_) changed_.insert(path);
  return entries_[path];
}

void InstalledTable::insert_or_assign(const std::string& path, InstalledFile f) {
  if (!whole_) changed_.insert(path);
  entries_.insert_or_assign(path, std::move(f));
}

size_t InstalledTable::erase(const std::string& path) {
  size_t n = entries_.erase(path);
  if (n > 0 && !whole_) changed_.insert(path);
  return n;
}

void InstalledTable::clear() {
  entries_.clear();
  changed_.clear();
  whole_ = true;
}

InstalledTable::Changes InstalledTable::TakeChanges() {
  Changes c;
  c.whole = whole_;
  if (whole_) {
    for (const auto& [path, f] : entries_) appendSet(c.records, path, f);
  } else {
    c.paths.assign(changed_.begin(), changed_.end());
    for (const std::string& path : c.paths) {
      auto it = entries_.find(path);
      if (it == entries_.end())
        appendRemove(c.records, path);
      else
        appendSet(c.records, path, it->second);
    }
  }
  MarkSaved();
  return c;
}

void InstalledTable::Restore(Changes&& changes) {
  if (changes.whole) whole_ = true;
  if (whole_) return;
  for (std::string& p : changes.paths) changed_.insert(std::move(p));
}

void InstalledTable::MarkSaved() {
  changed_.clear();
  whole_ = false;
}

void EncodeJSON(json::Writer& w, const InstalledFile& f) {
  w.BeginObject()
      .Field("sha256", f.SHA256)
      .Field("size", f.Size)
      .Field("mtime", f.MTime)
      .EndObject();
}

void EncodeJSON(json::Writer& w, const InstalledTable& t) {
  w.BeginObject();
  for (const auto& [path, f] : t) w.Field(path, f);
  w.EndObject();
}

Error DecodeJSON(const json::Value& v, InstalledFile& f) {
  return json::ObjectReader(v)("sha256", f.SHA256)("size", f.Size)("mtime", f.MTime).err();
}

Error DecodeJSON(const json::Value& v, InstalledTable& t) {
  InstalledTable::Map entries;
  TRY(json::DecodeValue(v, entries));
  t = InstalledTable(std::move(entries));
  t.MarkAllChanged();
  return Error();
}

bool TableFile::NeedsCompacting() const {
  return bad || damaged > 0 || records > 2 * table.size() + 1024;
}

Result<TableFile> ReadTable(const fs::path& file) {
  TableFile out;
  auto opened = File::Open(file, {.access = Access::Read, .regularOnly = true});
  if (!opened && Is(opened.error(), ErrNotExist)) return out;
  if (!opened && Is(opened.error(), ErrNotRegular)) {
    out.bad = true;
    return out;
  }
  File f = TRY(std::move(opened));
  InstalledTable::Map entries;
  auto buf = std::make_unique_for_overwrite<char[]>(kReadChunk);
  std::string line;
  bool header = true, overlong = false;
  auto take = [&](std::string_view l) {
    if (header) {
      header = false;
      out.bad = l != kHeader;
    } else if (overlong) {
      out.damaged++;
    } else if (!l.empty()) {
      applyLine(l, entries) ? out.records++ : out.damaged++;
    }
    overlong = false;
  };
  for (;;) {
    size_t n = TRY(f.Read(buf.get(), kReadChunk));
    if (n == 0) break;
    std::string_view chunk(buf.get(), n);
    while (!chunk.empty() && !out.bad) {
      size_t nl = chunk.find('\n');
      std::string_view piece = chunk.substr(0, nl);
      if (!overlong) line.append(piece);
      if (line.size() > kMaxLine) overlong = true, line.clear();
      if (nl == std::string_view::npos) break;
      take(line);
      line.clear();
      chunk.remove_prefix(nl + 1);
    }
    if (out.bad) return out;
  }
  // No whole header line: nothing of ours wrote the file.
  if (header) {
    out.bad = true;
    return out;
  }
  // A last line without its line break was cut short.
  if (!line.empty() || overlong) out.damaged++;
  out.table = InstalledTable(std::move(entries));
  return out;
}

Error WriteTable(const fs::path& file, const InstalledTable::Changes& changes) {
  if (!changes.whole) {
    if (changes.records.empty()) return Error();
    auto opened = File::Open(file, {.access = Access::Append});
    if (opened) {
      // A line break first: a record torn by a crash stays a line of its own.
      TRY(opened->Write("\n" + changes.records));
      TRY(opened->Sync());
      return opened->Close();
    }
    if (!Is(opened.error(), ErrNotExist)) return opened.error();
  }
  TempFile tmp = TRY(TempFile::Create(file, {.mode = 0644, .sync = true}));
  TRY(tmp.Write(std::string(kHeader) + "\n"));
  TRY(tmp.Write(changes.records));
  return tmp.Keep();
}

}  // namespace hm::config
