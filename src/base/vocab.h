// Closed vocabularies: an enum class whose values index a constexpr table, one
// row per value in the enum's order, each row giving the value's wire name
// (and whatever else the vocabulary carries). InEnumOrder proves the order at
// compile time, so a value added without its row, or a row out of place, does
// not build. A row names its value `value` and its wire name `wire`.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace hm::vocab {

// The name's row for a table that may carry more than a wire name.
template <class E>
struct Name {
  E value;
  std::string_view wire;
};

// True when rows[i] is the row of the value i, for every value up to last.
template <class Row, size_t N, class E>
constexpr bool InEnumOrder(const Row (&rows)[N], E last) {
  if (N != static_cast<size_t>(last) + 1) return false;
  for (size_t i = 0; i < N; ++i) {
    if (static_cast<size_t>(rows[i].value) != i) return false;
  }
  return true;
}

template <class Row, size_t N, class E>
constexpr const Row& RowOf(const Row (&rows)[N], E value) {
  return rows[static_cast<size_t>(value)];
}

template <class Row, size_t N, class E>
constexpr std::string_view WireOf(const Row (&rows)[N], E value) {
  return RowOf(rows, value).wire;
}

// The first value spelt wire; none for a word outside the vocabulary.
template <class Row, size_t N>
constexpr auto FromWire(const Row (&rows)[N], std::string_view wire)
    -> std::optional<decltype(Row::value)> {
  for (const Row& row : rows) {
    if (row.wire == wire) return row.value;
  }
  return std::nullopt;
}

}  // namespace hm::vocab
