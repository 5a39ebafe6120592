#include "shell/serve.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <list>
#include <mutex>
#include <utility>
#include <vector>

#include "base/format.h"
#include "base/strings.h"
#include "platform/socket.h"
#include "shell/assets.h"
#include "shell/http_server.h"
#include "shell/runtime_script.h"
#include "shell/token.h"

namespace hm::shell {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kRuntimePath = "/hm-runtime.js";
constexpr std::string_view kJSON = "application/json";
constexpr std::string_view kText = "text/plain; charset=utf-8";
// How long an answer waits for the event streams to write what came before it.
constexpr std::chrono::milliseconds kAnswerAfterEvents{2000};

// One open event stream: events wait here until its connection writes them.
// Events are numbered as they are emitted; `written` is the last one the
// connection has taken.
struct Subscriber {
  std::mutex mu;
  std::condition_variable cv;       // an event waits, or the stream closes
  std::condition_variable flushed;  // `written` moved, or the stream ended
  std::deque<std::pair<uint64_t, std::string>> pending;
  uint64_t written = 0;
  bool closed = false;
};

// The shell context of serve: events go to every open stream; there is no
// window to pick files with, minimise or show, and no desktop of its own to
// open links or folders on (the page may be in a browser anywhere; it shows
// the log and the support bundle's path itself).
class ServeWindow final : public app::Window {
 public:
  explicit ServeWindow(std::function<void()> show) : show_(std::move(show)) {}

  Result<std::string> ChooseDirectory(const std::string&, const std::string&) override {
    return app::ErrNoWindow;
  }
  Result<std::string> ChooseFile(const std::string&, const std::string&, const std::string&,
                                 const std::string&) override {
    return app::ErrNoWindow;
  }
  void Emit(const std::string& name, const std::string& payloadJSON) override {
    std::string block = "event: " + name + "\ndata: " + payloadJSON + "\n\n";
    std::lock_guard lk(mu_);
    uint64_t n = ++emitted_;
    for (auto& s : subs_) {
      std::lock_guard slk(s->mu);
      // A stream this far behind has lost its reader; its wait ends here.
      if (s->pending.size() < 1024)
        s->pending.emplace_back(n, block);
      else
        s->written = n;
      s->cv.notify_all();
    }
  }
  // Waits, at most `limit`, until every open stream has written the events
  // emitted so far. Events and answers travel on connections of their own:
  // an answer sent after this never overtakes a push made before it (the
  // state a re-check pushed on its way reaching the page after its answer).
  void awaitWritten(std::chrono::milliseconds limit) {
    std::vector<std::shared_ptr<Subscriber>> subs;
    uint64_t upTo = 0;
    {
      std::lock_guard lk(mu_);
      subs.assign(subs_.begin(), subs_.end());
      upTo = emitted_;
    }
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (auto& s : subs) {
      std::unique_lock lk(s->mu);
      s->flushed.wait_until(lk, deadline, [&] { return s->closed || s->written >= upTo; });
    }
  }
  void Minimise() override {}
  void OpenURL(const std::string&) override {}
  void OpenFolder(const std::string&) override {}
  void Quit() override { quit_ = true; }
  void Show() override {
    if (show_) show_();
  }

  std::shared_ptr<Subscriber> subscribe() {
    auto s = std::make_shared<Subscriber>();
    std::lock_guard lk(mu_);
    s->written = emitted_;
    subs_.push_back(s);
    return s;
  }
  void unsubscribe(const std::shared_ptr<Subscriber>& s) {
    std::lock_guard lk(mu_);
    subs_.remove(s);
    if (subs_.empty()) unwatchedSince_ = std::chrono::steady_clock::now();
  }
  // True when no page has held an event stream for at least d.
  bool unwatchedFor(std::chrono::milliseconds d) {
    std::lock_guard lk(mu_);
    return subs_.empty() && std::chrono::steady_clock::now() - unwatchedSince_ >= d;
  }
  void closeAll() {
    std::lock_guard lk(mu_);
    for (auto& s : subs_) {
      std::lock_guard slk(s->mu);
      s->closed = true;
      s->cv.notify_all();
    }
  }
  bool takeQuit() { return quit_.exchange(false); }

 private:
  std::mutex mu_;
  std::list<std::shared_ptr<Subscriber>> subs_;
  uint64_t emitted_ = 0;
  std::chrono::steady_clock::time_point unwatchedSince_ = std::chrono::steady_clock::now();
  std::atomic<bool> quit_{false};
  std::function<void()> show_;
};

class Server {
 public:
  Server(app::ShellHooks& app, const app::Bridge& bridge, std::string token, uint16_t port,
         std::function<void()> show)
      : app_(app),
        bridge_(bridge),
        token_(std::move(token)),
        port_(port),
        window_(std::make_shared<ServeWindow>(std::move(show))),
        runtime_(runtimeScript(Transport::Loopback, bridge.Names())) {}

