#include "base/files.h"

#include <atomic>
#include <cerrno>

#ifdef _WIN32
#include <windows.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "base/format.h"
#include "base/utf8.h"

namespace hm {

fs::path PathFromUtf8(std::string_view utf8) {
  return fs::path(std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

std::string PathToUtf8(const fs::path& p) {
  auto u8 = p.u8string();
  return std::string(reinterpret_cast<const char*>(u8.data()), u8.size());
}

namespace {

Error PathErr(const char* op, const fs::path& p, Error err) {
  return MakeError(PathError{op, PathToUtf8(p), std::move(err)});
}

#ifdef _WIN32
const wchar_t* W(const fs::path& p) {
  return p.c_str();
}

int64_t FileTimeToUnixNanos(FILETIME ft) {
  int64_t t = (static_cast<int64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  return (t - 116444736000000000LL) * 100;
}
#endif

}  // namespace

Result<std::string> ReadFile(const fs::path& path) {
#ifdef _WIN32
  HANDLE h =
      CreateFileW(W(path), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return PathErr("open", path, LastSysError());
  std::string out;
  LARGE_INTEGER size{};
  if (GetFileSizeEx(h, &size)) out.reserve(static_cast<size_t>(size.QuadPart));
  char buf[65536];
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(h, buf, sizeof buf, &n, nullptr)) {
      Error err = LastSysError();
      CloseHandle(h);
      return PathErr("read", path, err);
    }
    if (n == 0) break;
    out.append(buf, n);
  }
  CloseHandle(h);
  return out;
#else
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return PathErr("open", path, LastSysError());
  std::string out;
  struct stat st {};
  if (fstat(fd, &st) == 0 && st.st_size > 0) out.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      Error err = LastSysError();
      ::close(fd);
      return PathErr("read", path, err);
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
#endif
}

Error WriteFile(const fs::path& path, std::string_view data, unsigned mode) {
#ifdef _WIN32
  (void)mode;
  HANDLE h = CreateFileW(W(path), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return PathErr("open", path, LastSysError());
  size_t off = 0;
  while (off < data.size()) {
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(data.size() - off, 1 << 30));
    DWORD n = 0;
    if (!::WriteFile(h, data.data() + off, chunk, &n, nullptr)) {
      Error err = LastSysError();
      CloseHandle(h);
      return PathErr("write", path, err);
    }
    off += n;
  }
  if (!CloseHandle(h)) return PathErr("close", path, LastSysError());
  return Error();
#else
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return PathErr("open", path, LastSysError());
  size_t off = 0;
  while (off < data.size()) {
    ssize_t n = ::write(fd, data.data() + off, data.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      Error err = LastSysError();
      ::close(fd);
      return PathErr("write", path, err);
    }
    off += static_cast<size_t>(n);
  }
  if (::close(fd) != 0) return PathErr("close", path, LastSysError());
  return Error();
#endif
}

Error WriteFileAtomic(const fs::path& path, std::string_view data, unsigned mode) {
  static std::atomic<uint64_t> counter{0};
  fs::path tmp = path;
  tmp += PathFromUtf8(Sprintf(".%d.%d.tmp",
                              static_cast<int64_t>(
#ifdef _WIN32
                                  GetCurrentProcessId()
#else
                                  getpid()
#endif
                                      ),
                              ++counter));
  if (Error err = WriteFile(tmp, data, mode)) {
    std::error_code ec;
    fs::remove(tmp, ec);
    return err;
  }
  if (Error err = Rename(tmp, path)) {
    std::error_code ec;
    fs::remove(tmp, ec);
    return err;
  }
  return Error();
}

Error Rename(const fs::path& from, const fs::path& to) {
#ifdef _WIN32
  if (MoveFileExW(W(from), W(to), MOVEFILE_REPLACE_EXISTING)) return Error();
#else
  if (::rename(from.c_str(), to.c_str()) == 0) return Error();
#endif
  return MakeError(LinkError{"rename", PathToUtf8(from), PathToUtf8(to), LastSysError()});
}

Error RenameRetry(const Context& ctx, const fs::path& from, const fs::path& to, int tries,
                  Duration wait) {
  Error err;
  for (int i = 0; i < tries; ++i) {
    if (i > 0) {
      if (Error c = Sleep(ctx, wait)) return c;
    }
    err = Rename(from, to);
    if (!err) return Error();
  }
  return err;
}

Error Remove(const fs::path& path) {
#ifdef _WIN32
  if (DeleteFileW(W(path))) return Error();
  DWORD code = GetLastError();
  if (RemoveDirectoryW(W(path))) return Error();
  DWORD dirCode = GetLastError();
  // ERROR_DIRECTORY (267): the path is a file, so the file's error stands.
  return PathErr("remove", path, WinError(dirCode == 267 || dirCode == 3 ? code : dirCode));
#else
  if (::unlink(path.c_str()) == 0) return Error();
  int code = errno;
  if (::rmdir(path.c_str()) == 0) return Error();
  int dirCode = errno;
  return PathErr("remove", path, ErrnoError(dirCode == ENOTDIR ? code : dirCode));
#endif
}

Error MkdirAll(const fs::path& path, unsigned mode) {
  std::error_code ec;
  if (fs::is_directory(path, ec)) return Error();
  if (path.has_parent_path() && path.parent_path() != path) {
    if (Error err = MkdirAll(path.parent_path(), mode)) return err;
  }
#ifdef _WIN32
  (void)mode;
  if (CreateDirectoryW(W(path), nullptr)) return Error();
  if (GetLastError() == ERROR_ALREADY_EXISTS && fs::is_directory(path, ec)) return Error();
#else
  if (::mkdir(path.c_str(), mode) == 0) return Error();
  if (errno == EEXIST && fs::is_directory(path, ec)) return Error();
#endif
  return PathErr("mkdir", path, LastSysError());
}

Result<FileInfo> Stat(const fs::path& path) {
  FileInfo info;
#ifdef _WIN32
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(W(path), GetFileExInfoStandard, &data))
    return PathErr("stat", path, LastSysError());
  info.size = (static_cast<int64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  info.mtimeNanos = FileTimeToUnixNanos(data.ftLastWriteTime);
  info.isDir = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  info.readOnly = (data.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
#else
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return PathErr("stat", path, LastSysError());
  info.size = st.st_size;
  info.mtimeNanos = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  info.isDir = S_ISDIR(st.st_mode);
  info.readOnly = (st.st_mode & 0222) == 0;
#endif
  return info;
}

Result<std::vector<std::string>> ReadDirNames(const fs::path& dir) {
  std::vector<std::string> names;
#ifdef _WIN32
  WIN32_FIND_DATAW fd{};
  fs::path pattern = dir / L"*";
  HANDLE h = FindFirstFileW(W(pattern), &fd);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD code = GetLastError();
    if (code == ERROR_FILE_NOT_FOUND) return names;
    return PathErr("open", dir, WinError(code));
  }
  do {
    std::u16string_view n(reinterpret_cast<const char16_t*>(fd.cFileName));
    if (n == u"." || n == u"..") continue;
    names.push_back(Utf16ToUtf8(n));
  } while (FindNextFileW(h, &fd));
  FindClose(h);
#else
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return PathErr("open", dir, LastSysError());
  while (dirent* e = ::readdir(d)) {
    std::string_view n(e->d_name);
    if (n == "." || n == "..") continue;
    names.emplace_back(n);
  }
  ::closedir(d);
#endif
  return names;
}

}  // namespace hm

namespace hm {

Result<std::string> MkdirTemp(const std::string& dir, std::string_view prefix) {
  std::error_code ec;
  fs::path base = dir.empty() ? fs::temp_directory_path(ec) : PathFromUtf8(dir);
  if (ec) return Errorf("no temporary folder: %s", ec.message());
  static std::atomic<uint64_t> counter{0};
  uint64_t seed = static_cast<uint64_t>(Clock::now().time_since_epoch().count());
  for (int attempt = 0; attempt < 100; ++attempt) {
    uint64_t n = (seed ^ (++counter * 0x9e3779b97f4a7c15ULL)) % 1000000000ULL;
    fs::path p = base / PathFromUtf8(Sprintf("%s%d", prefix, n));
#ifdef _WIN32
    if (CreateDirectoryW(p.c_str(), nullptr)) return PathToUtf8(p);
    if (GetLastError() != ERROR_ALREADY_EXISTS) return PathErr("mkdir", p, LastSysError());
#else
    if (::mkdir(p.c_str(), 0700) == 0) return PathToUtf8(p);
    if (errno != EEXIST) return PathErr("mkdir", p, LastSysError());
#endif
  }
  return Errorf("mkdir temp: could not find a free name in %s", PathToUtf8(base));
}

}  // namespace hm

namespace hm {

OutputFile::OutputFile(OutputFile&& other) noexcept {
  *this = std::move(other);
}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
  if (this != &other) {
    Close().ignore();
    path_ = std::move(other.path_);
#ifdef _WIN32
    handle_ = std::exchange(other.handle_, nullptr);
#else
    fd_ = std::exchange(other.fd_, -1);
#endif
  }
  return *this;
}

OutputFile::~OutputFile() {
  Close().ignore();
}

#ifdef _WIN32
Result<OutputFile> OutputFile::Create(const fs::path& path, unsigned) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                         CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return PathErr("open", path, LastSysError());
  OutputFile f;
  f.path_ = path;
  f.handle_ = h;
  return f;
}

bool OutputFile::IsOpen() const {
  return handle_ != nullptr;
}

Error OutputFile::Write(std::string_view data) {
  if (!handle_) return PathErr("write", path_, NewError("file already closed"));
  while (!data.empty()) {
    DWORD n = 0;
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(data.size(), 1 << 30));
    if (!::WriteFile(static_cast<HANDLE>(handle_), data.data(), chunk, &n, nullptr))
      return PathErr("write", path_, LastSysError());
    data.remove_prefix(n);
  }
  return Error();
}

Error OutputFile::Close() {
  if (!handle_) return Error();
  HANDLE h = static_cast<HANDLE>(std::exchange(handle_, nullptr));
  if (!CloseHandle(h)) return PathErr("close", path_, LastSysError());
  return Error();
}
#else
Result<OutputFile> OutputFile::Create(const fs::path& path, unsigned mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return PathErr("open", path, LastSysError());
  OutputFile f;
  f.path_ = path;
  f.fd_ = fd;
  return f;
}

bool OutputFile::IsOpen() const {
  return fd_ >= 0;
}

Error OutputFile::Write(std::string_view data) {
  if (fd_ < 0) return PathErr("write", path_, NewError("file already closed"));
  while (!data.empty()) {
    ssize_t n = ::write(fd_, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return PathErr("write", path_, LastSysError());
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return Error();
}

Error OutputFile::Close() {
  if (fd_ < 0) return Error();
  if (::close(std::exchange(fd_, -1)) != 0) return PathErr("close", path_, LastSysError());
  return Error();
}
#endif

}  // namespace hm
