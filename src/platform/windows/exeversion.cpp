/*
 * Reads the four-part version number from the fixed block of an executable's version resource, not
 * from its text fields.
 */
#include <windows.h>

#include <vector>

#include "base/files.h"
#include "platform/exeversion.h"

namespace hm::platform {

Result<FileVersion> ReadFileVersion(std::string_view path) {
  fs::path p = PathFromUtf8(path);
  DWORD handle = 0;
  DWORD size = GetFileVersionInfoSizeW(p.c_str(), &handle);
  if (size == 0) return ErrNoVersionInfo;
  std::vector<unsigned char> info(size);
  if (!GetFileVersionInfoW(p.c_str(), 0, size, info.data()))
    return MakeError(PathError{"GetFileVersionInfo", std::string(path), LastSysError()});
  // Will point into info, so it is valid only as long as that vector.
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT len = 0;
  if (!VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &len) ||
      fixed == nullptr || len < sizeof(VS_FIXEDFILEINFO))
    return NewError("no fixed file info in version resource");
  // Each DWORD packs two parts, high word first: MS 0x00010002 and LS 0x00030004 give 1.2.3.4.
  return FileVersion{HIWORD(fixed->dwFileVersionMS), LOWORD(fixed->dwFileVersionMS),
                     HIWORD(fixed->dwFileVersionLS), LOWORD(fixed->dwFileVersionLS)};
}

}  // namespace hm::platform