  std::shared_ptr<ServeWindow> window() const { return window_; }

  // Host, origin and token are checked on the head, before any body is read.
  // The page's own files need no token, but only a request with it is trusted.
  Admission admit(const Request& head) const {
    if (!hostAllowed(head.header("host")) || !originAllowed(head.header("origin")))
      return {.refuse = 403};
    bool token = ConstantTimeEqual(head.header("x-hollowmarch-token"), token_);
    if ((HasPrefix(head.path, "/bridge/") || HasPrefix(head.path, "/runtime/")) && !token)
      return {.refuse = 403};
    return {.trusted = token};
  }

  void handle(const Request& req, Response& resp) {
    if (HasPrefix(req.path, "/bridge/") || HasPrefix(req.path, "/runtime/")) {
      // The stream is the one GET under these prefixes; a POST to the same path falls through to
      // call as an operation named "events".
      if (req.path == "/bridge/events" && req.method == "GET") return stream(resp);
      if (req.method != "POST") {
        resp.Send(405, kText, "method not allowed").ignore();
        return;
      }
      return HasPrefix(req.path, "/bridge/") ? call(req, resp) : runtimeAction(req, resp);
    }
    if (req.method != "GET" && req.method != "HEAD") {
      resp.Send(405, kText, "method not allowed").ignore();
      return;
    }
    page(req, resp);
  }

 private:
  bool hostAllowed(std::string_view host) const {
    std::string port = Sprintf(":%d", port_);
    // The port must be written out and match. With port 8080, "localhost:8080" leaves the name
    // "localhost" and passes, while plain "localhost" is refused.
    if (!HasSuffix(host, port)) return false;
    std::string_view name = host.substr(0, host.size() - port.size());
    return name == "127.0.0.1" || EqualFold(name, "localhost") || name == "[::1]";
  }
  bool originAllowed(const std::string& origin) const {
    return origin.empty() ||
           (HasPrefix(origin, "http://") && hostAllowed(std::string_view(origin).substr(7)));
  }

  void page(const Request& req, Response& resp) {
    if (req.path == kRuntimePath) {
      resp.Send(200, ContentType(".js"), runtime_).ignore();
      return;
    }
    const Asset* a = FindAsset(req.path);
    if (a == nullptr) {
      resp.Send(404, kText, "not found").ignore();
      return;
    }
    if (a->path == "index.html") {
      // No other page may frame it (and trick a click out of the player).
      resp.Send(
              200, ContentType(a->path), servedIndex(a->data),
              "Referrer-Policy: no-referrer\r\nContent-Security-Policy: frame-ancestors 'none'\r\n"
              "X-Frame-Options: DENY\r\n")
          .ignore();
      return;
    }
    resp.Send(200, ContentType(a->path), a->data).ignore();
  }

  void call(const Request& req, Response& resp) {
    std::string op = req.path.substr(std::string_view("/bridge/").size());
    json::Value args = json::Value::array();
    if (!TrimSpace(req.body).empty()) {
      auto parsed = json::Parse(req.body);
      if (!parsed) {
        resp.Send(400, kText,
                  Sprintf("%s: arguments are not JSON: %s", op, parsed.error().message()))
            .ignore();
        return;
      }
      args = std::move(*parsed);
    }
    auto result = bridge_.Call(op, args);
    window_->awaitWritten(kAnswerAfterEvents);
    if (!result) {
      int status = Is(result.error(), app::ErrUnknownOperation) ? 404 : 400;
      resp.Send(status, kText, result.error().message()).ignore();
      return;
    }
    resp.Send(200, kJSON, *result).ignore();
  }

  void runtimeAction(const Request& req, Response& resp) {
    std::string action = req.path.substr(std::string_view("/runtime/").size());
    if (action == "quit") {
      window_->Quit();
    } else if (action != "minimise") {
      resp.Send(404, kText, "not found").ignore();
      return;
    }
    resp.Send(200, kJSON, "null").ignore();
  }

