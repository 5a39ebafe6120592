/*
 * Decides whether a captcha demand is met and moves the captcha records in and out of JSON. A
 * layer counts as needed when either the demand or its challenge names it, and a solution is
 * checked against that by presence alone, not by correctness. Where a record has both an encoder
 * and a decoder, the two use the same member names, so a renamed key has to change on both sides.
 */
#include "account/captcha.h"

#include <algorithm>

#include "base/strings.h"

namespace hm::account {
namespace {

bool Contains(const std::vector<std::string>& list, std::string_view name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

// Reads an optional member: present (and not null) means a value.
template <class T>
void ReadOptional(const json::Value& v, std::string_view key, std::optional<T>& out,
                  hm::Error& err) {
  // Keeps the first error: a bad "pow" stops "visual" from being read, so the caller can chain
  // calls and test once at the end.
  if (err) return;
  const json::Value* m = json::Find(v, key);
  if (m == nullptr || m->is_null()) return;
  // Decodes into a local, so a member that fails to decode leaves out as it was.
  T value{};
  if (hm::Error e = json::DecodeValue(*m, value)) {
    err = Errorf("json: field %q: %w", key, e);
    return;
  }
  out = std::move(value);
}

}  // namespace

SystemTime Challenge::Expiry() const {
  if (ExpiresAt <= 0) return SystemTime{};
  return SystemTime(std::chrono::seconds(ExpiresAt));
}

bool Challenge::Expired(SystemTime now) const {
  // The first test is needed because Expiry gives the clock's epoch when there is no expiry, and
  // the present would lie past it. The expiry instant itself is still valid: with ExpiresAt 100, a
  // now of 100 s is not expired and 100.5 s is.
  return ExpiresAt > 0 && now > Expiry();
}

bool Challenge::HasLayer(std::string_view name) const {
  return Contains(Layers, name);
}

// Takes the union of both lists: with Required {"pow"} and Layers {"visual"}, both layers are
// needed.
bool Demand::Needs(std::string_view name) const {
  return Contains(Required, name) || Challenge.HasLayer(name);
}

bool Needs(const std::optional<Demand>& d, std::string_view name) {
  return d && d->Needs(name);
}

bool NeedsHuman(const std::optional<Demand>& d) {
  return d && d->NeedsHuman();
}

bool Solution::Complete(const std::optional<Demand>& demand) const {
  if (Needs(demand, LayerPoW) && !PoW) return false;
  // An answer of only white space counts as missing.
  if (Needs(demand, LayerVisual) && (!Visual || TrimSpace(Visual->Answer).empty())) return false;
  return true;
}

bool Complete(const std::optional<Solution>& s, const std::optional<Demand>& demand) {
  if (!s) return !demand || demand->Required.empty();
  return s->Complete(demand);
}

void EncodeJSON(json::Writer& w, const Challenge& c) {
  w.BeginObject()
      .Field("token", c.Token)
      .Field("alg", c.Alg)
      .Field("salt", c.Salt)
      .Field("difficulty", c.Difficulty)
      .Field("maxIters", c.MaxIters)
      .Field("expiresAt", c.ExpiresAt)
      .Field("layers", c.Layers)
      .FieldOmitEmpty("answerMode", c.AnswerMode)
      .FieldOmitEmpty("purpose", c.Purpose)
      .EndObject();
}

void EncodeJSON(json::Writer& w, const Demand& d) {
  w.BeginObject()
      .Field("required", d.Required)
      .Field("widgetUrl", d.WidgetURL)
      .Field("challenge", d.Challenge)
      .EndObject();
}

void EncodeJSON(json::Writer& w, const PoWSolution& s) {
  w.BeginObject().Field("token", s.Token).Field("n", s.N).EndObject();
}

void EncodeJSON(json::Writer& w, const VisualSolution& s) {
  w.BeginObject().Field("token", s.Token).Field("answer", s.Answer).EndObject();
}

void EncodeJSON(json::Writer& w, const Solution& s) {
  w.BeginObject();
  // An absent part leaves its key out, and DecodeJSON reads a missing key back as absent, so both
  // states survive a round trip.
  if (s.PoW) w.Field("pow", *s.PoW);
  if (s.Visual) w.Field("visual", *s.Visual);
  w.EndObject();
}

void EncodeJSON(json::Writer& w, const TextChallenge& t) {
  w.BeginObject().Field("question", t.Question).EndObject();
}

hm::Error DecodeJSON(const json::Value& v, Challenge& c) {
  return json::ObjectReader(v)("token", c.Token)("alg", c.Alg)("salt", c.Salt)(
             "difficulty", c.Difficulty)("maxIters", c.MaxIters)("expiresAt", c.ExpiresAt)(
             "layers", c.Layers)("answerMode", c.AnswerMode)("purpose", c.Purpose)
      .err();
}

hm::Error DecodeJSON(const json::Value& v, Demand& d) {
  return json::ObjectReader(v)("required", d.Required)("widgetUrl", d.WidgetURL)("challenge",
                                                                                 d.Challenge)
      .err();
}

hm::Error DecodeJSON(const json::Value& v, PoWSolution& s) {
  return json::ObjectReader(v)("token", s.Token)("n", s.N).err();
}

hm::Error DecodeJSON(const json::Value& v, VisualSolution& s) {
  return json::ObjectReader(v)("token", s.Token)("answer", s.Answer).err();
}

hm::Error DecodeJSON(const json::Value& v, Solution& s) {
  // Missing members are no error below, so a value of the wrong type has to be refused here.
  if (!v.is_object()) return json::TypeError(v, "object");
  hm::Error err;
  ReadOptional(v, "pow", s.PoW, err);
  // PoW may already be set when this fails, so s is usable only if the returned error is empty.
  ReadOptional(v, "visual", s.Visual, err);
  return err;
}

hm::Error DecodeJSON(const json::Value& v, TextChallenge& t) {
  return json::ObjectReader(v)("question", t.Question).err();
}

hm::Error DecodeJSON(const json::Value& v, WidgetMessage& m) {
  return json::ObjectReader(v)("type", m.Type)("echo", m.Echo)("payload", m.Payload).err();
}

}  // namespace hm::account
