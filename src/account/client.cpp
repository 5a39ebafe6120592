/*
 * Builds, sends and checks the requests of the account service's API. Endpoint methods refuse
 * unusable arguments before anything is sent, then hand a Call to do_, directly or through doJSON,
 * which also decodes the body. do_ alone sets the headers, applies the timeout and turns a status
 * outside 200 to 299 into an error. Some decoded replies are checked once more, so that an empty
 * token or a malformed session string stops here. The widget methods send nothing: WidgetURLFor
 * puts an echo nonce into a URL, and VerifyWidgetMessage later wants that same nonce back from the
 * client's own origin.
 */
#include "account/client.h"

#include <regex>

#include "account/internal.h"
#include "base/format.h"
#include "base/json.h"
#include "base/strings.h"
#include "platform/http.h"

namespace hm::account {
namespace {

constexpr Duration kDefaultTimeout = std::chrono::seconds(20);

// Has the signature of HTTPClient, so New can store it when the caller brings no transport.
Result<platform::HTTPResponse> PlatformDo(const Context& ctx, const platform::HTTPRequest& req) {
  return platform::Do(ctx, req);
}

// "not signed in": an access token of only white space sends nothing.
hm::Error NeedToken(std::string_view op, std::string_view token) {
  if (TrimSpace(token).empty()) return Fail(op, Kind::Unauthorized, "not signed in");
  return {};
}

// A token travels in a header line: only visible ASCII, so that a carriage
// return or line feed can never start another header or request.
bool headerSafe(std::string_view token) {
  // The range leaves out the space as well, so "ab cd" is refused. An empty token passes, which
  // lets do_ serve the calls that need no sign-in.
  for (unsigned char c : token)
    if (c < 0x21 || c > 0x7e) return false;
  return true;
}

// Tokens the service hands out are refused before anyone keeps them.
template <class T>
Result<T> checkTokens(std::string_view op, Result<T> got) {
  // A failed result passes through untouched. Empty tokens pass too, so a caller that needs one
  // must test for it, as Refresh does.
  if (got && (!headerSafe(got->AccessToken) || !headerSafe(got->RefreshToken)))
    return Fail(op, Kind::Protocol, "the account service sent a token this launcher cannot use");
  return got;
}

template <class T>
std::string Encode(const T& v) {
  return json::Encode(v);
}

// Writes a flat object of string fields in the order given. Register and Login use the writer
// directly because they have optional and non-string fields.
std::string Body(std::initializer_list<std::pair<std::string_view, std::string_view>> fields) {
  json::Writer w;
  w.BeginObject();
  for (const auto& [k, v] : fields) w.Field(k, v);
  w.EndObject();
  return w.Take();
}

const std::regex& ServerKeyPattern() {
  // One character plus up to 31 more makes 1 to 32 in all, and the first may not be a hyphen:
  // "eu-1" matches, "-eu" and "EU" do not. The static is compiled once, on first use, and C++
  // makes that initialisation thread-safe.
  static const std::regex re("^[a-z0-9][a-z0-9-]{0,31}$");
  return re;
}

const std::regex& SessionPattern() {
  static const std::regex re("^[A-Za-z0-9_-]{16,512}$");
  return re;
}

// The service wraps the array in an object under "realms"; this type exists to decode that
// wrapper, and Realms hands out only the vector.
struct RealmList {
  std::vector<Realm> realms;
};

hm::Error DecodeJSON(const json::Value& v, RealmList& l) {
  return json::ObjectReader(v)("realms", l.realms).err();
}

}  // namespace

Result<Client> Client::New(std::string_view baseURL, HTTPClient http, std::string userAgent,
                           Duration timeout, NowFunc now) {
  const std::string_view op = "New";
  // The view is only narrowed here and is copied into base_ at the end. An address of nothing but
  // spaces and slashes becomes empty and is refused below.
  std::string_view trimmed = TrimSpace(baseURL);
  while (!trimmed.empty() && trimmed.back() == '/') trimmed.remove_suffix(1);
  if (trimmed.empty()) return Fail(op, Kind::BadRequest, "account service base URL is empty");
  auto u = ParseURL(trimmed);
  if (!u) return Fail(op, Kind::BadRequest, "account service base URL is not a URL", u.error());
  if (u->scheme != "https" && u->scheme != "http")
    return Fail(op, Kind::BadRequest,
                "account service base URL must be http or https, got " +
                    (u->scheme.empty() ? "no scheme" : u->scheme));
  if (u->host.empty()) return Fail(op, Kind::BadRequest, "account service base URL has no host");
  // An http address gets past the scheme test above; this narrows it to the local machine, since
  // passwords and tokens travel in these requests.
  if (!platform::SecureOrLoopback(trimmed))
    return Fail(op, Kind::BadRequest,
                "account service base URL must be https (plain http only on this computer)");
  // The default constructor is private, so a Client reaches callers only after the checks above
  // have passed.
  Client c;
  c.url_ = *u;
  c.base_ = std::string(trimmed);
  // Calling an empty std::function throws, so http_ and now_ must both hold a target from here on.
  c.http_ = http ? std::move(http) : HTTPClient(PlatformDo);
  c.userAgent_ = userAgent.empty() ? kDefaultUserAgent : std::move(userAgent);
  // A negative timeout takes the default as well as zero; otherwise each request would start
  // already expired.
  c.timeout_ = timeout > Duration::zero() ? timeout : kDefaultTimeout;
  c.now_ = now ? std::move(now) : NowFunc([] { return std::chrono::system_clock::now(); });
  return c;
}

// Appends to the base URL's own path instead of replacing it: base path "/hm/" and
// "/api/v1/realms" give "/hm/api/v1/realms". The base's slashes are dropped first because path
// brings its own. It works on a copy, so url_ stays unchanged for concurrent calls.
std::string Client::endpoint(std::string_view path, const Query& query) const {
  URL u = url_;
  while (!u.path.empty() && u.path.back() == '/') u.path.pop_back();
  u.path += path;
  if (!query.empty()) u.rawQuery = EncodeQuery(query);
  return u.String();
}

Result<Client::Reply> Client::do_(const Context& ctx, const Call& call) const {
  // Checked before the request is built, because the token is joined into the Authorization header
  // below. An empty token passes and then sends no such header.
  if (!headerSafe(call.token))
    return Fail(call.op, Kind::Unauthorized, "the saved sign-in holds a token that cannot be sent");
  platform::HTTPRequest req;
  req.method = call.method;
  req.url = endpoint(call.path, call.query);
  // A redirect is not followed, so the bearer token and body go nowhere but the configured
  // service. A 302 comes back as a status and ends as an error below.
  req.followRedirects = false;
  req.maxBody = kMaxReply;
  req.headers.Set("Accept", call.accept.empty() ? "application/json" : call.accept);
  req.headers.Set("User-Agent", userAgent_);
  req.headers.Set("X-HM-Client", "launcher");
  req.headers.Set("Cache-Control", "no-store");
  if (call.body) {
    req.body = *call.body;
    req.headers.Set("Content-Type", "application/json");
  }
  if (!call.token.empty()) req.headers.Set("Authorization", "Bearer " + call.token);
  // Tells two transport failures apart for the user's message: one before any response arrived and
  // one part way through it. The callback returns the absent error to let the exchange go on. It
  // holds a reference to this local, so a transport must not call it after http_ has returned.
  bool replyStarted = false;
  req.onResponse = [&](int, const platform::HTTPHeaders&) {
    replyStarted = true;
    return hm::Error();
  };

  auto [callCtx, cancel] = WithTimeout(ctx, timeout_);
  auto resp = http_(callCtx, req);
  cancel();
  if (!resp) {
    return Fail(call.op, Kind::Transport,
                replyStarted ? "the connection dropped while reading the reply"
                             : "could not reach the account service",
                resp.error());
  }
  // Any 2xx counts as success, 204 included; 199, 304 and 404 all become errors. The clock is
  // passed along because Retry-After may hold a date, which means a delay only relative to now.
  if (resp->status < 200 || resp->status > 299)
    return errorFromResponse(call.op, resp->status, resp->headers.Get("Retry-After"), resp->body,
                             now_());
  return Reply{resp->status, resp->headers.Get("Content-Type"), std::move(resp->body)};
}

// For endpoints that must answer with a JSON body. Failures from do_ keep their own kind, while a
// body that cannot be decoded becomes a Protocol error.
template <class T>
Result<T> Client::doJSON(const Context& ctx, const Call& call) const {
  auto reply = do_(ctx, call);
  if (!reply) return reply.error();
  T out{};
  hm::Error err;
  // A blank body is a failure even with status 204, so endpoints whose reply carries nothing of
  // use, such as Logout, call do_ instead.
  if (TrimSpace(reply->body).empty()) {
    err = NewError("empty response body");
  } else {
    err = json::Unmarshal(reply->body, out);
  }
  if (err) {
    // Filled in by hand because Fail takes no HTTP status, and this record keeps the one the reply
    // came with.
    AccountError e;
    e.Op = call.op;
    e.Kind = Kind::Protocol;
    e.Status = reply->status;
    e.Message = "the account service sent a reply this launcher could not read";
    e.Err = err;
    return MakeError(std::move(e));
  }
  return out;
}

// Takes the request by value because a missing form time is filled in below.
Result<AuthResult> Client::Register(const Context& ctx, RegisterRequest req) const {
  const std::string op = "Register";
  std::string email = NormaliseEmail(req.Email);
  if (email.empty()) return Fail(op, Kind::BadRequest, "enter an email address");
  // Unlike the email and the display name, the password is neither trimmed nor changed: spaces are
  // part of it, and one made only of spaces goes to the service.
  if (req.Password.empty()) return Fail(op, Kind::BadRequest, "enter a password");
  std::string name(TrimSpace(req.DisplayName));
  if (name.empty()) return Fail(op, Kind::BadRequest, "choose a display name");
  // The zero time means that the caller recorded none; sent as it is, it would claim that the form
  // was opened in 1970.
  if (req.FormLoadedAt == SystemTime{}) req.FormLoadedAt = now_();
  json::Writer w;
  w.BeginObject().Field("email", email).Field("password", req.Password).Field("displayName", name);
  if (req.Captcha) w.Field("captcha", *req.Captcha);
  // The honeypot value goes out as given, filled or not, and is not judged here. The time is cut
  // to whole seconds since the epoch, so 12.9 s is sent as 12.
  w.Field("hp", req.Honeypot)
      .Field("formLoadedAt",
             std::chrono::duration_cast<std::chrono::seconds>(req.FormLoadedAt.time_since_epoch())
                 .count())
      .EndObject();
  return checkTokens(
      op, doJSON<AuthResult>(ctx, {op, "POST", "/api/v1/auth/register", {}, "", w.Take()}));
}

Result<AuthResult> Client::Login(const Context& ctx, const LoginRequest& req) const {
  const std::string op = "Login";
  std::string email = NormaliseEmail(req.Email);
  if (email.empty()) return Fail(op, Kind::BadRequest, "enter your email address");
  if (req.Password.empty()) return Fail(op, Kind::BadRequest, "enter your password");
  json::Writer w;
  w.BeginObject().Field("email", email).Field("password", req.Password);
  // Without a solution the field is left out altogether, not sent as null.
  if (req.Captcha) w.Field("captcha", *req.Captcha);
  w.EndObject();
  return checkTokens(op,
                     doJSON<AuthResult>(ctx, {op, "POST", "/api/v1/auth/login", {}, "", w.Take()}));
}

// The refresh token travels in the JSON body, not in the Authorization header, so the
// visible-ASCII rule in do_ does not apply to it on the way out.
Result<Tokens> Client::Refresh(const Context& ctx, std::string_view refreshToken) const {
  const std::string op = "Refresh";
  if (TrimSpace(refreshToken).empty()) return Fail(op, Kind::Unauthorized, "no saved sign-in");
  auto t = checkTokens(
      op,
      doJSON<Tokens>(
          ctx,
          {op, "POST", "/api/v1/auth/refresh", {}, "", Body({{"refreshToken", refreshToken}})}));
  // checkTokens lets an empty token through, so it is caught here. An empty refresh token is not
  // an error and reaches the caller as it is.
  if (t && t->AccessToken.empty())
    return Fail(op, Kind::Protocol, "the account service returned no access token");
  return t;
}

// The return type is written account::Whoami because inside the class the plain name means this
// method; Challenge needs the same.
Result<account::Whoami> Client::Whoami(const Context& ctx, std::string_view accessToken) const {
  const std::string op = "Whoami";
  TRY(NeedToken(op, accessToken));
  return doJSON<account::Whoami>(
      ctx, {op, "GET", "/api/v1/auth/whoami", {}, std::string(accessToken), std::nullopt});
}

// Has no NeedToken check, so a sign-out with only a refresh token still goes out, without an
// Authorization header. An access token of spaces is still refused, by headerSafe in do_. Success
// means a 2xx status; the reply's body is ignored.
hm::Error Client::Logout(const Context& ctx, std::string_view accessToken,
                         std::string_view refreshToken) const {
  std::string body = refreshToken.empty() ? "{}" : Body({{"refreshToken", refreshToken}});
  return do_(ctx, {"Logout", "POST", "/api/v1/auth/logout", {}, std::string(accessToken), body})
      .err();
}

hm::Error Client::LogoutAll(const Context& ctx, std::string_view accessToken) const {
  const std::string op = "LogoutAll";
  TRY(NeedToken(op, accessToken));
  return do_(ctx, {op, "POST", "/api/v1/auth/logout-all", {}, std::string(accessToken), "{}"})
      .err();
}

Result<CharacterList> Client::Characters(const Context& ctx, std::string_view accessToken,
                                         std::string_view realm) const {
  const std::string op = "Characters";
  TRY(NeedToken(op, accessToken));
  Query q;
  // An empty realm leaves the parameter out of the URL. CreateCharacter differs: it sends the
  // realm field even when it is empty.
  if (!realm.empty()) q["realm"] = std::string(realm);
  return doJSON<CharacterList>(
      ctx, {op, "GET", "/api/v1/characters", q, std::string(accessToken), std::nullopt});
}

Result<CharacterList> Client::CreateCharacter(const Context& ctx, std::string_view accessToken,
                                              std::string_view realm, std::string_view name) const {
  const std::string op = "CreateCharacter";
  TRY(NeedToken(op, accessToken));
  return doJSON<CharacterList>(ctx, {op,
                                     "POST",
                                     "/api/v1/characters",
                                     {},
                                     std::string(accessToken),
                                     Body({{"name", name}, {"realm", realm}})});
}

Result<CharacterList> Client::DeleteCharacter(const Context& ctx, std::string_view accessToken,
                                              int64_t profileID) const {
  const std::string op = "DeleteCharacter";
  TRY(NeedToken(op, accessToken));
  // The id becomes part of the path, as in "/api/v1/characters/42", so zero and negative values
  // are stopped before a request is made.
  if (profileID <= 0) return Fail(op, Kind::BadRequest, "that is not a character id");
  return doJSON<CharacterList>(ctx, {op,
                                     "DELETE",
                                     Sprintf("%s/%d", "/api/v1/characters", profileID),
                                     {},
                                     std::string(accessToken),
                                     std::nullopt});
}

Result<PlaySession> Client::CreatePlaySession(const Context& ctx, std::string_view accessToken,
                                              const PlaySessionRequest& req) const {
  const std::string op = "CreatePlaySession";
  TRY(NeedToken(op, accessToken));
  // The whole key must match, not just a part of it. The message quotes the key through quoteCut.
  if (!std::regex_match(req.ServerKey, ServerKeyPattern()))
    return Fail(op, Kind::BadRequest,
                "server key " + quoteCut(req.ServerKey) +
                    " is not valid (lowercase letters, digits and '-')");
  if (req.ProfileID < 0) return Fail(op, Kind::BadRequest, "profile id must be positive");
  auto s = doJSON<PlaySession>(
      ctx, {op, "POST", "/api/v1/play/sessions", {}, std::string(accessToken), Encode(req)});
  if (!s) return s;
  // The reply is held to its own rules before the caller sees it: a session of 16 to 512 letters,
  // digits, "_" or "-", and a character id that fits a positive signed 32-bit integer, 2147483647
  // being the largest.
  if (!std::regex_match(s->Session, SessionPattern()))
    return Fail(op, Kind::Protocol,
                "the account service returned a session string this launcher will not use");
  if (s->ProfileID < 1 || s->ProfileID > 2147483647)
    return Fail(op, Kind::Protocol, "the account service returned an unusable character id");
  return s;
}

// Needs no sign-in: the token is empty, so do_ sends no Authorization header.
Result<std::vector<Realm>> Client::Realms(const Context& ctx) const {
  auto l = doJSON<RealmList>(ctx, {"Realms", "GET", "/api/v1/realms", {}, "", std::nullopt});
  if (!l) return l.error();
  return std::move(l->realms);
}

Result<account::Challenge> Client::Challenge(const Context& ctx, std::string_view purpose) const {
  const std::string op = "Challenge";
  if (purpose.empty()) return Fail(op, Kind::BadRequest, "captcha purpose is empty");
  auto c = doJSON<account::Challenge>(ctx, {op,
                                            "GET",
                                            "/api/v1/captcha/challenge",
                                            {{"purpose", std::string(purpose)}},
                                            "",
                                            std::nullopt});
  if (!c) return c;
  if (c->Token.empty())
    return Fail(op, Kind::Protocol, "the account service returned an empty challenge");
  // A reply that leaves the purpose out gets the one asked for. RefreshChallenge cannot do this,
  // since it knows only the token.
  if (c->Purpose.empty()) c->Purpose = purpose;
  return c;
}

Result<account::Challenge> Client::RefreshChallenge(const Context& ctx,
                                                    std::string_view token) const {
  const std::string op = "RefreshChallenge";
  if (token.empty()) return Fail(op, Kind::BadRequest, "no challenge to refresh");
  auto c = doJSON<account::Challenge>(
      ctx, {op, "POST", "/api/v1/captcha/refresh", {}, "", Body({{"token", token}})});
  if (c && c->Token.empty())
    return Fail(op, Kind::Protocol, "the account service returned an empty challenge");
  return c;
}

// Goes through do_ because the reply is image bytes, not JSON; the last field of the Call replaces
// the default Accept header. The content type handed back is whatever the reply's header says.
Result<Image> Client::CaptchaImage(const Context& ctx, std::string_view token) const {
  const std::string op = "CaptchaImage";
  if (token.empty()) return Fail(op, Kind::BadRequest, "no challenge token");
  auto r = do_(ctx, {op,
                     "GET",
                     "/api/v1/captcha/image",
                     {{"token", std::string(token)}},
                     "",
                     std::nullopt,
                     "image/png"});
  if (!r) return r.error();
  if (r->body.empty())
    return Fail(op, Kind::Protocol, "the account service returned an empty image");
  return Image{std::move(r->contentType), std::move(r->body)};
}

Result<TextChallenge> Client::CaptchaText(const Context& ctx, std::string_view token) const {
  const std::string op = "CaptchaText";
  if (token.empty()) return Fail(op, Kind::BadRequest, "no challenge token");
  auto t = doJSON<TextChallenge>(
      ctx, {op, "GET", "/api/v1/captcha/text", {{"token", std::string(token)}}, "", std::nullopt});
  // A reply can decode well and still hold no question, which would leave the user nothing to
  // answer.
  if (t && t->Question.empty())
    return Fail(op, Kind::Protocol, "the account service returned an empty question");
  return t;
}

std::string Client::WidgetURL(std::string_view purpose, std::string_view echo) const {
  return endpoint("/embed/captcha/v1",
                  {{"echo", std::string(echo)}, {"purpose", std::string(purpose)}});
}

// Uses the widget URL from the service's demand if there is one, and otherwise builds the standard
// one. Either way the URL carries the caller's echo, which the caller must keep for
// VerifyWidgetMessage.
Result<std::string> Client::WidgetURLFor(const std::optional<Demand>& demand,
                                         std::string_view echo) const {
  const std::string op = "WidgetURLFor";
  if (echo.empty()) return Fail(op, Kind::BadRequest, "echo nonce is empty");
  if (demand && !demand->WidgetURL.empty()) {
    auto u = ParseURL(demand->WidgetURL);
    if (!u)
      return Fail(op, Kind::Protocol, "the account service sent an unusable widget URL", u.error());
    // VerifyWidgetMessage accepts messages from this client's origin only, so a widget on another
    // origin could never deliver its solution.
    if (u->Origin() != Origin())
      return Fail(
          op, Kind::Protocol,
          "the account service sent a widget URL on a different origin (" + u->Origin() + ")");
    Query q = ParseQuery(u->rawQuery);
    // Replaces an echo the URL already has and keeps the other parameters:
    // "echo=old&purpose=login" with echo "n1" ends up with echo "n1" and purpose "login".
    q["echo"] = std::string(echo);
    u->rawQuery = EncodeQuery(q);
    return u->String();
  }
  // With no demand, or one that names no purpose, the widget is opened for "login".
  std::string purpose = demand ? demand->Challenge.Purpose : "";
  if (purpose.empty()) purpose = "login";
  return WidgetURL(purpose, echo);
}

// The checks run from the outside in: the origin comes before the parser, so text from another
// page is never decoded, and the type and nonce come before the solution is looked at.
Result<Solution> Client::VerifyWidgetMessage(std::string_view origin, std::string_view echo,
                                             std::string_view message) const {
  const std::string op = "VerifyWidgetMessage";
  if (echo.empty()) return Fail(op, Kind::BadRequest, "no echo nonce to compare against");
  if (origin != Origin())
    return Fail(op, Kind::BadRequest, "ignoring a captcha message from " + quoteCut(origin));
  WidgetMessage m;
  if (hm::Error err = json::Unmarshal(message, m))
    return Fail(op, Kind::Protocol, "unreadable captcha message", err);
  if (m.Type != "hmcaptcha.solved")
    return Fail(op, Kind::BadRequest, "ignoring a captcha message of type " + quoteCut(m.Type));
  // The nonce ties the message to the widget opened with this echo, so a solution from an earlier
  // one is refused. The constant-time comparison keeps its duration from showing how much of a
  // guess matched.
  if (!ConstantTimeEqual(m.Echo, echo))
    return Fail(op, Kind::BadRequest, "captcha message has the wrong nonce");
  // Either part is enough. Only its presence is tested; whether the solution is right is not
  // decided here.
  if (!m.Payload.PoW && !m.Payload.Visual)
    return Fail(op, Kind::BadRequest, "captcha message carried no solution");
  return Solution{m.Payload.PoW, m.Payload.Visual};
}

}  // namespace hm::account
