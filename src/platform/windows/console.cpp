#include "platform/console.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <iostream>

namespace hm::platform {

void UseBinaryStdio() {
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}

bool StderrIsTerminal() {
  return _isatty(_fileno(stderr)) != 0;
}

bool StdinIsTerminal() {
  return _isatty(_fileno(stdin)) != 0;
}

int TerminalColumns() {
  if (auto cols = ColumnsFromEnv()) return *cols;
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info)) {
    int width = info.srWindow.Right - info.srWindow.Left + 1;
    if (width > 0) return width;
  }
  return 80;
}

// A GUI-subsystem program gets no console; when its output is not redirected
// it borrows the console of the one that started it.
void UseParentConsole() {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (out != nullptr && out != INVALID_HANDLE_VALUE) return;
  if (!AttachConsole(ATTACH_PARENT_PROCESS)) return;
  std::freopen("CONOUT$", "w", stdout);
  std::freopen("CONOUT$", "w", stderr);
}

// The console's Ctrl-C ends a pending read of the console, so a plain read is
// enough here.
Result<std::optional<std::string>> ReadStdinLine(const Context& ctx) {
  std::string line;
  bool ok = static_cast<bool>(std::getline(std::cin, line));
  if (!ok) std::cin.clear();
  if (Error err = ctx.Err()) return err;
  if (!ok) return std::optional<std::string>();
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return std::optional<std::string>(std::move(line));
}

Result<std::optional<std::string>> ReadStdinSecret(const Context& ctx, std::string_view prompt) {
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  DWORD saved = 0;
  if (!GetConsoleMode(in, &saved)) return ReadStdinLine(ctx);
  SetConsoleMode(in, saved & ~static_cast<DWORD>(ENABLE_ECHO_INPUT));
  std::fwrite(prompt.data(), 1, prompt.size(), stderr);
  std::fflush(stderr);
  auto line = ReadStdinLine(ctx);
  SetConsoleMode(in, saved);
  std::fputc('\n', stderr);  // the console did not show the typed line end
  return line;
}

}  // namespace hm::platform
