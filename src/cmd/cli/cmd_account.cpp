// hollowmarch-cli login, logout, whoami, realms and characters: the launcher's
// account operations for a player at a terminal, run by the same application
// object as the window, so the saved sign-in, realm and character are the
// launcher's own. A refusal prints the player's sentence, then "detail:" and
// "kind:" lines, and exits with 1.
#include <algorithm>
#include <cstdio>
#include <string>

#include "app/faults.h"
#include "base/encoding.h"
#include "base/files.h"
#include "base/json.h"
#include "base/strings.h"
#include "cmd/cli/app_host.h"
#include "cmd/cli/command.h"
#include "cmd/cli/launch_common.h"
#include "cmd/cli/terminal.h"
#include "platform/console.h"

namespace hm::cli {
namespace {

// A captcha answered wrongly is replaced by a new one this many times.
constexpr int kCaptchaRounds = 3;

// Ends an account command: prints the record, then turns its fault into the exit status. With
// asJSON a failed record is still printed, so a script can read the fault; otherwise show runs
// only on success and a refusal leaves just the report of FailWithFault.
template <class R>
int finish(const R& record, bool asJSON, void (*show)(const R&)) {
  if (asJSON)
    std::printf("%s\n", json::Encode(record).c_str());
  else if (!record.Fault.Failed())
    show(record);
  return record.Fault.Failed() ? FailWithFault(record.Fault) : kExitOK;
}

// One line from standard input, asked with prompt on a terminal.
Result<std::string> askLine(const Context& ctx, const char* prompt) {
  // The prompt goes to standard error so that it stays out of redirected output, and piped input
  // is read without any prompt.
  if (platform::StdinIsTerminal()) {
    std::fputs(prompt, stderr);
    std::fflush(stderr);
  }
  auto line = TRY(platform::ReadStdinLine(ctx));
  // A failed read has already returned through TRY; an absent line means the input ended. An empty
  // line is still an answer and is passed on.
  if (!line) return NewError("standard input ended before the answer");
  return *line;
}

// The password: on a terminal asked for and not shown, unless it is to come
// from standard input unasked.
Result<std::string> askPassword(const Context& ctx, bool fromStdin) {
  // Only the unasked way uses the plain line reader; the other hands its prompt to
  // ReadStdinSecret.
  auto line =
      TRY(fromStdin ? platform::ReadStdinLine(ctx) : platform::ReadStdinSecret(ctx, "Password: "));
  if (!line) return NewError("standard input ended before the password");
  return *line;
}

// The picture of a captcha, saved for the player to open, and the characters
// typed for it; the picture is removed once answered.
Result<std::string> answerPicture(const Context& ctx, const std::string& dataURL) {
  // The picture comes as a data URL: of data:image/png;base64,AAAA only AAAA, the part after the
  // comma, is decoded. Without a comma an empty text is decoded instead of the whole string.
  auto comma = dataURL.find(',');
  auto png = TRY(Base64Decode(comma == std::string::npos ? "" : dataURL.substr(comma + 1)));
  // A temporary folder for each picture lets the file have a plain, fixed name without meeting the
  // picture of another run.
  fs::path dir = PathFromUtf8(TRY(MkdirTemp("", "hollowmarch-captcha-")));
  fs::path file = dir / "captcha.png";
  Error err = WriteFile(file, png);
  if (!err) {
    std::printf("Type the characters in the picture %s\n", PathToUtf8(file).c_str());
    std::fflush(stdout);
  }
  // A write error is carried along as the answer instead of returned here, so that the removals
  // below run on both paths. The file goes before the folder that holds it, and a failed removal
  // does not replace the answer.
  auto answer = err ? Result<std::string>(err) : askLine(ctx, "Characters: ");
  Remove(file).ignore();
  Remove(dir).ignore();
  return answer;
}

// Sign-in, answering the captchas the service asks for.
app::AccountResult signIn(app::App& a, const Context& ctx, const std::string& email,
                          const std::string& password) {
  // The first attempt carries no captcha. Success or any fault other than Captcha skips the loop
  // and is returned as it is.
  app::AccountResult r = a.Login(email, password);
  // With kCaptchaRounds at 3 there are at most four sign-in attempts: the plain one and three with
  // an answer. If the last is refused for its captcha too, that Captcha fault is what the caller
  // gets.
  for (int round = 0; round < kCaptchaRounds && r.Fault.Kind == app::FaultKind::Captcha; ++round) {
    app::CaptchaResult c = a.Captcha("login");
    // A failure to get or answer a captcha replaces the fault but keeps the account state of the
    // last attempt, so the record stays complete for JSON output.
    if (c.Fault.Failed()) return {.Fault = c.Fault, .Account = r.Account};
    std::string answer;
    // A challenge without a picture asks the player nothing: its ID is sent back with an empty
    // answer.
    if (!c.Challenge.ImagePng.empty()) {
      auto typed = answerPicture(ctx, c.Challenge.ImagePng);
      if (!typed) return {.Fault = app::faultOf(typed.error()), .Account = r.Account};
      answer = *typed;
    }
    // The ID ties the answer to the challenge fetched in this round; the next round fetches a new
    // one, so neither is carried over.
    r = a.LoginWithCaptcha(email, password, c.Challenge.ID, answer);
  }
  return r;
}

// With no manifest at all (none read, none kept from before) nobody can tell
// whether the server has accounts: that is a failure, never "no accounts".
std::optional<app::Fault> noManifest(app::App& a) {
  // Only NoManifestYet stops the command here. Any other fault of News lets it go on, since the
  // commands that follow report their own faults.
  if (a.News().Fault.Kind != app::FaultKind::NoManifestYet) return std::nullopt;
  // Status is asked for the cause behind the missing manifest. Its Detail is preferred, then its
  // Error sentence, and when it holds no fault the kind becomes NoNetwork, so the result never
  // goes out with the kind None.
  app::Fault why = a.Status().Fault;
  return app::Fault{.Error =
                        "Can't read the server's manifest, so the launcher can't tell whether this "
                        "server has accounts. Check your internet connection, then try again.",
                    .Detail = why.Detail.empty() ? why.Error : why.Detail,
                    .Kind = why.Kind == app::FaultKind::None ? app::FaultKind::NoNetwork : why.Kind,
                    .Hint = why.Hint};
}

// Enabled is tested first because being signed in or not has no meaning on a server without
// accounts; there the player ID is shown instead.
void showAccount(const app::AccountState& s) {
  if (!s.Enabled)
    std::printf("This server has no accounts: you play as player ID %lld.\n",
                static_cast<long long>(s.ProfileID));
  else if (!s.LoggedIn)
    std::printf("Not signed in.\n");
  else
    std::printf("Signed in as %s (%s)%s.\n", Printable(s.DisplayName).c_str(),
                Printable(s.Email).c_str(),
                s.SessionOnly ? " for this session only: the sign-in could not be saved" : "");
}

// Adapts showAccount to the record type that finish expects from a sign-in.
void showSignIn(const app::AccountResult& r) {
  showAccount(r.Account);
}

// Flags and the address are checked before the host starts, so a usage error costs no start-up.
// The manifest is checked before the password is asked, so nobody types one for a server that
// can't be judged yet.
int runLogin(const std::vector<std::string>& args) {
  const Command& self = *Find("login");
  bool fromStdin = false, asJSON = false;
  std::vector<std::string> pos;
  if (!FlagSet()
           .Bool("--password-stdin", &fromStdin)
           .Bool("--json", &asJSON)
           .Parse(self, args, pos))
    return kExitUsage;
  if (pos.size() != 1) return UsageError(self, "name the account's e-mail address");
  // Declared before the host and therefore destroyed after it: the interrupt handling outlives the
  // host's shutdown.
  Interruptible interrupt;
  HostedApp host;
  if (auto fault = noManifest(host.app())) return FailWithFault(*fault);
  auto password = askPassword(interrupt.ctx(), fromStdin);
  if (!password) return FailWithFault(app::faultOf(password.error()));
  app::AccountResult r = signIn(host.app(), interrupt.ctx(), pos[0], *password);
  // A sign-in for this session only is still printed as a success; just the exit status is changed
  // afterwards.
  int status = finish(r, asJSON, showSignIn);
  // The next command would find nobody signed in.
  return status == kExitOK && r.Account.SessionOnly ? kExitFailure : status;
}

// Does not call noManifest as the other account commands do, so a sign-out is attempted even when
// no manifest could be read.
int runLogout(const std::vector<std::string>& args) {
  const Command& self = *Find("logout");
  bool asJSON = false;
  std::vector<std::string> pos;
  if (!FlagSet().Bool("--json", &asJSON).Parse(self, args, pos)) return kExitUsage;
  if (!pos.empty()) return UsageError(self, "no arguments");
  HostedApp host;
  // The plus turns the lambda into a plain function pointer. Without it the compiler could not
  // match the lambda to the show parameter while deducing R.
  return finish(
      host.app().Logout(), asJSON,
      +[](const app::AccountResult&) { std::printf("Signed out.\n"); });
}

int runWhoami(const std::vector<std::string>& args) {
  const Command& self = *Find("whoami");
  bool asJSON = false;
  std::vector<std::string> pos;
  if (!FlagSet().Bool("--json", &asJSON).Parse(self, args, pos)) return kExitUsage;
  if (!pos.empty()) return UsageError(self, "no arguments");
  HostedApp host;
  if (auto fault = noManifest(host.app())) return FailWithFault(*fault);
  // Reads the state that the start-up refresh left in the application object, which is why the
  // host waits for that refresh first.
  app::AccountState s = host.app().Status().Account;
  if (asJSON)
    std::printf("%s\n", json::Encode(s).c_str());
  else
    showAccount(s);
  // A server without accounts counts as success, since there is nobody to sign in. The status is
  // the same with and without --json.
  return s.Enabled && !s.LoggedIn ? kExitFailure : kExitOK;
}

// The star compares each key with Selected, so no realm is marked when the selected key is not in
// the list.
void showRealms(const app::RealmsResult& r) {
  for (const auto& realm : r.Realms)
    std::printf("%s %-12s %s  %s:%d\n", realm.Key == r.Selected ? "*" : " ",
                Printable(realm.Key).c_str(), Printable(realm.Name).c_str(),
                Printable(realm.Host).c_str(), realm.Port);
  if (r.Provisional) std::printf("(the server's own address; the account service lists none)\n");
}

int runRealms(const std::vector<std::string>& args) {
  const Command& self = *Find("realms");
  bool asJSON = false;
  std::vector<std::string> pos;
  if (!FlagSet().Bool("--json", &asJSON).Parse(self, args, pos)) return kExitUsage;
  // Choosing takes exactly two words. A lone "select" is neither an empty list nor a selection, so
  // the next line refuses it.
  bool select = pos.size() == 2 && pos[0] == "select";
  if (!pos.empty() && !select) return UsageError(self, "realms, or realms select KEY");
  HostedApp host;
  if (auto fault = noManifest(host.app())) return FailWithFault(*fault);
  // SelectRealm and Realms return the same record type, so a choice is answered with a list too,
  // the star showing what is now selected.
  return finish(select ? host.app().SelectRealm(pos[1]) : host.app().Realms(), asJSON, showRealms);
}

// A local entry stands for this PC's player ID and is labelled so in place of its name.
void showCharacters(const app::CharactersResult& r) {
  for (const auto& c : r.Characters)
    std::printf("%s %lld  %s  (slot %d)\n", c.ProfileID == r.SelectedID ? "*" : " ",
                static_cast<long long>(c.ProfileID),
                c.Local ? "this PC's player ID" : Printable(c.Name).c_str(), c.Slot);
  if (r.Characters.empty()) std::printf("No characters yet.\n");
  // The slot count appears only when the result allows managing characters: two entries with
  // MaxSlots at 5 give "2 of 5 slots used".
  if (r.Manage) std::printf("%zu of %d slots used\n", r.Characters.size(), r.MaxSlots);
}

// The character list's own rule (frontend/dist/js/43-screen-character.js,
// NAME_RULE): 3 to 24 ASCII letters or digits, so that names differing only by
// punctuation or spaces never read as the same person.
constexpr const char* kNameRule = "3 to 24 letters or numbers. No spaces, punctuation or symbols.";
// The ranges are spelled out so that the locale has no say, and the bytes of an accented UTF-8
// letter fall outside them. The size counts bytes, which equals characters for every name that
// passes.
bool validCharacterName(std::string_view name) {
  return name.size() >= 3 && name.size() <= 24 && std::all_of(name.begin(), name.end(), [](char c) {
           return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
         });
}

// An ID as typed: a whole decimal number.
std::optional<int64_t> idOf(const std::string& text) {
  // The text is read by JSON rules: 12.5 and true are values but not integers, and 007 is not a
  // JSON number, so none of them gives an ID.
  auto v = json::Parse(text);
  if (!v || !v->is_number_integer()) return std::nullopt;
  return v->get<int64_t>();
}

int runCharacters(const std::vector<std::string>& args) {
  const Command& self = *Find("characters");
  bool asJSON = false;
  std::vector<std::string> pos;
  if (!FlagSet().Bool("--json", &asJSON).Parse(self, args, pos)) return kExitUsage;
  std::string verb = pos.empty() ? "" : pos[0];
  // Without a verb there may be no argument at all; with one there must be exactly two. "create
  // Anna" has two and passes, while "delete" alone has one and is refused.
  if (pos.size() != (verb.empty() ? 0u : 2u) ||
      !(verb.empty() || verb == "create" || verb == "delete" || verb == "select"))
    return UsageError(self, "characters [create NAME | delete ID | select ID]");
  std::optional<int64_t> id;
  if (verb == "delete" || verb == "select") {
    // Parsed before the host starts, so a mistyped ID is a usage error and reaches no account
    // operation.
    id = idOf(pos[1]);
    if (!id) return UsageError(self, Sprintf("%q is not a character ID", pos[1]));
  }
  // Spaces around the name are not held against it. A bad name is an ordinary failure with the
  // rule as its message, not a usage error.
  if (verb == "create" && !validCharacterName(TrimSpace(pos[1]))) return Fail(NewError(kNameRule));
  HostedApp host;
  app::App& a = host.app();
  if (auto fault = noManifest(a)) return FailWithFault(*fault);
  // id is dereferenced only for delete and select, the two verbs for which the check above has
  // filled it. All four calls return the same record, so one show function serves them.
  app::CharactersResult r = verb == "create"   ? a.CreateCharacter(pos[1])
                            : verb == "delete" ? a.DeleteCharacter(*id)
                            : verb == "select" ? a.SelectCharacter(*id)
                                               : a.Characters();
  return finish(r, asJSON, showCharacters);
}

// The name has to stay the word that runLogin passes to Find, whose result it dereferences
// straight away. The same holds for each registration below.
const Registrar login({
    .name = "login",
    .usage = "login [--password-stdin] [--json] EMAIL",
    .summary = "sign in (the password is asked without showing it, or read from standard input); "
               "the launcher keeps the sign-in",
    .help = "Signs in to the server's account service with the launcher's own "
            "saved sign-in, as the window's sign-in screen does. The password "
            "is asked without showing it, or read from standard input with "
            "--password-stdin. When the service wants a picture read, the "
            "picture is saved, its path printed, and the characters are read "
            "from the terminal.",
    .flags =
        {
            {"--password-stdin",
             "read the password from the first line of standard input, unasked"},
            JSONFlag(),
        },
    .run = runLogin,
});
const Registrar logout({
    .name = "logout",
    .usage = "logout [--json]",
    .summary = "sign out and forget the saved sign-in",
    .help = "Signs out and forgets the saved sign-in.",
    .flags =
        {
            JSONFlag(),
        },
    .run = runLogout,
});
const Registrar whoami({
    .name = "whoami",
    .usage = "whoami [--json]",
    .summary = "who is signed in (exit status 1 when nobody is)",
    .help = "Tells who is signed in. Exit status 1 when the server has accounts "
            "and nobody is signed in, or when the server's manifest can't be "
            "read.",
    .flags =
        {
            JSONFlag(),
        },
    .run = runWhoami,
});
const Registrar realms({
    .name = "realms",
    .usage = "realms [--json] [select KEY]",
    .summary = "list the realms (* marks the chosen one), or choose one",
    .help = "Lists the account service's realms (* marks the chosen one); "
            "\"realms select KEY\" chooses the realm the launcher joins.",
    .flags =
        {
            JSONFlag(),
        },
    .run = runRealms,
});
// The help repeats the limits of validCharacterName and kNameRule in words, so a change to the
// rule has to be made in all three.
const Registrar characters({
    .name = "characters",
    .usage = "characters [--json] [create NAME | delete ID | select ID]",
    .summary = "list, create, delete or choose the characters of the chosen realm",
    .help = "Lists the characters of the chosen realm (* marks the chosen one). "
            "\"characters create NAME\" creates one (3 to 24 letters or numbers, "
            "no spaces, punctuation or symbols), "
            "\"characters delete ID\" deletes one and \"characters select ID\" "
            "chooses the one to play.",
    .flags =
        {
            JSONFlag(),
        },
    .run = runCharacters,
});

}  // namespace
}  // namespace hm::cli
