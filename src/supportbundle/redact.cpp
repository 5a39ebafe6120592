/*
 * Collects the strings that identify the user and replaces them in text. UserNames and
 * AccountSecrets gather them, the Redactor constructor drops blank ones and orders the secrets,
 * and the call operator cuts secrets first and names second. Secrets are matched as plain
 * substrings, names as whole words, because a login name may also be an ordinary word.
 */
#include <algorithm>

#include "base/files.h"
#include "base/json_writer.h"
#include "base/strings.h"
#include "config/config.h"
#include "config/token_store.h"
#include "platform/env.h"
#include "supportbundle/supportbundle.h"

namespace hm::supportbundle {
namespace {

// Bytes from 0x80 up belong to UTF-8 letters and so do not end a word. With '-' counted too, the
// name "max" is not found in "max-height".
bool isNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-' || c == '.' || static_cast<unsigned char>(c) >= 0x80;
}

bool isSeparator(char c) {
  return c == '/' || c == '\\';
}

void replaceAll(std::string& text, std::string_view what, std::string_view with) {
  // An empty string is found at every position, so the loop would never end.
  if (what.empty()) return;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at)) {
    text.replace(at, what.size(), with);
    // Going on behind the inserted text keeps a secret such as "red" from matching inside
    // "<redacted>" again and again.
    at += with.size();
  }
}

// s as it stands inside a JSON string.
std::string jsonEscaped(std::string_view s) {
  json::Writer w;
  w.String(s);
  std::string quoted = w.str();
  return quoted.substr(1, quoted.size() - 2);
}

// Replaces name where it is a whole word: after a separator in any letter
// case, elsewhere only in its own.
std::string cutName(std::string_view text, std::string_view name) {
  // Positions found in lowerText are used on text, so ToLower has to keep the byte length.
  std::string lowerText = ToLower(text), lowerName = ToLower(name);
  std::string out;
  size_t from = 0;
  for (size_t at = lowerText.find(lowerName); at != std::string::npos;
       at = lowerText.find(lowerName, at + 1)) {
    size_t end = at + name.size();
    bool startsWord = at == 0 || !isNameChar(text[at - 1]);
    bool endsWord = end == text.size() || !isNameChar(text[end]);
    bool afterSeparator = at > 0 && isSeparator(text[at - 1]);
    if (at < from || !startsWord || !endsWord) continue;
    // For the name "Will", "/home/will" is cut but "it will start" stays.
    if (!afterSeparator && text.substr(at, name.size()) != name) continue;
    out.append(text.substr(from, at - from)).append(kUserPlaceholder);
    from = end;
  }
  out.append(text.substr(from));
  return out;
}

}  // namespace

Redactor::Redactor(std::vector<std::string> userNames, std::vector<std::string> secrets) {
  for (auto& n : userNames)
    if (!TrimSpace(n).empty()) names_.push_back(std::move(n));
  for (auto& s : secrets) {
    if (s.empty()) continue;
    std::string escaped = jsonEscaped(s);
    // A secret a"b stands in JSON as a\"b, so both forms are searched for.
    if (escaped != s) secrets_.push_back(escaped);
    secrets_.push_back(std::move(s));
  }
  // The longest first, so that a secret holding another is cut whole.
  std::ranges::sort(secrets_, std::greater{}, &std::string::size);
}

std::string Redactor::operator()(std::string_view text) const {
  std::string out(text);
  // Secrets go first: cutting a name out of an e-mail address would leave a remainder that no
  // longer matches the secret.
  for (const auto& s : secrets_) replaceAll(out, s, kSecretPlaceholder);
  for (const auto& n : names_) out = cutName(out, n);
  return out;
}

std::vector<std::string> UserNames() {
  std::vector<std::string> names;
  for (const char* var : {"USERNAME", "USER", "LOGNAME"}) {
    std::string v = platform::Getenv(var);
    if (!v.empty()) names.push_back(v);
  }
  // The home folder can keep an older or shortened name that differs from the login name.
  if (auto home = platform::UserHomeDir()) {
    std::string last = PathToUtf8(PathFromUtf8(*home).filename());
    if (!last.empty()) names.push_back(last);
  }
  std::ranges::sort(names);
  // unique drops only neighbouring duplicates, hence the sort before it.
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

std::vector<std::string> AccountSecrets(const config::Data& d, config::TokenStore* tokens) {
  // Either may be empty when nobody is signed in; Redactor skips empty secrets.
  std::vector<std::string> out{d.Account.Email, d.Account.DisplayName};
  if (tokens != nullptr) {
    if (auto t = tokens->Load()) out.push_back(t->Refresh);
  }
  return out;
}

}  // namespace hm::supportbundle
