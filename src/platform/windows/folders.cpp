/*
 * Finds the user's Downloads folder and the space left for a directory, taking and returning paths
 * as UTF-8.
 */
#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

#include "base/files.h"
#include "base/oserror.h"
#include "platform/env.h"
#include "platform/folders.h"

namespace hm::platform {

std::string DownloadsDir() {
  PWSTR path = nullptr;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Downloads, 0, nullptr, &path))) {
    std::string dir = PathToUtf8(fs::path(path));
    CoTaskMemFree(path);
    return dir;
  }
  // The shell wants this pointer released after a failure too; CoTaskMemFree ignores null.
  CoTaskMemFree(path);
  auto home = UserHomeDir();
  return PathToUtf8(PathFromUtf8(home ? *home : "") / L"Downloads");
}

Result<uint64_t> FreeBytes(std::string_view dir) {
  // Receives the bytes available to the calling user, which a quota can hold below the volume's
  // free total.
  ULARGE_INTEGER avail{};
  fs::path p = PathFromUtf8(dir);
  if (!GetDiskFreeSpaceExW(p.c_str(), &avail, nullptr, nullptr))
    return MakeError(PathError{"GetDiskFreeSpaceEx", std::string(dir), LastSysError()});
  return static_cast<uint64_t>(avail.QuadPart);
}

}  // namespace hm::platform
