// Captcha records of the account service and their operations.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/timeutil.h"

namespace hm::account {

// Layer names are compared exactly, case included, with the entries of Demand::Required and
// Challenge::Layers.
inline constexpr std::string_view LayerPoW = "pow";
inline constexpr std::string_view LayerVisual = "visual";

struct Challenge {
  std::string Token;
  std::string Alg;
  std::string Salt;  // hexadecimal
  int Difficulty = 0;
  uint64_t MaxIters = 0;
  int64_t ExpiresAt = 0;  // Unix seconds; 0 or less: no expiry
  std::vector<std::string> Layers;
  std::string AnswerMode;
  std::string Purpose;

  // Returns the default SystemTime when there is no expiry, so call Expired rather than comparing
  // this result directly.
  SystemTime Expiry() const;
  bool Expired(SystemTime now) const;
  bool HasLayer(std::string_view name) const;
  bool NeedsHuman() const { return HasLayer(LayerVisual); }
};

struct Demand {
  std::vector<std::string> Required;
  std::string WidgetURL;
  // The type is qualified because the member takes the same name inside this struct.
  account::Challenge Challenge;

  bool Needs(std::string_view name) const;
  // Looks at Required as well as the challenge's layers, so it can be true where
  // Challenge.NeedsHuman() is false.
  bool NeedsHuman() const { return Needs(LayerVisual); }
};

// The demand forms taking "or none".
bool Needs(const std::optional<Demand>& d, std::string_view name);
bool NeedsHuman(const std::optional<Demand>& d);

struct PoWSolution {
  std::string Token;
  uint64_t N = 0;
};

struct VisualSolution {
  std::string Token;
  // Blank text here leaves a needed visual layer unsolved for Solution::Complete.
  std::string Answer;
};

struct Solution {
  std::optional<PoWSolution> PoW;
  std::optional<VisualSolution> Visual;

  bool Complete(const std::optional<Demand>& demand) const;
};
// Complete for an absent solution.
bool Complete(const std::optional<Solution>& s, const std::optional<Demand>& demand);

struct Image {
  std::string ContentType;
  // Holds the reply body's raw bytes, which may include zero bytes, so take the length from
  // size().
  std::string Data;
};

struct TextChallenge {
  std::string Question;
};

struct WidgetMessage {
  std::string Type;
  // Client::VerifyWidgetMessage compares this with the nonce its caller expects and refuses the
  // message if they differ.
  std::string Echo;
  Solution Payload;
};

void EncodeJSON(json::Writer& w, const Challenge& c);
void EncodeJSON(json::Writer& w, const Demand& d);
void EncodeJSON(json::Writer& w, const PoWSolution& s);
void EncodeJSON(json::Writer& w, const VisualSolution& s);
void EncodeJSON(json::Writer& w, const Solution& s);
void EncodeJSON(json::Writer& w, const TextChallenge& t);
hm::Error DecodeJSON(const json::Value& v, Challenge& c);
hm::Error DecodeJSON(const json::Value& v, Demand& d);
hm::Error DecodeJSON(const json::Value& v, PoWSolution& s);
hm::Error DecodeJSON(const json::Value& v, VisualSolution& s);
hm::Error DecodeJSON(const json::Value& v, Solution& s);
hm::Error DecodeJSON(const json::Value& v, TextChallenge& t);
hm::Error DecodeJSON(const json::Value& v, WidgetMessage& m);

}  // namespace hm::account
