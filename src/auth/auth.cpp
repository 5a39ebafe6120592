/*
 * Provides the two implementations of the account client interface and the factory that chooses
 * between them: apiClient talks to the account service, and Offline refuses its account operations
 * with ErrAccountsDisabled. Service failures pass through mapErr, which pairs the original error
 * with one of this module's sentinels where the table has a row for it. A captcha takes two steps:
 * Captcha fetches a challenge and remembers it, then Login or Register names it by id and solve
 * turns it into a solution. The remembered challenges and what was learned about character slots
 * are shared between calls under one mutex.
 */
#include "auth/auth.h"

#include <deque>
#include <map>
#include <mutex>

#include "account/client.h"
#include "account/pow.h"
#include "base/encoding.h"
#include "base/format.h"
#include "base/strings.h"
#include "base/vocab.h"
#include "manifest/manifest.h"

namespace hm::auth {
namespace {

// Upper limit for the challenge cache; storing a ninth token drops the oldest.
constexpr size_t kCachedChallenges = 8;

// Keeps the sentinel and the original error together, so callers can branch on the first without
// losing the details of the second.
Error Mapped(const Error& sentinel, Error inner) {
  return MakeError(mappedError{sentinel, std::move(inner)});
}

// Several kinds may share a sentinel: AccountLocked, for example, is reported as ErrRateLimited. A
// kind without a row passes through mapErr unchanged. NotFound has none; Characters,
// CreatePlaySession and Realms test for it themselves. The table holds addresses, so the sentinels
// are not read until mapErr runs.
const std::pair<account::Kind, const Error*> kKindSentinels[] = {
    {account::Kind::Transport, &ErrOffline},
    {account::Kind::ServerError, &ErrUnavailable},
    {account::Kind::ServiceUnavailable, &ErrUnavailable},
    {account::Kind::Unauthorized, &ErrLoginRequired},
    {account::Kind::RefreshReused, &ErrLoginRequired},
    {account::Kind::TokenUnreadable, &ErrLoginRequired},
    {account::Kind::InvalidCredentials, &ErrBadCredentials},
    {account::Kind::CaptchaRequired, &ErrCaptcha},
    {account::Kind::CaptchaFailed, &ErrCaptcha},
    {account::Kind::CaptchaGiveUp, &ErrCaptchaGaveUp},
    {account::Kind::ChallengeExpired, &ErrCaptcha},
    {account::Kind::RateLimited, &ErrRateLimited},
    {account::Kind::AccountLocked, &ErrRateLimited},
    {account::Kind::AccountBanned, &ErrBanned},
    {account::Kind::EmailTaken, &ErrEmailTaken},
    {account::Kind::DisplayNameTaken, &ErrNameTaken},
    {account::Kind::WeakPassword, &ErrWeakPassword},
    {account::Kind::CharacterLimit, &ErrCharacterLimit},
};

// The client, server key and registration flag are const and are read without a lock. The mutex
// guards cache_, order_, max_ and noCharacterAPI_, and it is not held during a service call, so a
// slow request does not block the simple getters.
class apiClient final : public Client {
 public:
  apiClient(account::Client client, std::string serverKey, bool registerOpen)
      : client_(std::move(client)), serverKey_(std::move(serverKey)), registerOpen_(registerOpen) {}

  Result<Challenge> Captcha(const Context& ctx, std::string_view purpose) override {
    // Anything other than "register", in whatever letter case, is asked for as a login challenge.
    std::string asked = EqualFold(purpose, "register") ? "register" : "login";
    auto ch = client_.Challenge(ctx, asked);
    if (!ch) return mapErr(ch.error());
    // The full challenge stays here, because solve needs it when the token comes back as the
    // captcha id.
    remember(*ch);
    // Initialised by position, so the order of Challenge's members matters. MaxIters is unsigned
    // and is capped before the cast: 2^63 becomes INT64_MAX and not a negative number.
    Challenge view{ch->Token, "pow", ch->Salt, ch->Difficulty,
                   static_cast<int64_t>(std::min<uint64_t>(ch->MaxIters, INT64_MAX))};
    if (ch->HasLayer(account::LayerVisual)) {
      view.Kind = "image";
      // A failed image request is not an error here: the challenge is still returned with kind
      // "image", but ImagePng stays empty.
      if (auto img = client_.CaptchaImage(ctx, ch->Token)) {
        // Builds a data URL the page can show directly, such as "data:image/png;base64,..." when
        // the service names no content type.
        std::string type = img->ContentType.empty() ? "image/png" : img->ContentType;
        view.ImagePng = "data:" + type + ";base64," + Base64Encode(img->Data);
      }
    }
    return view;
  }

