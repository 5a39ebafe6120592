#include "base/json.h"

#include <limits>
#include <optional>

#include "base/encoding.h"
#include "base/strings.h"
#include "base/utf8.h"

namespace hm::json {
namespace {

// The code unit of a "\uXXXX" escape at s[i], or -1.
int EscapedUnit(std::string_view s, size_t i) {
  if (i + 6 > s.size() || s[i] != '\\' || s[i + 1] != 'u') return -1;
  int v = 0;
  for (size_t k = i + 2; k < i + 6; ++k) {
    int h = HexDigitValue(s[k]);
    if (h < 0) return -1;
    v = v * 16 + h;
  }
  return v;
}

bool HighSurrogate(int u) {
  return u >= 0xd800 && u < 0xdc00;
}
bool LowSurrogate(int u) {
  return u >= 0xdc00 && u < 0xe000;
}

// Inside strings, turns what Go's decoder reads as U+FFFD into U+FFFD for
// the parser, which would refuse it: an invalid UTF-8 byte, and a \u escape
// of a surrogate that is not the first half of a valid pair. Everything else
// is left for the parser to judge.
std::string ReplaceInvalidText(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  bool inString = false;
  size_t i = 0;
  while (i < s.size()) {
    char c = s[i];
    if (!inString) {
      inString = c == '"';
      out += c;
      ++i;
    } else if (c == '"') {
      inString = false;
      out += c;
      ++i;
    } else if (c == '\\') {
      int unit = EscapedUnit(s, i);
      size_t len = i + 1 < s.size() ? 2 : 1;
      if (unit >= 0) len = 6;
      if (HighSurrogate(unit) && LowSurrogate(EscapedUnit(s, i + 6))) {
        len = 12;
      } else if (HighSurrogate(unit) || LowSurrogate(unit)) {
        out += "\\ufffd";
        i += 6;
        continue;
      }
      out.append(s.substr(i, len));
      i += len;
    } else if (static_cast<unsigned char>(c) >= 0x80) {
      auto [r, width] = DecodeRune(s.substr(i));
      if (r == kRuneError && width == 1)
        AppendRune(out, kRuneError);
      else
        out.append(s.substr(i, width));
      i += width;
    } else {
      out += c;
      ++i;
    }
  }
  return out;
}

bool NeedsReplacing(std::string_view s) {
  return !ValidUTF8(s) || s.find("\\ud") != std::string_view::npos ||
         s.find("\\uD") != std::string_view::npos;
}

// Go's case-insensitive match of a member name against a field name (ASCII):
// letters match in either case, and the field's k and s also match the Kelvin
// sign (U+212A) and the long s (U+017F), which fold to them.
bool KeyMatches(std::string_view field, std::string_view key) {
  for (char f : field) {
    if (key.empty()) return false;
    auto [r, width] = DecodeRune(key);
    key.remove_prefix(width);
    char lf = static_cast<char>(f >= 'A' && f <= 'Z' ? f - 'A' + 'a' : f);
    if (r < 0x80) {
      char lk = static_cast<char>(r >= 'A' && r <= 'Z' ? r - 'A' + 'a' : r);
      if (lk != lf) return false;
    } else if (!(r == 0x212a && lf == 'k') && !(r == 0x17f && lf == 's')) {
      return false;
    }
  }
  return key.empty();
}

// Runs parse(text) on the text as Go's decoder reads it (see Parse).
template <class F>
Result<Value> parseAsGo(std::string_view text, F&& parse) {
  // Go's decoder refuses a byte-order mark; the parser would skip it.
  if (text.starts_with("\xef\xbb\xbf"))
    return NewError("invalid JSON: invalid character at the start (a byte-order mark)");
  // The parser's exception carries the position and reason; it never leaves here.
  try {
    if (NeedsReplacing(text)) {
      std::string replaced = ReplaceInvalidText(text);
      return parse(std::string_view(replaced));
    }
    return parse(text);
  } catch (const nlohmann::json::exception& e) {
    std::string what = e.what();
    auto pos = what.find("] ");
    return Errorf("invalid JSON: %s", pos == std::string::npos ? what : what.substr(pos + 2));
  }
}

using DomParser = nlohmann::detail::json_sax_dom_parser<Value>;

// The parser's events: to the document, except for the streamed array's
// elements, each built into a document of its own and handed on.
class StreamingSax {
 public:
  StreamingSax(Value& root, const StreamedMember& member) : dom_(root), member_(member) {}

