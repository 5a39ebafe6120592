// The installed-file table: in memory a sorted map that remembers which of
// its entries changed since it was last saved; on disk a file of its own
// beside config.json, "installed.table", that each save only appends to.
//
// The file is a header line and then one record a line, each with a check
// sum of its own: "+ path sha256 size mtime sum" sets an entry, "- path sum"
// removes one (fields separated by tabs, bytes below 0x20, 0x7f and "%"
// written as %XX). Records are read in order, the last for a path wins. A
// record cut short by a crash, or otherwise damaged, fails its sum and is
// skipped; each append starts on a new line, so a torn record never swallows
// the next. Loading rewrites the file whole (atomically) once it holds far
// more records than entries.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/files.h"
#include "base/json.h"
#include "base/result.h"

namespace hm::config {

struct InstalledFile {
  std::string SHA256;
  int64_t Size = 0;
  int64_t MTime = 0;  // modification time in nanoseconds since the Unix epoch
  bool operator==(const InstalledFile&) const = default;
};

class InstalledTable {
 public:
  using Map = std::map<std::string, InstalledFile>;
  using const_iterator = Map::const_iterator;

  InstalledTable() = default;
  InstalledTable(std::initializer_list<Map::value_type> entries);
  // A table as read from its file: no changes remembered.
  explicit InstalledTable(Map&& saved) : entries_(std::move(saved)) {}

  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }
  const_iterator find(const std::string& path) const { return entries_.find(path); }
  bool contains(const std::string& path) const { return entries_.contains(path); }
  const InstalledFile& at(const std::string& path) const { return entries_.at(path); }
  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }

  // Every change is remembered for the next save.
  InstalledFile& operator[](const std::string& path);
  void insert_or_assign(const std::string& path, InstalledFile f);
  size_t erase(const std::string& path);
  void clear();

  bool operator==(const InstalledTable& other) const { return entries_ == other.entries_; }

  // The records that bring the file up to date with this table, and whether
  // they replace the whole file (else they are appended). Forgets the
  // changes; Restore brings them back after a failed write.
  struct Changes {
    std::string records;
    std::vector<std::string> paths;
    bool whole = false;
  };
  Changes TakeChanges();
  void Restore(Changes&& changes);
  // The next save writes the whole file; Saved forgets every change.
  void MarkAllChanged() { whole_ = true; }
  void MarkSaved();

 private:
  Map entries_;
  std::unordered_set<std::string> changed_;
  bool whole_ = false;
};

void EncodeJSON(json::Writer& w, const InstalledFile& f);
void EncodeJSON(json::Writer& w, const InstalledTable& t);
Error DecodeJSON(const json::Value& v, InstalledFile& f);
Error DecodeJSON(const json::Value& v, InstalledTable& t);

inline constexpr const char* kTableFileName = "installed.table";

// What a table file held. `records` counts the records read (the lines that
// passed their sum), `damaged` the lines that did not; `bad` is set for a
// file that is no table at all (its header is wrong), whose records are not
// read.
struct TableFile {
  InstalledTable table;
  size_t records = 0;
  size_t damaged = 0;
  bool bad = false;
  // Worth rewriting whole: damage, or many more records than entries.
  bool NeedsCompacting() const;
};

// Reads the file in pieces (never whole into memory); a missing file is an
// empty table. The table comes back with no changes remembered.
Result<TableFile> ReadTable(const fs::path& file);

// Writes the changes to the file: appended (the file made with its header
// when missing) or, for `whole`, a new file put in place atomically. Flushed
// to the disk before it returns.
Error WriteTable(const fs::path& file, const InstalledTable::Changes& changes);

}  // namespace hm::config