  Result<std::vector<Character>> Characters(const Context& ctx, const Session& s,
                                            std::string_view realm) override {
    auto list = client_.Characters(ctx, s.Token, realm);
    if (list) return take(*list);
    const account::AccountError* e = account::AsAccountError(list.error());
    // Only NotFound leads to the fallback below. A null pointer means the failure was not an
    // account error, so it must be tested before Kind is read.
    if (e == nullptr || e->Kind != account::Kind::NotFound) return mapErr(list.error());
    // No character endpoints: the characters who-am-I names, one slot.
    auto who = client_.Whoami(ctx, s.Token);
    if (!who) return mapErr(who.error());
    // Locked only after the request has finished. Nothing sets noCharacterAPI_ back, so
    // ManageSupported stays false for this object's lifetime once this path has run.
    std::lock_guard lock(mu_);
    max_ = 1;
    noCharacterAPI_ = true;
    return who->Characters;
  }

  Result<std::vector<Character>> CreateCharacter(const Context& ctx, const Session& s,
                                                 std::string_view realm,
                                                 std::string_view name) override {
    auto list = client_.CreateCharacter(ctx, s.Token, realm, name);
    // The service answers with the resulting list, so the caller needs no second request, and take
    // picks up the slot limit on the way.
    if (!list) return mapErr(list.error());
    return take(*list);
  }

  Result<std::vector<Character>> DeleteCharacter(const Context& ctx, const Session& s,
                                                 int64_t profileID) override {
    auto list = client_.DeleteCharacter(ctx, s.Token, profileID);
    if (!list) return mapErr(list.error());
    return take(*list);
  }

  Result<Play> CreatePlaySession(const Context& ctx, const Session& s, std::string_view serverKey,
                                 int64_t profileID) override {
    // An empty key falls back to the one given at construction, and a zero or negative profile
    // becomes 0, which leaves the choice of character to the service.
    account::PlaySessionRequest req{serverKey.empty() ? serverKey_ : std::string(serverKey),
                                    profileID > 0 ? profileID : 0};
    auto play = client_.CreatePlaySession(ctx, s.Token, req);
    // Retries once at most, and only if a specific character was asked for; with ProfileID at 0
    // there is nothing left to relax.
    if (!play && req.ProfileID > 0) {
      const account::AccountError* e = account::AsAccountError(play.error());
      if (e != nullptr && e->Kind == account::Kind::NotFound) {
        // The character is gone: let the service pick one.
        req.ProfileID = 0;
        play = client_.CreatePlaySession(ctx, s.Token, req);
      }
    }
    if (!play) return mapErr(play.error());
    // The profile comes from the reply because, after the retry, it may differ from the one
    // requested.
    return Play{play->Session, play->ProfileID};
  }

  Result<Session> Login(const Context& ctx, const Credentials& c) override {
    // Without a captcha id this succeeds with an empty solution, so the first attempt goes out
    // without a captcha.
    auto solution = solve(ctx, c.CaptchaID, c.CaptchaAnswer, std::nullopt);
    if (!solution) return solution.error();
    auto r = client_.Login(ctx, {c.Email, c.Password, *solution});
    if (r) return fromReply(*r, c.Email);
    const account::AccountError* e = account::AsAccountError(r.error());
    // Stores the challenge that came with the refusal, so the player's answer can refer to it by
    // id in the next Login.
    if (e != nullptr && e->Captcha) remember(e->Captcha->Challenge);
    // A demand that needs no human is solved on the spot and the login sent again. The second
    // failure is returned, not retried, so a service that keeps demanding captchas cannot cause a
    // loop.
    if (e != nullptr && e->Kind == account::Kind::CaptchaRequired && e->Captcha &&
        !e->Captcha->NeedsHuman()) {
      // The empty id makes solve use the demand's challenge and not the cache.
      auto retry = solve(ctx, "", "", e->Captcha);
      if (!retry) return retry.error();
      auto again = client_.Login(ctx, {c.Email, c.Password, *retry});
      if (!again) return mapErr(again.error());
      return fromReply(*again, c.Email);
    }
    return mapErr(r.error());
  }

  Error Logout(const Context& ctx, const Session& s) override {
    return mapErr(client_.Logout(ctx, s.Token, s.Refresh));
  }

  bool ManageSupported() override {
    std::lock_guard lock(mu_);
    return !noCharacterAPI_;
  }

  int MaxCharacters() override {
    std::lock_guard lock(mu_);
    // Until the service has named a limit max_ is 0, and one slot is reported.
    return max_ > 0 ? max_ : 1;
  }

  auth::Mode Mode() override { return auth::Mode::Password; }

  Result<std::vector<Realm>> Realms(const Context& ctx) override {
    auto list = client_.Realms(ctx);
    if (!list) {
      const account::AccountError* e = account::AsAccountError(list.error());
      // A service without a realm endpoint yields an empty list, not a failure.
      if (e != nullptr && e->Kind == account::Kind::NotFound) return std::vector<Realm>{};
      return mapErr(list.error());
    }
    return std::move(*list);
  }