  bool null() {
    return scalar([](DomParser& p) { return p.null(); });
  }
  bool boolean(bool v) {
    return scalar([v](DomParser& p) { return p.boolean(v); });
  }
  bool number_integer(Value::number_integer_t v) {
    return scalar([v](DomParser& p) { return p.number_integer(v); });
  }
  bool number_unsigned(Value::number_unsigned_t v) {
    return scalar([v](DomParser& p) { return p.number_unsigned(v); });
  }
  bool number_float(Value::number_float_t v, const Value::string_t& s) {
    return scalar([&](DomParser& p) { return p.number_float(v, s); });
  }
  bool string(Value::string_t& v) {
    return scalar([&](DomParser& p) { return p.string(v); });
  }
  bool binary(Value::binary_t& v) {
    return scalar([&](DomParser& p) { return p.binary(v); });
  }
  bool key(Value::string_t& k) {
    if (element_) return element_->key(k);
    if (depth_ == 1) next_ = k == member_.key;
    return dom_.key(k);
  }
  bool start_object(std::size_t n) {
    if (DomParser* p = open()) return p->start_object(n);
    return dom_.start_object(n);
  }
  bool end_object() {
    if (element_) return close([](DomParser& p) { return p.end_object(); });
    depth_--;
    return dom_.end_object();
  }
  bool start_array(std::size_t n) {
    if (!inArray_ && next_ && depth_ == 1) {
      next_ = false;
      inArray_ = true;
      member_.onArray();
      return dom_.start_array(0);
    }
    if (DomParser* p = open()) return p->start_array(n);
    return dom_.start_array(n);
  }
  bool end_array() {
    if (element_) return close([](DomParser& p) { return p.end_array(); });
    if (inArray_ && elementDepth_ == 0) {
      inArray_ = false;
      return dom_.end_array();
    }
    depth_--;
    return dom_.end_array();
  }
  template <class Exception>
  bool parse_error(std::size_t position, const std::string& token, const Exception& ex) {
    return dom_.parse_error(position, token, ex);
  }

 private:
  // A container begins: within the array, the element's parser (made for a
  // new element); null when it belongs to the document.
  DomParser* open() {
    next_ = false;
    if (!inArray_) {
      depth_++;
      return nullptr;
    }
    if (!element_) {
      value_ = Value();
      element_.emplace(value_);
    }
    elementDepth_++;
    return &*element_;
  }
  template <class F>
  bool close(F&& end) {
    bool ok = end(*element_);
    if (--elementDepth_ == 0) {
      element_.reset();
      member_.onElement(std::move(value_));
    }
    return ok;
  }
  template <class F>
  bool scalar(F&& put) {
    next_ = false;
    if (element_) return put(*element_);
    if (!inArray_) return put(dom_);
    Value v;
    DomParser p(v);
    bool ok = put(p);
    member_.onElement(std::move(v));
    return ok;
  }

  DomParser dom_;
  const StreamedMember& member_;
  int depth_ = 0;      // containers of the document open
  bool next_ = false;  // the streamed member's value comes next
  bool inArray_ = false;
  Value value_;  // the element being read
  std::optional<DomParser> element_;
  int elementDepth_ = 0;
};

}  // namespace

Result<Value> Parse(std::string_view text) {
  return parseAsGo(text, [](std::string_view t) { return Value::parse(t.begin(), t.end()); });
}

Result<Value> ParseStreaming(std::string_view text, const StreamedMember& member) {
  return parseAsGo(text, [&](std::string_view t) -> Result<Value> {
    Value root;
    StreamingSax sax(root, member);
    Value::sax_parse(t.begin(), t.end(), &sax);
    return root;
  });
}

const Value* Find(const Value& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  if (it != object.end()) return &*it;
  for (auto i = object.begin(); i != object.end(); ++i) {
    if (KeyMatches(key, i.key())) return &*i;
  }
  return nullptr;
}

const char* KindName(const Value& v) {
  switch (v.type()) {
    case Value::value_t::null:
      return "null";
    case Value::value_t::object:
      return "object";
    case Value::value_t::array:
      return "array";
    case Value::value_t::string:
      return "string";
    case Value::value_t::boolean:
      return "bool";
    case Value::value_t::number_integer:
    case Value::value_t::number_unsigned:
    case Value::value_t::number_float:
      return "number";
    default:
      return "value";
  }
}

Error TypeError(const Value& v, const char* wanted) {
  return Errorf("json: cannot unmarshal %s into a value of type %s", KindName(v), wanted);
}

Error DecodeValue(const Value& v, std::string& out) {
  if (v.is_null()) return Error();
  if (!v.is_string()) return TypeError(v, "string");
  out = v.get_ref<const std::string&>();
  return Error();
}

Error DecodeValue(const Value& v, bool& out) {
  if (v.is_null()) return Error();
  if (!v.is_boolean()) return TypeError(v, "bool");
  out = v.get<bool>();
  return Error();
}

Error DecodeValue(const Value& v, double& out) {
  if (v.is_null()) return Error();
  if (!v.is_number()) return TypeError(v, "float64");
  out = v.get<double>();
  return Error();
}

Error DecodeValue(const Value& v, int64_t& out) {
  if (v.is_null()) return Error();
  if (v.is_number_integer()) {
    if (v.is_number_unsigned() &&
        v.get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
      return Errorf("json: number %d overflows int64", v.get<uint64_t>());
    out = v.get<int64_t>();
    return Error();
  }
  return TypeError(v, "int64");
}

Error DecodeValue(const Value& v, uint64_t& out) {
  if (v.is_null()) return Error();
  if (v.is_number_unsigned()) {
    out = v.get<uint64_t>();
    return Error();
  }
  if (v.is_number_integer()) return Errorf("json: number %d overflows uint64", v.get<int64_t>());
  return TypeError(v, "uint64");
}

std::string Indented(std::string_view compact) {
  auto v = nlohmann::ordered_json::parse(compact, nullptr, false);
  return v.is_discarded() ? std::string(compact) : v.dump(2);
}

}  // namespace hm::json
