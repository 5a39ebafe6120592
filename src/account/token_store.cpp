#include "account/token_store.h"

#include <cstring>

#include "account/error.h"
#include "account/internal.h"
#include "base/encoding.h"
#include "base/files.h"
#include "base/format.h"
#include "base/json.h"
#include "base/strings.h"
#include "platform/dpapi.h"
#include "platform/sha256.h"

namespace hm::account {
namespace {

constexpr std::string_view kDescription = "Hollowmarch launcher sign-in";

struct Envelope {
  int64_t v = 0;
  std::string enc;
  std::string data;
};

// The keys here must match those Save writes.
hm::Error DecodeJSON(const json::Value& v, Envelope& e) {
  return json::ObjectReader(v)("v", e.v)("enc", e.enc)("data", e.data).err();
}

// The times travel as text, so they are read into strings first and Load converts them with
// parseTime.
struct StoredJSON {
  Stored s;
  std::string savedAt, refreshExpiresAt;
};

hm::Error DecodeJSON(const json::Value& v, StoredJSON& r) {
  return json::ObjectReader(v)("refreshToken", r.s.RefreshToken)("email", r.s.Email)(
             "displayName", r.s.DisplayName)("publicId", r.s.PublicID)("profileId", r.s.ProfileID)(
             "savedAt", r.savedAt)("refreshExpiresAt", r.refreshExpiresAt)
      .err();
}

// The token and both times are written in every record, while the profile fields are left out when
// empty.
std::string EncodeStored(const Stored& s) {
  json::Writer w;
  w.BeginObject()
      .Field("refreshToken", s.RefreshToken)
      .FieldOmitEmpty("email", s.Email)
      .FieldOmitEmpty("displayName", s.DisplayName)
      .FieldOmitEmpty("publicId", s.PublicID)
      .FieldOmitEmpty("profileId", s.ProfileID)
      .Field("savedAt", formatTime(s.SavedAt))
      .Field("refreshExpiresAt", formatTime(s.RefreshExpiresAt))
      .EndObject();
  return w.Take();
}

// Gives every failure of Load the same kind, so a caller can tell an unreadable record from an
// absent one.
hm::Error Unreadable(std::string op, std::string message, hm::Error cause = {}) {
  return Fail(op, Kind::TokenUnreadable, std::move(message), std::move(cause));
}

// A saved sign-in is a few hundred bytes.
constexpr size_t kMaxFileBytes = 1 << 20;

}  // namespace

void TokenStore::sweepTemps() const {
  SweepTempFiles(PathFromUtf8(path_));
}

Result<std::optional<Stored>> TokenStore::Load() const {
  const std::string op = "TokenStore.Load";
  sweepTemps();
  auto raw = ReadFile(PathFromUtf8(path_), kMaxFileBytes);
  if (!raw) {
    if (Is(raw.error(), ErrNotExist)) return std::optional<Stored>();
    return Unreadable(op, "could not read " + path_, raw.error());
  }
  Envelope env;
  if (hm::Error err = json::Unmarshal(*raw, env))
    return Unreadable(op, "the saved sign-in is corrupt", err);
  if (env.v != 1) return Unreadable(op, "the saved sign-in is in an unknown format");
  auto data = Base64Decode(env.data);
  if (!data) return Unreadable(op, "the saved sign-in is corrupt", data.error());
  std::string plain;
  if (env.enc == "dpapi") {
    auto dec = platform::UnprotectData(*data);
    if (!dec)
      return Unreadable(op, "the saved sign-in could not be decrypted; please sign in again",
                        dec.error());
    plain = std::move(*dec);
  } else if (env.enc == "plain") {
    plain = std::move(*data);
  } else {
    return Unreadable(op, "the saved sign-in uses an unknown encryption (" + env.enc + ")");
  }
  StoredJSON r;
  if (hm::Error err = json::Unmarshal(plain, r))
    return Unreadable(op, "the saved sign-in is corrupt", err);
  if (r.s.RefreshToken.empty()) return std::optional<Stored>();
  r.s.SavedAt = parseTime(r.savedAt);
  r.s.RefreshExpiresAt = parseTime(r.refreshExpiresAt);
  return std::optional<Stored>(std::move(r.s));
}

hm::Error TokenStore::Save(Stored& record) const {
  const std::string op = "TokenStore.Save";
  if (record.RefreshToken.empty()) return Fail(op, Kind::BadRequest, "nothing to save");
  // This changes the caller's record, and it stays changed even if a later step fails.
  if (record.SavedAt == SystemTime{}) record.SavedAt = std::chrono::system_clock::now();
  auto blob = platform::ProtectData(EncodeStored(record), kDescription);
  if (!blob)
    return Fail(op, Kind::Protocol, "Windows refused to encrypt the saved sign-in", blob.error());
  json::Writer w(json::WriteOptions{.indent = true});
  w.BeginObject()
      .Field("v", 1)
      .Field("enc", "dpapi")
      .Field("data", Base64Encode(*blob))
      .EndObject();
  std::string envelope = w.Take();

  fs::path target = PathFromUtf8(path_);
  fs::path dir = target.parent_path();
  // A bare file name such as "account.json" has no parent, so there is no directory to create.
  if (!dir.empty()) {
    if (hm::Error err = MkdirAll(dir, 0700))
      return Fail(op, Kind::Protocol, "could not create " + PathToUtf8(dir), err);
  }
  // Private from its first byte on, and never written through a planted link.
  auto tmp = TempFile::Create(target, {.mode = 0600, .sync = true});
  if (!tmp) return Fail(op, Kind::Protocol, "could not write beside " + path_, tmp.error());
  if (hm::Error err = tmp->Write(envelope))
    return Fail(op, Kind::Protocol, "could not write " + PathToUtf8(tmp->path()), err);
  // Keep comes last, after the whole envelope is written, so a failed write returns before the
  // file is kept.
  if (hm::Error err = tmp->Keep())
    return Fail(op, Kind::Protocol, "could not save the sign-in", err);
  return {};
}

hm::Error TokenStore::Clear() const {
  // A leftover temporary file can hold an envelope with a token too, so signing out removes those
  // as well.
  sweepTemps();
  hm::Error err = Remove(PathFromUtf8(path_));
  // A file that is already gone counts as success, so clearing twice is fine.
  if (err && !Is(err, ErrNotExist))
    return Fail("TokenStore.Clear", Kind::Protocol, "could not remove " + path_, err);
  return {};
}

}  // namespace hm::account
