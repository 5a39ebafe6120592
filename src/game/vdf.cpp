/*
 * Turns KeyValues text into a tree. ParseKeyValues scans the characters and feeds strings and
 * braces to Builder, which pairs strings as key and value and keeps the open blocks on a stack. A
 * block joins its parent only when it closes, so Take must close what is still open.
 */
#include "game/vdf.h"

#include <optional>

#include "base/files.h"
#include "base/format.h"
#include "base/strings.h"

namespace hm::game {
namespace {

// Steam's own files are a few kilobytes; anything far larger is not one.
constexpr size_t kMaxFile = 4 << 20;
// Steam's files nest five or six deep.
constexpr size_t kMaxDepth = 32;

// The quoted string starting at text[i] (a '"'), with Steam's escapes \\ and
// \" undone; i ends after the closing quote.
std::string quoted(std::string_view text, size_t& i) {
  std::string out;
  for (++i; i < text.size() && text[i] != '"'; ++i) {
    // A backslash before any other character is kept as text.
    if (text[i] == '\\' && i + 1 < text.size() && (text[i + 1] == '\\' || text[i + 1] == '"')) ++i;
    out += text[i];
  }
  // When the closing quote is missing, i ends one past the size, which still stops the caller's
  // loop.
  ++i;
  return out;
}

class Builder {
 public:
  // The root block stays at the bottom of the stack; stray closing braces cannot pop it.
  Builder() { open_.push_back({.isBlock = true}); }

  void Token(std::string token) {
    if (!key_) {
      key_ = std::move(token);
      return;
    }
    open_.back().children.push_back({.key = std::move(*key_), .value = std::move(token)});
    key_.reset();
  }
  void Open() {
    if (open_.size() > kMaxDepth) {
      // Counted so that the matching closing brace does not close a block that was kept.
      ++skipped_;
    } else {
      open_.push_back({.key = key_.value_or(""), .isBlock = true});
    }
    key_.reset();
  }
  void Close() {
    key_.reset();
    if (skipped_ > 0) {
      --skipped_;
    } else if (open_.size() > 1) {
      KeyValue done = std::move(open_.back());
      open_.pop_back();
      open_.back().children.push_back(std::move(done));
    }
  }
  KeyValue Take() {
    // With the count cleared, each Close below pops a real block and the loop ends.
    skipped_ = 0;
    while (open_.size() > 1) Close();
    return std::move(open_.front());
  }

 private:
  std::vector<KeyValue> open_;
  std::optional<std::string> key_;  // a key read, its value not yet
  size_t skipped_ = 0;
};

}  // namespace

const KeyValue* KeyValue::Find(std::string_view name) const {
  for (const KeyValue& c : children) {
    // The pointer is into children and lasts only while the tree stays unchanged.
    if (EqualFold(c.key, name)) return &c;
  }
  return nullptr;
}

const KeyValue* KeyValue::Find(std::initializer_list<std::string_view> path) const {
  const KeyValue* at = this;
  for (std::string_view name : path) {
    at = at->Find(name);
    if (!at) return nullptr;
  }
  return at;
}

std::string KeyValue::Value(std::string_view name) const {
  const KeyValue* c = Find(name);
  return c && !c->isBlock ? c->value : "";
}

KeyValue ParseKeyValues(std::string_view text) {
  Builder b;
  for (size_t i = 0; i < text.size();) {
    char c = text[i];
    if (c == '"') {
      b.Token(quoted(text, i));
    } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '/') {
      // Without a further newline i becomes npos, which ends the loop.
      i = text.find('\n', i);
    } else {
      if (c == '{') b.Open();
      if (c == '}') b.Close();
      ++i;
    }
  }
  return b.Take();
}

Result<KeyValue> ReadKeyValues(const fs::path& file) {
  return ParseKeyValues(TRY(ReadFile(file, kMaxFile)));
}

}  // namespace hm::game
