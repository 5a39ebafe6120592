/*
 * Implements RawFile directly on system descriptors, with one openPath per platform. Create or
 * OpenRead stores the name and descriptor, Write and Read work on that descriptor, and Close,
 * which the destructor also runs, sets it back to -1. Failures become a PathError holding the
 * operation, the UTF-8 name and the errno value.
 */
#include "fetch/files_io.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace hm::fetch {
namespace {

#ifdef _WIN32
// Text mode on Windows would translate line endings and so change the bytes.
constexpr int kBinary = O_BINARY;
int openPath(const fs::path& p, int flags) {
  return _wopen(p.c_str(), flags | kBinary, _S_IREAD | _S_IWRITE);
}
#else
int openPath(const fs::path& p, int flags) {
  return ::open(p.c_str(), flags | O_CLOEXEC, 0666);
}
#endif

Error pathError(const char* op, const std::string& name, int code) {
  return MakeError(PathError{op, name, ErrnoError(code)});
}

}  // namespace

RawFile::~RawFile() {
  Close().ignore();
}

Error RawFile::Create(const fs::path& path) {
  name_ = PathToUtf8(path);
  fd_ = openPath(path, O_RDWR | O_CREAT | O_TRUNC);
  if (fd_ < 0) return pathError("open", name_, errno);
  return Error();
}

Error RawFile::OpenRead(const fs::path& path) {
  name_ = PathToUtf8(path);
  fd_ = openPath(path, O_RDONLY);
  if (fd_ < 0) return pathError("open", name_, errno);
  return Error();
}

Error RawFile::Write(std::string_view data) {
  // One write may take only part of the data, so the loop drops what was accepted and sends the
  // rest.
  while (!data.empty()) {
    auto n = ::write(fd_, data.data(), static_cast<unsigned>(data.size()));
    if (n < 0) {
      if (errno == EINTR) continue;
      return pathError("write", name_, errno);
    }
    if (n == 0) return pathError("write", name_, ENOSPC);
    data.remove_prefix(static_cast<size_t>(n));
  }
  return Error();
}

Result<size_t> RawFile::Read(char* buf, size_t n) {
  for (;;) {
    auto got = ::read(fd_, buf, static_cast<unsigned>(n));
    if (got >= 0) return static_cast<size_t>(got);
    if (errno != EINTR) return pathError("read", name_, errno);
  }
}

Error RawFile::Close() {
  if (fd_ < 0) return Error();
  int rc = ::close(fd_);
  // Reset before rc is checked, so a second Close cannot hit a descriptor number that has since
  // been reused.
  fd_ = -1;
  if (rc != 0) return pathError("close", name_, errno);
  return Error();
}

}  // namespace hm::fetch
