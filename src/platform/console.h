// The process's standard streams.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/result.h"

namespace hm::platform {

// Standard output and error carry exactly the bytes written (no CR LF
// translation on Windows).
void UseBinaryStdio();
// True when standard error is a terminal (progress lines are shown there).
bool StderrIsTerminal();
// True when standard input is a terminal (questions can be asked there).
bool StdinIsTerminal();
// The width to wrap text to: COLUMNS when it holds a positive number, else the
// width of the terminal that standard output is, else 80.
int TerminalColumns();
// A window program started from a console writes its output there when its
// standard output goes nowhere else (nothing to do outside Windows).
void UseParentConsole();
// COLUMNS when it holds a positive number (TerminalColumns' first choice).
std::optional<int> ColumnsFromEnv();
// One line of standard input without its line end, read while watching ctx
// (Ctrl-C may be delivered to any thread, so a blocked read cannot count on
// being interrupted): ctx's error when it ends first, no line at the end of
// input.
Result<std::optional<std::string>> ReadStdinLine(const Context& ctx);
// The same for a secret: on a terminal, prompt is shown on standard error once
// what is typed is no longer shown (the line end is), and the terminal's echo
// is restored afterwards; from a pipe or file it is a plain line, unprompted.
Result<std::optional<std::string>> ReadStdinSecret(const Context& ctx, std::string_view prompt);

}  // namespace hm::platform