  Result<Session> Refresh(const Context& ctx, std::string_view refreshToken) override {
    auto t = client_.Refresh(ctx, refreshToken);
    if (!t) return mapErr(t.error());
    Session s;
    s.Token = t->AccessToken;
    s.Refresh = t->RefreshToken;
    s.ExpiresAt = t->AccessExpiry(client_.Now());
    // The token reply does not supply the identity fields, so a second request, made with the new
    // access token, fills them in. Both must succeed for a session to be returned.
    auto who = client_.Whoami(ctx, s.Token);
    if (!who) return mapErr(who.error());
    s.AccountID = who->PrimaryProfileID();
    s.DisplayName = who->Account.DisplayName;
    s.Email = who->Email;
    // The who-am-I request can succeed for a banned account. The session built so far is then
    // dropped and the ban's reason goes into the inner error.
    if (who->Ban)
      return Mapped(ErrLoginRequired, Errorf("this account is banned: %s", who->Ban->Reason));
    return s;
  }

  Result<Session> Register(const Context& ctx, const Credentials& c,
                           std::string_view displayName) override {
    // Unlike Login, a captcha demand in the reply is not solved automatically here; it goes back
    // to the caller as an error.
    auto solution = solve(ctx, c.CaptchaID, c.CaptchaAnswer, std::nullopt);
    if (!solution) return solution.error();
    account::RegisterRequest req;
    req.Email = c.Email;
    req.Password = c.Password;
    req.DisplayName = displayName;
    req.Captcha = *solution;
    auto r = client_.Register(ctx, req);
    if (!r) return mapErr(r.error());
    return fromReply(*r, c.Email);
  }

  bool RegistrationOpen() override { return registerOpen_; }

 private:
  // order_ lists each cached token once, oldest first. A known token keeps its place and only has
  // its challenge replaced; queuing it twice would let the eviction of the first entry erase a
  // challenge still in use. With eight stored, a new token makes nine, the front one is dropped
  // and eight remain.
  void remember(const account::Challenge& ch) {
    std::lock_guard lock(mu_);
    if (!cache_.contains(ch.Token)) {
      order_.push_back(ch.Token);
      while (order_.size() > kCachedChallenges) {
        cache_.erase(order_.front());
        order_.pop_front();
      }
    }
    cache_[ch.Token] = ch;
  }

  // Returns a copy, so the caller can work on it after the lock is released. The entry stays
  // cached and can be recalled again until it is evicted.
  std::optional<account::Challenge> recall(const std::string& token) {
    std::lock_guard lock(mu_);
    auto it = cache_.find(token);
    if (it == cache_.end()) return std::nullopt;
    return it->second;
  }

  // The captcha solution for a sign-in or registration; none without a
  // challenge id or demand.
  Result<std::optional<account::Solution>> solve(const Context& ctx, const std::string& id,
                                                 const std::string& answer,
                                                 const std::optional<account::Demand>& demand) {
    account::Challenge ch;
    // An id takes precedence over a demand. A token that was evicted or never stored is reported
    // as an expired captcha.
    if (!id.empty()) {
      auto cached = recall(id);
      if (!cached)
        return Mapped(ErrCaptcha, NewError("that captcha has expired — ask for a new one"));
      ch = *cached;
    } else if (demand) {
      ch = demand->Challenge;
    } else {
      return std::optional<account::Solution>();
    }
    account::Solution s;
    // A blank answer is turned away before the proof of work, so no computation is spent on an
    // attempt that cannot be sent. Trimming is only for this test; the answer itself is passed on
    // as typed.
    if (ch.NeedsHuman() || account::NeedsHuman(demand)) {
      if (TrimSpace(answer).empty())
        return Mapped(ErrCaptcha, NewError("type the characters from the image"));
      s.Visual = account::VisualSolution{ch.Token, answer};
    }
    // Runs for visual challenges too, so their solution carries both parts.
    auto pow = account::SolvePoW(ctx, std::nullopt, ch);
    if (!pow) return mapErr(pow.error());
    s.PoW = *pow;
    return std::optional<account::Solution>(s);
  }

  std::vector<Character> take(const account::CharacterList& list) {
    std::lock_guard lock(mu_);
    // A list without a positive limit leaves the last known one in place.
    if (list.MaxSlots > 0) max_ = list.MaxSlots;
    return list.Characters;
  }

  // Email comes from the credentials the caller used, not from the reply. The expiry is worked out
  // against the client's own clock.
  Session fromReply(const account::AuthResult& r, const std::string& email) {
    Session s;
    s.Token = r.AccessToken;
    s.Refresh = r.RefreshToken;
    s.AccountID = r.Account.ProfileID;
    s.Email = email;
    s.DisplayName = r.Account.DisplayName;
    s.ExpiresAt = r.AccessExpiry(client_.Now());
    return s;
  }

