/*
 * Writes a file afresh instead of overwriting: the old entry is unlinked and O_EXCL insists on
 * creating a new one, so other hard links to the old file keep their content.
 */
#include "platform/newfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

namespace hm::platform {
namespace {

Error PathErr(const char* op, const fs::path& p, Error err) {
  return MakeError(PathError{op, PathToUtf8(p), std::move(err)});
}

Error WriteAll(int fd, std::string_view data) {
  size_t off = 0;
  while (off < data.size()) {
    // write may take only part of the data, so off advances by what was accepted.
    ssize_t n = ::write(fd, data.data() + off, data.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return LastSysError();
    }
    off += static_cast<size_t>(n);
  }
  return Error();
}

}  // namespace

Error WriteNewFile(const fs::path& path, std::string_view data, unsigned mode) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT)
    return PathErr("remove", path, LastSysError());
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode & 0777);
  if (fd < 0) return PathErr("open", path, LastSysError());
  Error err;
  // open's mode is cut by the umask: 0755 under umask 077 gives 0700, which this restores.
  if (::fchmod(fd, mode & 0777) != 0) err = PathErr("chmod", path, LastSysError());
  if (!err) {
    if (Error w = WriteAll(fd, data)) err = PathErr("write", path, w);
  }
  if (::close(fd) != 0 && !err) err = PathErr("close", path, LastSysError());
  return err;
}

}  // namespace hm::platform
