// The lenient JSON reader, into a record with every kind of field it decodes.
#include <map>
#include <vector>

#include "base/json.h"
#include "fuzz.h"

namespace {

// Decodes the input into a fresh Record through json::Unmarshal. The DecodeJSON overloads bind
// JSON keys to fields, and Record reaches Inner both directly and as the values of a map. Decoded
// values are not inspected.
struct Inner {
  std::string name;
  int64_t count = 0;
};

struct Record {
  std::string text;
  bool flag = false;
  int64_t signedNumber = 0;
  uint64_t unsignedNumber = 0;
  int smallNumber = 0;
  double real = 0;
  std::vector<std::string> list;
  std::map<std::string, Inner> table;
  Inner inner;
};

hm::Error DecodeJSON(const hm::json::Value& v, Inner& in) {
  return hm::json::ObjectReader(v)("name", in.name)("count", in.count).err();
}

// Keys need not match the member names: "signed" fills signedNumber and "small" fills the plain
// int.
hm::Error DecodeJSON(const hm::json::Value& v, Record& r) {
  return hm::json::ObjectReader(v)("text", r.text)("flag", r.flag)("signed", r.signedNumber)(
             "unsigned", r.unsignedNumber)("small", r.smallNumber)("real", r.real)("list", r.list)(
             "table", r.table)("inner", r.inner)
      .err();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Record r;
  // Malformed input is an expected outcome, so the error is dropped.
  hm::json::Unmarshal(hm::fuzz::Bytes(data, size), r).ignore();
  return 0;
}
