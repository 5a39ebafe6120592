// The publisher's reader of a release description: any bytes an operator (or
// whoever handed them the file) wrote. A release it accepts must make a
// manifest the launcher reads, with nothing hostile left in it.
#include <string>

#include "base/url.h"
#include "fuzz.h"
#include "manifest/manifest.h"
#include "publish/publish.h"

namespace {

using hm::fuzz::Require;

bool PlainURL(const std::string& url) {
  if (url.empty()) return true;
  auto u = hm::ParseURL(url);
  return u && (u->scheme == "http" || u->scheme == "https");
}

bool NoControl(const std::string& s) {
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7f) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto r = hm::publish::ReadRelease(hm::fuzz::Bytes(data, size));
  if (!r) return 0;
  auto doc = hm::publish::Document(*r, {}, "2026-01-01T00:00:00Z");
  Require(doc && hm::manifest::Parse(*doc));
  Require(PlainURL(r->baseUrl) && PlainURL(r->game.helpUrl) && PlainURL(r->launcher.url));
  Require(NoControl(r->baseUrl) && NoControl(r->clientVersion));
  for (const auto& n : r->news) Require(PlainURL(n.url) && NoControl(n.url));
  for (const auto& [version, s] : r->skse) {
    Require(s.archiveName.find_first_of("/\\:") == std::string::npos);
    Require(s.archiveName != ".." && NoControl(s.archiveName));
    Require(PlainURL(s.downloadPage) && PlainURL(s.directUrl));
  }
  hm::publish::Warnings(*r);
  return 0;
}