  void stream(Response& resp) {
    // Subscribed before the answer starts, so that no event after it is lost.
    auto sub = window_->subscribe();
    if (resp.Stream("text/event-stream")) {
      window_->unsubscribe(sub);
      return;
    }
    std::unique_lock lk(sub->mu);
    auto quietSince = std::chrono::steady_clock::now();
    for (;;) {
      bool woke = sub->cv.wait_for(lk, 1s, [&] { return sub->closed || !sub->pending.empty(); });
      if (sub->closed) break;
      // A page never sends after its request: anything readable is the
      // browser closing the stream (its tab has gone).
      if (!woke && resp.conn().WaitReadable(0ms)) break;
      auto now = std::chrono::steady_clock::now();
      if (!woke && now - quietSince < 15s) continue;
      quietSince = now;
      std::string out;
      if (!woke) out = ": keep-alive\n\n";
      uint64_t last = sub->written;
      while (!sub->pending.empty()) {
        last = sub->pending.front().first;
        out += sub->pending.front().second;
        sub->pending.pop_front();
      }
      lk.unlock();
      Error err = resp.Write(out);
      lk.lock();
      if (err) break;
      sub->written = last;
      sub->flushed.notify_all();
    }
    sub->closed = true;
    sub->flushed.notify_all();
    lk.unlock();
    window_->unsubscribe(sub);
  }

  app::ShellHooks& app_;
  const app::Bridge& bridge_;
  std::string token_;
  uint16_t port_;
  std::shared_ptr<ServeWindow> window_;
  std::string runtime_;
};

}  // namespace

// nullopt means the argument is a different one, an error that it is this flag with a bad port. A
// bare "--serve" gives 0, which lets the system choose a free port.
std::optional<Result<uint16_t>> parseServeFlag(std::string_view arg) {
  if (arg == "--serve") return Result<uint16_t>(uint16_t{0});
  if (!HasPrefix(arg, "--serve=")) return std::nullopt;
  std::string_view digits = arg.substr(8);
  unsigned long port = 0;
  for (char c : digits) {
    // Stops as soon as the value is too large, so it cannot overflow: "70000" ends at 70000 and is
    // refused below. At most five digits are taken, so "00080" is port 80 but "000080" is an
    // error.
    if (c < '0' || c > '9' || port > 65535) break;
    port = port * 10 + static_cast<unsigned long>(c - '0');
  }
  if (digits.empty() || digits.size() > 5 || port > 65535 ||
      digits.find_first_not_of("0123456789") != std::string_view::npos)
    return Result<uint16_t>(Errorf("--serve: bad port %q", digits));
  return Result<uint16_t>(static_cast<uint16_t>(port));
}

std::string servedIndex(std::string_view index) {
  std::string out(index);
  constexpr std::string_view kNone = "connect-src 'none'";
  // The loopback runtime talks to the server with fetch, which the page's policy would block while
  // it says 'none'.
  if (size_t at = out.find(kNone); at != std::string::npos)
    out.replace(at, kNone.size(), "connect-src 'self'");
  std::string tag = "<script src=\"" + std::string(kRuntimePath.substr(1)) + "\"></script>\n";
  size_t first = out.find("<script");
  // Put before the first script so that HMBackend and HMRuntime exist when the page's own scripts
  // run. A page without scripts gets it before "</body>", so one of the two must be present.
  out.insert(first == std::string::npos ? out.find("</body>") : first, tag);
  return out;
}

Error runServe(app::ShellHooks& app, const app::Bridge& bridge, const ServeOptions& options) {
  auto token = newToken();
  if (!token) return token.error();
  auto http = HttpServer::Listen(options.port);
  if (!http) return Errorf("serve: %w", http.error());
  std::string url = Sprintf("http://127.0.0.1:%d/#token=%s", (*http)->Port(), *token);
  std::function<void()> show;
  if (options.show) show = [&] { options.show(url); };
  Server server(app, bridge, *token, (*http)->Port(), show);
  platform::WatchStopSignals();
  std::string line = "HOLLOWMARCH_SERVE_URL=" + url;
  if (options.announce) {
    options.announce(line);
  } else {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
  }
  app.startup(server.window());
  auto stop = [&] {
    if (platform::StopSignalled()) return true;
    if (options.idleQuit.count() > 0 && server.window()->unwatchedFor(options.idleQuit) &&
        app.idle()) {
      if (options.note)
        options.note(
            Sprintf("serve: no page has been open for %d s and nothing runs; ending",
                    std::chrono::duration_cast<std::chrono::seconds>(options.idleQuit).count()));
      return true;
    }
    return server.window()->takeQuit() && !app.beforeClose();
  };
  (*http)->Serve([&](const Request& head) { return server.admit(head); },
                 [&](const Request& req, Response& resp) { server.handle(req, resp); },
                 [&] {
                   bool done = stop();
                   if (done) server.window()->closeAll();
                   return done;
                 });
  app.shutdown();
  (*http)->Wait();
  return Error();
}

}  // namespace hm::shell
