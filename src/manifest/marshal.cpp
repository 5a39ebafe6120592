/*
 * Writes a Manifest out as JSON text. Marshal takes one writer through the whole document, and the
 * writer picks the EncodeJSON overload for each nested struct by its type. The order of the Field
 * calls is the order of the keys in the output. The key names must stay equal to those the
 * DecodeJSON functions read, so a renamed key has to change on both sides.
 */
#include "base/json_value_writer.h"
#include "base/json_writer.h"
#include "manifest/manifest.h"

namespace hm::manifest {

// Found by the writer through argument-dependent lookup (so not in an unnamed
// namespace, which that lookup does not search).
static void EncodeJSON(json::Writer& w, const Server& s) {
  w.BeginObject().Field("name", s.name).Field("host", s.host).Field("ip", s.ip);
  w.Field("port", s.port).EndObject();
}

static void EncodeJSON(json::Writer& w, const Game& g) {
  w.BeginObject().Field("supportedVersions", g.supportedVersions).Field("helpUrl", g.helpUrl);
  w.EndObject();
}

static void EncodeJSON(json::Writer& w, const SKSEInfo& s) {
  w.BeginObject().Field("version", s.version).FieldOmitEmpty("sha256", s.sha256);
  w.Field("dll", s.dll).Field("loader", s.loader).Field("archiveName", s.archiveName);
  w.Field("downloadPage", s.downloadPage).FieldOmitEmpty("directUrl", s.directUrl);
  // Size 0 means "not given", and reading a document without the key leaves the field at 0, so
  // nothing is lost by leaving it out.
  if (s.size > 0) w.Field("size", s.size);
  w.EndObject();
}

static void EncodeJSON(json::Writer& w, const Launcher& l) {
  w.BeginObject().Field("version", l.version).Field("url", l.url).Field("sha256", l.sha256);
  if (l.size > 0) w.Field("size", l.size);
  w.EndObject();
}

static void EncodeJSON(json::Writer& w, const FileEntry& f) {
  w.BeginObject().Field("path", f.path).Field("size", f.size).Field("sha256", f.sha256).EndObject();
}

static void EncodeJSON(json::Writer& w, const Accounts& a) {
  w.BeginObject().Field("enabled", a.enabled).Field("mode", a.mode).Field("apiBase", a.apiBase);
  w.FieldOmitEmpty("serverKey", a.serverKey).FieldOmitEmpty("masterKey", a.masterKey);
  // Tests whether a value is present, not the value itself: a stored false must be written,
  // because RegistrationOpen takes an absent key as open.
  if (a.registerOpen) w.Field("registerOpen", *a.registerOpen);
  w.FieldOmitEmpty("registerUrl", a.registerUrl).EndObject();
}

static void EncodeJSON(json::Writer& w, const BlockedMod& b) {
  w.BeginObject().Field("file", b.file).FieldOmitEmpty("sha256", b.sha256);
  w.FieldOmitEmpty("severity", b.severity).FieldOmitEmpty("reason", b.reason).EndObject();
}

static void EncodeJSON(json::Writer& w, const NewsItem& n) {
  w.BeginObject().Field("id", n.id).Field("tag", n.tag).Field("title", n.title);
  w.Field("body", n.body).Field("url", n.url).Field("at", n.at).EndObject();
}

std::string Marshal(const Manifest& m) {
  json::Writer w({.indent = true});
  w.BeginObject().Field("schema", m.schema).Field("channel", m.channel);
  w.Field("clientVersion", m.clientVersion).Field("generatedAt", m.generatedAt);
  if (!m.expires.empty()) w.Field("expires", m.expires);
  w.Field("server", m.server).Field("game", m.game).Field("skse", m.skse);
  w.Field("launcher", m.launcher).Field("baseUrl", m.baseUrl);
  w.Key("clientSettings");
  // decodeManifest refuses settings such as an array or a number, so anything but an object is
  // written as {} to keep the output readable by Parse.
  if (m.clientSettings.is_object())
    json::WriteValue(w, m.clientSettings);
  else
    w.BeginObject().EndObject();
  w.Field("files", m.files).Field("accounts", m.accounts);
  w.FieldOmitEmpty("blocked", m.blocked).Field("news", m.news).EndObject();
  std::string out = w.Take();
  out += '\n';
  return out;
}

}  // namespace hm::manifest