  const account::Client client_;
  const std::string serverKey_;
  const bool registerOpen_;
  std::mutex mu_;
  std::map<std::string, account::Challenge> cache_;
  std::deque<std::string> order_;
  int max_ = 0;
  bool noCharacterAPI_ = false;
};

}  // namespace

void EncodeJSON(json::Writer& w, const Session& s) {
  // Token and Refresh are left out, so this JSON cannot be used to restore a session; keep them
  // out when adding keys.
  w.BeginObject()
      .Field("accountId", s.AccountID)
      .Field("email", s.Email)
      .Field("displayName", s.DisplayName)
      .Field("expiresAt", account::formatTime(s.ExpiresAt))
      .EndObject();
}

void EncodeJSON(json::Writer& w, const Challenge& c) {
  // Only id and kind are certain to be present; a "pow" challenge, for instance, has no image.
  w.BeginObject()
      .Field("id", c.ID)
      .Field("kind", c.Kind)
      .FieldOmitEmpty("salt", c.Salt)
      .FieldOmitEmpty("target", c.Target)
      .FieldOmitEmpty("maxNumber", c.MaxNumber)
      .FieldOmitEmpty("imagePng", c.ImagePng)
      .FieldOmitEmpty("audioWav", c.AudioWav)
      .EndObject();
}

Result<Challenge> Offline::Captcha(const Context&, std::string_view) {
  return ErrAccountsDisabled;
}
Result<std::vector<Character>> Offline::Characters(const Context&, const Session&,
                                                   std::string_view) {
  return ErrAccountsDisabled;
}
Result<std::vector<Character>> Offline::CreateCharacter(const Context&, const Session&,
                                                        std::string_view, std::string_view) {
  return ErrAccountsDisabled;
}
Result<Play> Offline::CreatePlaySession(const Context&, const Session&, std::string_view, int64_t) {
  return ErrAccountsDisabled;
}
Result<std::vector<Character>> Offline::DeleteCharacter(const Context&, const Session&, int64_t) {
  return ErrAccountsDisabled;
}
Result<Session> Offline::Login(const Context&, const Credentials&) {
  return ErrAccountsDisabled;
}
Result<Session> Offline::Refresh(const Context&, std::string_view) {
  return ErrAccountsDisabled;
}
Result<Session> Offline::Register(const Context&, const Credentials&, std::string_view) {
  return ErrAccountsDisabled;
}

// Never returns null: a missing manifest, disabled accounts, no key or an address the client
// rejects all end in Offline, so callers need no separate check.
std::shared_ptr<Client> New(const manifest::Manifest* m) {
  if (m == nullptr || !m->AccountsEnabled()) return std::make_shared<Offline>();
  // The server key wins, and the master key is used only when it is empty.
  std::string key = m->accounts.serverKey.empty() ? m->accounts.masterKey : m->accounts.serverKey;
  if (key.empty()) return std::make_shared<Offline>();
  auto client = account::Client::New(m->accounts.apiBase);
  if (!client) return std::make_shared<Offline>();
  // A manifest that says nothing about registration counts as open.
  return std::make_shared<apiClient>(std::move(*client), key,
                                     m->accounts.registerOpen.value_or(true));
}

std::string_view WireName(auth::Mode mode) {
  static constexpr vocab::Name<auth::Mode> kModes[] = {{Mode::None, "none"},
                                                       {Mode::Password, "password"}};
  static_assert(vocab::InEnumOrder(kModes, Mode::Password));
  return vocab::WireOf(kModes, mode);
}

// Gives "" for an error that carries no account error, so an empty result does not mean success.
std::string Message(const Error& err) {
  const account::AccountError* e = account::AsAccountError(err);
  return e ? std::string(TrimSpace(e->Message)) : "";
}

// Empty both when the error is not an account error and when it has no ban attached.
std::string BanReason(const Error& err) {
  const account::AccountError* e = account::AsAccountError(err);
  return e && e->Ban ? std::string(TrimSpace(e->Ban->Reason)) : "";
}

// No error stays no error, which lets Logout pass its outcome straight through. An error that is
// not an account error, or whose kind has no row, is returned as it came; EmailTaken, by contrast,
// comes back as ErrEmailTaken wrapped around the original.
Error mapErr(const Error& err) {
  if (!err) return {};
  const account::AccountError* e = account::AsAccountError(err);
  if (e == nullptr) return err;
  for (const auto& [kind, sentinel] : kKindSentinels) {
    if (e->Kind == kind) return Mapped(*sentinel, err);
  }
  return err;
}

}  // namespace hm::auth
