/*
 * Reads lines from standard input until a context ends, asks for secrets with echo off, and finds
 * the terminal's width. The secret reader gets its line through the plain one, so both draw on one
 * static buffer. That buffer has no lock, so reads must not overlap across threads.
 */
#include "platform/console.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include <cstdio>

namespace hm::platform {

void UseBinaryStdio() {}

bool StderrIsTerminal() {
  return isatty(fileno(stderr)) != 0;
}

bool StdinIsTerminal() {
  return isatty(STDIN_FILENO) != 0;
}

int TerminalColumns() {
  if (auto cols = ColumnsFromEnv()) return *cols;
  winsize ws{};
  // The call can succeed with a width of 0 when the size is unknown; that falls through to 80.
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  return 80;
}

void UseParentConsole() {}

Result<std::optional<std::string>> ReadStdinLine(const Context& ctx) {
  static std::string pending;  // typed ahead of the line asked for
  for (;;) {
    if (auto nl = pending.find('\n'); nl != std::string::npos) {
      std::string line = pending.substr(0, nl);
      // The newline goes too: "ab\ncd" returns "ab" and leaves "cd" for the next call.
      pending.erase(0, nl + 1);
      return std::optional<std::string>(std::move(line));
    }
    if (Error err = ctx.Err()) return err;
    pollfd in{STDIN_FILENO, POLLIN, 0};
    // The 100 ms limit brings the loop back to the context check even when nothing is typed.
    if (poll(&in, 1, 100) <= 0) continue;
    char buf[512];
    ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (Error err = ctx.Err()) return err;
      return std::optional<std::string>();
    }
    pending.append(buf, static_cast<size_t>(n));
  }
}

Result<std::optional<std::string>> ReadStdinSecret(const Context& ctx, std::string_view prompt) {
  termios saved{};
  // Without a terminal there is no echo to turn off, and the prompt is not written.
  if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &saved) != 0) return ReadStdinLine(ctx);
  termios quiet = saved;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  quiet.c_lflag |= ECHONL;
  // Now, not after a flush: what was typed ahead is kept.
  tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
  std::fwrite(prompt.data(), 1, prompt.size(), stderr);
  std::fflush(stderr);
  auto line = ReadStdinLine(ctx);
  tcsetattr(STDIN_FILENO, TCSANOW, &saved);
  if (!line || !*line) std::fputc('\n', stderr);  // the line end the player never typed
  return line;
}

}  // namespace hm::platform
