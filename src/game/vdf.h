// Valve's text KeyValues (libraryfolders.vdf, appmanifest_*.acf, config.vdf):
// quoted keys and values, braces for blocks, "//" comments, \\ and \" escapes.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "base/files.h"
#include "base/result.h"

namespace hm::game {

struct KeyValue {
  std::string key;
  std::string value;  // empty for a block
  std::vector<KeyValue> children;
  bool isBlock = false;

  // The first child named key (letter case ignored), or null.
  const KeyValue* Find(std::string_view key) const;
  // Find along a path of keys.
  const KeyValue* Find(std::initializer_list<std::string_view> path) const;
  // The value of the child named key, or "" when absent or a block.
  std::string Value(std::string_view key) const;
};

// The whole text as one block. Never fails: a text cut short closes its open
// blocks, and blocks nested deeper than any Steam file are skipped.
KeyValue ParseKeyValues(std::string_view text);

// Reads a KeyValues file of at most 4 MiB, as a regular file only: a FIFO at
// its name (libraryfolders.vdf) once stopped game detection.
Result<KeyValue> ReadKeyValues(const fs::path& file);

}  // namespace hm::game
