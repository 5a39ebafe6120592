/*
 * Finds the user's download folder and measures free disk space. DownloadsDir takes the first
 * source that gives a path: an absolute XDG_DOWNLOAD_DIR from the environment, then the entry in
 * user-dirs.dirs, then Downloads under HOME.
 */
#include <sys/statvfs.h>

#include "base/files.h"
#include "base/oserror.h"
#include "base/strings.h"
#include "platform/env.h"
#include "platform/folders.h"

namespace hm::platform {
namespace {

// XDG_DOWNLOAD_DIR from user-dirs.dirs: a line XDG_DOWNLOAD_DIR="$HOME/..."
// (xdg-user-dirs writes only absolute paths or ones relative to $HOME).
std::string UserDirsDownload(const std::string& home) {
  std::string config = Getenv("XDG_CONFIG_HOME");
  // A relative XDG_CONFIG_HOME is ignored just like an unset one.
  if (config.empty() || config[0] != '/') config = home + "/.config";
  auto text = ReadFile(PathFromUtf8(config + "/user-dirs.dirs"));
  if (!text) return "";
  for (const auto& raw : Split(*text, "\n")) {
    std::string_view line = TrimSpace(raw);
    if (!HasPrefix(line, "XDG_DOWNLOAD_DIR=")) continue;
    // 17 is the length of the prefix with its '=', which leaves the quoted value.
    line.remove_prefix(17);
    if (line.size() < 2 || line.front() != '"' || line.back() != '"') continue;
    std::string_view value = line.substr(1, line.size() - 2);
    if (HasPrefix(value, "$HOME")) return home + std::string(value.substr(5));
    if (HasPrefix(value, "/")) return std::string(value);
  }
  return "";
}

}  // namespace

std::string DownloadsDir() {
  std::string env = Getenv("XDG_DOWNLOAD_DIR");
  if (HasPrefix(env, "/")) return env;
  std::string home = Getenv("HOME");
  std::string dir = UserDirsDownload(home);
  if (!dir.empty()) return dir;
  return home + "/Downloads";
}

Result<uint64_t> FreeBytes(std::string_view dir) {
  struct statvfs st {};
  std::string path(dir);
  if (::statvfs(path.c_str(), &st) != 0)
    return MakeError(PathError{"statvfs", path, LastSysError()});
  // f_bavail counts the blocks open to unprivileged users, in units of f_frsize; the cast makes
  // the product 64 bits wide.
  return static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
}

}  // namespace hm::platform
