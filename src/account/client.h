// The account service client: one JSON-over-HTTP(S) API under a base URL.
// Immutable after New and safe for concurrent calls; tokens are arguments.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "account/captcha.h"
#include "account/error.h"
#include "account/records.h"
#include "base/context.h"
#include "base/result.h"
#include "base/url.h"
#include "platform/http.h"

namespace hm::account {

// Performs one HTTP exchange; the default is the platform transport.
using HTTPClient =
    std::function<Result<platform::HTTPResponse>(const Context&, const platform::HTTPRequest&)>;
using NowFunc = std::function<SystemTime()>;

inline constexpr const char* kDefaultUserAgent = "HollowmarchLauncher/0.0.0 (windows)";
inline constexpr size_t kMaxReply = 1 << 20;

class Client {
 public:
  // Empty or zero arguments take their defaults: the platform transport (which
  // never follows redirects), the default user agent, 20 seconds, the system clock.
  static Result<Client> New(std::string_view baseURL, HTTPClient http = {},
                            std::string userAgent = {}, Duration timeout = {}, NowFunc now = {});

  const std::string& BaseURL() const { return base_; }
  std::string Origin() const { return url_.Origin(); }
  SystemTime Now() const { return now_(); }

  Result<AuthResult> Register(const Context& ctx, RegisterRequest req) const;
  Result<AuthResult> Login(const Context& ctx, const LoginRequest& req) const;
  Result<Tokens> Refresh(const Context& ctx, std::string_view refreshToken) const;
  Result<account::Whoami> Whoami(const Context& ctx, std::string_view accessToken) const;
  hm::Error Logout(const Context& ctx, std::string_view accessToken,
                   std::string_view refreshToken) const;
  hm::Error LogoutAll(const Context& ctx, std::string_view accessToken) const;
  Result<CharacterList> Characters(const Context& ctx, std::string_view accessToken,
                                   std::string_view realm) const;
  Result<CharacterList> CreateCharacter(const Context& ctx, std::string_view accessToken,
                                        std::string_view realm, std::string_view name) const;
  Result<CharacterList> DeleteCharacter(const Context& ctx, std::string_view accessToken,
                                        int64_t profileID) const;
  Result<PlaySession> CreatePlaySession(const Context& ctx, std::string_view accessToken,
                                        const PlaySessionRequest& req) const;
  Result<std::vector<Realm>> Realms(const Context& ctx) const;

  // Captcha endpoints.
  Result<account::Challenge> Challenge(const Context& ctx, std::string_view purpose) const;
  Result<account::Challenge> RefreshChallenge(const Context& ctx, std::string_view token) const;
  Result<Image> CaptchaImage(const Context& ctx, std::string_view token) const;
  Result<TextChallenge> CaptchaText(const Context& ctx, std::string_view token) const;

  // The embedded captcha widget.
  std::string WidgetURL(std::string_view purpose, std::string_view echo) const;
  Result<std::string> WidgetURLFor(const std::optional<Demand>& demand,
                                   std::string_view echo) const;
  Result<Solution> VerifyWidgetMessage(std::string_view origin, std::string_view echo,
                                       std::string_view message) const;

  // One request through the package's only request path (exposed for tests).
  struct Call {
    std::string op, method, path;
    Query query;
    std::string token;
    std::optional<std::string> body;  // JSON, already encoded
    std::string accept;               // empty: application/json
  };
  struct Reply {
    int status = 0;
    std::string contentType;
    std::string body;
  };
  Result<Reply> do_(const Context& ctx, const Call& call) const;

 private:
  Client() = default;
  std::string endpoint(std::string_view path, const Query& query) const;
  template <class T>
  Result<T> doJSON(const Context& ctx, const Call& call) const;

  URL url_;
  std::string base_;
  HTTPClient http_;
  std::string userAgent_;
  Duration timeout_{};
  NowFunc now_;
};

}  // namespace hm::account
