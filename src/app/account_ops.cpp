// App's account operations: signing in and out, the captcha, the realms and
// the characters, and the saved sign-in. Service calls run without App's lock,
// each under its own time-out; every failure reaches the page as a Fault.
#include <chrono>

#include "app/app.h"
#include "app/faults.h"
#include "app/internal.h"
#include "base/strings.h"
#include "base/url.h"
#include "config/config.h"
#include "config/token_store.h"
#include "gamecfg/gamecfg.h"

namespace hm::app {
namespace {

using namespace std::chrono_literals;

// What an account operation works with, copied out under App's lock.
struct Hand {
  // The shared pointers keep the client and the configuration alive after the lock is released,
  // even if App replaces its own meanwhile.
  std::shared_ptr<auth::Client> acct;
  auth::Session session;
  std::shared_ptr<config::Config> cfg;
  bool on = false;
  bool signedIn = false;
};

// Reads everything in one locked step, so the flags agree with the session copied beside them.
Hand handOf(const Guarded& g) {
  return {g.acct, g.session, g.cfg, g.accountsOn(), g.signedIn()};
}

std::string realmKeyOf(const config::Config& cfg) {
  return cfg.Read([](const config::Data& d) { return d.Realm; });
}

// The configuration's character when it is on the list, else the character
// in the lowest slot (the first one wins a tie); 0 for an empty list.
int64_t selectedFrom(const config::Config* cfg, const std::vector<auth::Character>& list) {
  if (list.empty()) return 0;
  // A null configuration means no preference, which DeleteCharacter uses.
  int64_t want = cfg ? cfg->Read([](const config::Data& d) { return d.ProfileID; }) : 0;
  const auth::Character* lowest = &list.front();
  for (const auto& c : list) {
    // A match wins at once, whatever its slot. With 5 in slot 2 and 9 in slot 1, a stored 5 is
    // kept, while a stored 7 is not listed and gives 9.
    if (c.ProfileID == want) return want;
    if (c.Slot < lowest->Slot) lowest = &c;
  }
  return lowest->ProfileID;
}

// Realm is not filled in here; Characters adds it afterwards.
CharactersResult resultFor(const std::vector<auth::Character>& list, const config::Config& cfg,
                           auth::Client& client) {
  CharactersResult r;
  r.Characters = list;
  r.Manage = client.ManageSupported();
  r.SelectedID = selectedFrom(&cfg, list);
  r.MaxSlots = client.MaxCharacters();
  return r;
}

// A changed realm forgets the character, which belongs to one realm. Saved
// with the configuration's next save.
void rememberRealm(config::Config* cfg, const std::string& key) {
  if (key.empty() || cfg == nullptr) return;
  cfg->Update([&](config::Data& d) {
    if (d.Realm != key) d.ProfileID = 0;
    d.Realm = key;
  });
}

}  // namespace

bool Guarded::accountsOn() const {
  return acct && acct->Mode() == auth::Mode::Password;
}

bool Guarded::signedIn() const {
  return accountsOn() && session.Valid();
}

// Sign-in and registration: with accounts off nothing is asked; a new session
// is adopted, saved and announced.
template <class F>
AccountResult App::signIn(Duration limit, F ask) {
  Hand h = Read(handOf);
  AccountResult r;
  if (!h.on) {
    r.Fault = faultOf(auth::ErrAccountsDisabled);
    r.Account = accountState();
    return r;
  }
  auto [ctx, cancel] = WithTimeout(Background(), limit);
  Result<auth::Session> session = ask(*h.acct, ctx);
  cancel();
  if (session)
    adoptSession(*session);
  else
    r.Fault = networkFault(session.error());
  r.Account = accountState();
  if (session) emitState();
  return r;
}

AccountResult App::Login(std::string email, std::string password) {
  return LoginWithCaptcha(std::move(email), std::move(password), "", "");
}

AccountResult App::LoginWithCaptcha(std::string email, std::string password, std::string captchaID,
                                    std::string captchaAnswer) {
  return signIn(60s, [&](auth::Client& c, const Context& ctx) {
    return c.Login(ctx, {email, password, captchaID, captchaAnswer});
  });
}

AccountResult App::Register(std::string email, std::string password, std::string displayName,
                            std::string captchaID, std::string captchaAnswer) {
  return signIn(120s, [&](auth::Client& c, const Context& ctx) {
    return c.Register(ctx, {email, password, captchaID, captchaAnswer}, displayName);
  });
}

// Every step ignores its own failure: the local sign-out always completes.
AccountResult App::Logout() {
  struct Taken {
    std::shared_ptr<auth::Client> acct;
    auth::Session session;
    std::shared_ptr<config::TokenStore> tokens;
    std::string gameDir;
    std::shared_ptr<config::Config> cfg;
  };
  Taken t = Update([](Guarded& g) {
    Taken t{g.acct, std::move(g.session), g.tokens, g.game.Dir, g.cfg};
    g.session = {};
    g.sessionUnsaved = false;
    return t;
  });
  t.cfg->Update([](config::Data& d) {
    d.Account.AccountID = 0;
    d.Account.DisplayName.clear();
  });
  if (t.acct && !t.session.Token.empty()) {
    auto [ctx, cancel] = WithTimeout(Background(), 15s);
    t.acct->Logout(ctx, t.session).ignore();
    cancel();
  }
  if (t.tokens) t.tokens->Clear().ignore();
  if (!t.gameDir.empty()) gamecfg::ClearAuthData(t.gameDir).ignore();
  t.cfg->SaveOrLog();
  AccountResult r;
  r.Account = accountState();
  emitState();
  return r;
}

CaptchaResult App::Captcha(std::string purpose) {
  Hand h = Read(handOf);
  CaptchaResult r;
  if (!h.on) {
    r.Fault = faultOf(auth::ErrAccountsDisabled);
    return r;
  }
  auto [ctx, cancel] = WithTimeout(Background(), 30s);
  auto challenge = h.acct->Captcha(ctx, purpose);
  cancel();
  if (!challenge)
    r.Fault = networkFault(challenge.error());
  else
    r.Challenge = std::move(*challenge);
  return r;
}

RealmsResult App::Realms() {
  auto [acct, man, cfg, on] = Read([](const Guarded& g) {
    return std::tuple{g.acct, g.man, g.cfg, g.accountsOn()};
  });
  RealmsResult r;
  r.Selected = realmKeyOf(*cfg);
  if (!on) return r;
  auto [ctx, cancel] = WithTimeout(Background(), 15s);
  auto list = acct->Realms(ctx);
  cancel();
  if (!list)
    r.Fault = networkFault(list.error());
  else
    r.Realms = std::move(*list);
  if (list) Update([&](Guarded& g) { g.realms = r.Realms; });
  if (r.Realms.empty() && man) {
    const auto& a = man->accounts;
    manifest::Manifest::Address addr = man->ServerAddress(Background());
    r.Realms.push_back({.Key = a.serverKey.empty() ? a.masterKey : a.serverKey,
                        .Name = man->server.name,
                        .Host = addr.host,
                        .Port = addr.port});
    r.Provisional = true;
  }
  bool known = false;
  for (const auto& realm : r.Realms) known = known || realm.Key == r.Selected;
  if (!r.Realms.empty() && !known) {
    r.Selected = r.Realms.front().Key;
    rememberRealm(cfg.get(), r.Selected);
  }
  return r;
}

RealmsResult App::SelectRealm(std::string key) {
  // The key is stored unchecked. With accounts on, the call to Realms then replaces it by the
  // first realm if it is not listed.
  rememberRealm(config().get(), key);
  return Realms();
}

auth::Realm App::selectedRealm() {
  // This asks the service, so it can take as long as the 15-second limit in Realms.
  RealmsResult r = Realms();
  for (const auto& realm : r.Realms) {
    if (realm.Key == r.Selected) return realm;
  }
  return r.Realms.empty() ? auth::Realm{} : r.Realms.front();
}

CharactersResult App::Characters() {
  Hand h = Read(handOf);
  CharactersResult r;
  r.MaxSlots = 1;
  if (!h.signedIn) {
    int64_t id = h.cfg->Read([](const config::Data& d) { return d.ProfileID; });
    if (id != 0) {
      r.Characters.push_back({.ProfileID = id, .Slot = 0, .Local = true});
      r.SelectedID = id;
    }
    return r;
  }
  std::string realm = realmKeyOf(*h.cfg);
  auto [ctx, cancel] = WithTimeout(Background(), 20s);
  auto list = h.acct->Characters(ctx, h.session, realm);
  cancel();
  if (!list) {
    r.Fault = networkFault(list.error());
    return r;
  }
  r = resultFor(*list, *h.cfg, *h.acct);
  r.Realm = realm;
  return r;
}

CharactersResult App::CreateCharacter(std::string name) {
  Hand h = Read(handOf);
  if (!h.signedIn) return {.Fault = Fault::Of(FaultKind::LoginToManage)};
  auto [ctx, cancel] = WithTimeout(Background(), 20s);
  auto list =
      h.acct->CreateCharacter(ctx, h.session, realmKeyOf(*h.cfg), std::string(TrimSpace(name)));
  cancel();
  if (!list) return {.Fault = networkFault(list.error())};
  emitState();
  return resultFor(*list, *h.cfg, *h.acct);
}

CharactersResult App::DeleteCharacter(int64_t profileID) {
  if (profileID < 1) return {.Fault = Fault::Of(FaultKind::NotACharacter)};
  Hand h = Read(handOf);
  if (!h.signedIn) return {.Fault = Fault::Of(FaultKind::LoginToManage)};
  auto [ctx, cancel] = WithTimeout(Background(), 20s);
  auto list = h.acct->DeleteCharacter(ctx, h.session, profileID);
  cancel();
  if (!list) return {.Fault = networkFault(list.error())};
  bool moved = h.cfg->Update([&](config::Data& d) {
    if (d.ProfileID != profileID) return false;
    d.ProfileID = selectedFrom(nullptr, *list);
    return true;
  });
  if (moved) h.cfg->SaveOrLog();
  emitState();
  return resultFor(*list, *h.cfg, *h.acct);
}

CharactersResult App::SelectCharacter(int64_t profileID) {
  if (profileID < 1) return {.Fault = Fault::Of(FaultKind::NotAPlayerID)};
  if (Read([](const Guarded& g) { return g.signedIn(); })) {
    CharactersResult current = Characters();
    bool listed = current.Characters.empty() || current.Fault.Failed();
    for (const auto& c : current.Characters) listed = listed || c.ProfileID == profileID;
    if (!listed) return {.Fault = Fault::Of(FaultKind::CharacterNotOnRealm)};
  }
  auto cfg = config();
  cfg->Update([&](config::Data& d) { d.ProfileID = profileID; });
  if (Error err = cfg->Save()) return {.Fault = faultOf(err)};
  emitState();
  return Characters();
}

void App::restoreSession(const Context& ctx) {
  auto [acct, tokens, skip] = Read([](const Guarded& g) {
    return std::tuple{g.acct, g.tokens, g.session.Valid() || !g.tokens || !g.accountsOn()};
  });
  if (skip) return;
  auto saved = tokens->Load();
  if (!saved || saved->Refresh.empty()) return;
  auto [c, cancel] = WithTimeout(ctx, 30s);
  auto session = acct->Refresh(c, saved->Refresh);
  cancel();
  if (!session) {
    logf("session refresh failed: %v", session.error());
    // Refused, not merely out of reach: the sign-in screen says why it shows.
    if (Is(session.error(), auth::ErrLoginRequired))
      Update([](Guarded& g) { g.sessionExpired = true; });
    return;
  }
  adoptSession(*session);
}

void App::adoptSession(const auth::Session& s) {
  auto [tokens, cfg] = Update([&](Guarded& g) {
    g.session = s;
    g.sessionExpired = false;
    // A run that stopped for want of a sign-in has it now.
    if (g.fault.Kind == FaultKind::LoginRequired) g.clearFault();
    return std::pair{g.tokens, g.cfg};
  });
  cfg->Update([&](config::Data& d) {
    d.Account.AccountID = s.AccountID;
    d.Account.DisplayName = s.DisplayName;
    if (d.Settings.RememberEmail && !s.Email.empty()) d.Account.Email = s.Email;
  });
  if (!s.Refresh.empty()) {
    Error saved =
        tokens ? tokens->Save(
                     {.Refresh = s.Refresh, .AccountID = s.AccountID, .ExpiresAt = s.ExpiresAt})
               : NewError("no place to save it");
    if (saved) logf("sign-in not saved, so it ends with this run: %v", saved);
    Update([&](Guarded& g) { g.sessionUnsaved = bool(saved); });
  }
  cfg->SaveOrLog();
}

AccountState App::accountState() const {
  return Read(accountStateLocked);
}

AccountState App::accountStateLocked(const Guarded& g) {
  AccountState a;
  if (g.cfg) {
    g.cfg->Read([&](const config::Data& d) {
      a.Email = d.Account.Email;
      a.ProfileID = d.ProfileID;
    });
  }
  if (g.acct) {
    a.Mode = g.acct->Mode();
    a.Enabled = g.accountsOn();
    a.RegisterOpen = g.acct->RegistrationOpen();
  }
  if (a.Enabled && g.man) {
    if (auto u = ParseURL(g.man->accounts.apiBase)) a.ServiceHost = u->Hostname();
  }
  // A session held stays signed in even when a later manifest turned accounts
  // off: the page must still offer to sign out.
  if (g.session.Valid()) {
    a.LoggedIn = true;
    a.AccountID = g.session.AccountID;
    a.DisplayName = g.session.DisplayName;
    a.SessionOnly = g.sessionUnsaved;
    if (!g.session.Email.empty()) a.Email = g.session.Email;
  } else {
    a.SessionExpired = g.sessionExpired;
  }
  return a;
}

}  // namespace hm::app
