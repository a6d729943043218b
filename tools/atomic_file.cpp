#include "tools/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#ifdef _WIN32
#ifndef NOMINMAX  // the C++ library may have defined it
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <io.h>
#include <windows.h>
#else
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>
#endif

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <utility>

namespace tools {
namespace {

// The temporary files a signal handler may need to remove: one slot each,
// in fixed buffers, since the handler may only make async-signal-safe
// calls. A slot is free, being filled, or holds a file to remove.
enum SlotState : int { kFree, kFilling, kHeld };
struct PendingFile {
  char path[4096];
  std::atomic<int> fd{-1};  // Windows removes no file that is still open
  std::atomic<int> state{kFree};
};
// A command keeps few files open at once (render --stems: one per track,
// the global instrument and the mix).
PendingFile pendingFiles[32];

// The slot now holding `path` and `fd`, or -1 when all are taken (the file
// is then left to the signal).
int holdPending(const std::string& path, int fd) {
  if (path.size() >= sizeof pendingFiles[0].path) return -1;
  for (int i = 0; i < static_cast<int>(std::size(pendingFiles)); ++i) {
    int expected = kFree;
    if (!pendingFiles[i].state.compare_exchange_strong(expected, kFilling)) continue;
    std::memcpy(pendingFiles[i].path, path.c_str(), path.size() + 1);
    pendingFiles[i].fd.store(fd);
    pendingFiles[i].state.store(kHeld);
    return i;
  }
  return -1;
}

void releasePending(int slot) {
  if (slot < 0) return;
  pendingFiles[slot].fd.store(-1);
  pendingFiles[slot].state.store(kFree);
}

std::string describe(const std::string& what, const std::string& path) {
  return path + ": " + what + ": " + std::strerror(errno);
}

#ifdef _WIN32

// The descriptor calls under the names the POSIX code below uses.
int closeFd(int fd) {
  return _close(fd);
}
int removeFile(const char* path) {
  return _unlink(path);
}
int syncFd(int fd) {
  return _commit(fd);
}
long writeFd(int fd, const char* data, size_t bytes) {
  // _write takes an unsigned int count.
  constexpr size_t kMaxChunk = size_t{1} << 30;
  return _write(fd, data, static_cast<unsigned>(bytes < kMaxChunk ? bytes : kMaxChunk));
}

void onSignal(int signal) {
  for (PendingFile& file : pendingFiles) {
    if (file.state.load() != kHeld) continue;
    const int fd = file.fd.load();
    if (fd >= 0) _close(fd);
    _unlink(file.path);
  }
  _exit(128 + signal);
}

// A new file beside the target, opened for binary writing (no newline
// translation), under a name no other file has.
int createTemporary(const std::string& path, std::string& temporary) {
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[64];
    std::snprintf(suffix, sizeof suffix, ".partial-%lu-%u",
                  static_cast<unsigned long>(GetCurrentProcessId()), counter.fetch_add(1));
    temporary = path + suffix;
    int fd = _open(temporary.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                   _S_IREAD | _S_IWRITE);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

// Replaces the target in one step, whether or not it exists, and returns
// only once the move is on disk. On failure errno describes why.
bool moveIntoPlace(const std::string& from, const std::string& to) {
  if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return true;
  }
  switch (GetLastError()) {
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION: errno = EACCES; break;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_FILE_NOT_FOUND: errno = ENOENT; break;
    case ERROR_DISK_FULL: errno = ENOSPC; break;
    default: errno = EIO; break;
  }
  return false;
}

#else

int closeFd(int fd) {
  return close(fd);
}
int removeFile(const char* path) {
  return unlink(path);
}
int syncFd(int fd) {
  return fsync(fd);
}
long writeFd(int fd, const char* data, size_t bytes) {
  return ::write(fd, data, bytes);
}

void onSignal(int signal) {
  for (PendingFile& file : pendingFiles) {
    if (file.state.load() == kHeld) unlink(file.path);
  }
  _exit(128 + signal);
}

int createTemporary(const std::string& path, std::string& temporary) {
  temporary = path + ".partial-XXXXXX";
  return mkstemp(temporary.data());
}

bool moveIntoPlace(const std::string& from, const std::string& to) {
  return rename(from.c_str(), to.c_str()) == 0;
}

#endif

}  // namespace

Result<AtomicFile> AtomicFile::create(std::string path) {
  std::string target = path;
#ifndef _WIN32
  struct stat named {};
  if (stat(path.c_str(), &named) == 0) {
    if (S_ISDIR(named.st_mode)) {
      errno = EISDIR;
      return Error{describe("cannot write", path)};
    }
    if (!S_ISREG(named.st_mode)) {
      const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
      if (fd < 0) return Error{describe("cannot open", path)};
      return AtomicFile(path, path, std::string(), fd, -1);
    }
    if (char* real = realpath(path.c_str(), nullptr)) {
      target = real;
      free(real);
    }
  }
#endif
  std::string temporary;
  const int fd = createTemporary(target, temporary);
  if (fd < 0) return Error{describe("cannot create", path)};
  const int slot = holdPending(temporary, fd);
  return AtomicFile(std::move(path), std::move(target), std::move(temporary), fd, slot);
}

AtomicFile::AtomicFile(std::string path, std::string target, std::string temporary, int fd,
                       int pendingSlot)
    : path_(std::move(path)),
      target_(std::move(target)),
      temporary_(std::move(temporary)),
      fd_(fd),
      pendingSlot_(pendingSlot) {}

AtomicFile::AtomicFile(AtomicFile&& other) noexcept
    : path_(std::move(other.path_)),
      target_(std::move(other.target_)),
      temporary_(std::move(other.temporary_)),
      fd_(std::exchange(other.fd_, -1)),
      pendingSlot_(std::exchange(other.pendingSlot_, -1)),
      committed_(other.committed_) {
  other.temporary_.clear();
}

AtomicFile::~AtomicFile() {
  if (pendingSlot_ >= 0) pendingFiles[pendingSlot_].fd.store(-1);
  if (fd_ >= 0) closeFd(fd_);
  if (!committed_ && !temporary_.empty()) removeFile(temporary_.c_str());
  releasePending(pendingSlot_);
}

Status AtomicFile::write(const void* data, size_t bytes) {
  const char* p = static_cast<const char*>(data);
  while (bytes > 0) {
    long n = writeFd(fd_, p, bytes);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error{describe("write failed", path_)};
    }
    p += n;
    bytes -= static_cast<size_t>(n);
  }
  return {};
}

Status AtomicFile::syncWritten() {
  if (temporary_.empty()) return {};  // a device or a pipe: nothing to put on a disk
  if (syncFd(fd_) != 0) return Error{describe("cannot sync", path_)};
  return {};
}

Status AtomicFile::commit() {
  if (temporary_.empty()) {
    committed_ = true;
    if (closeFd(std::exchange(fd_, -1)) != 0) return Error{describe("cannot close", path_)};
    return {};
  }
#ifndef _WIN32
  // mkstemp creates the file 0600; give it the mode a new file would have.
  mode_t mask = umask(0);
  umask(mask);
  fchmod(fd_, 0666 & ~mask);
#endif
  if (Status synced = syncWritten(); !synced) return synced;
  if (pendingSlot_ >= 0) pendingFiles[pendingSlot_].fd.store(-1);
  const int closed = closeFd(std::exchange(fd_, -1));
  if (closed != 0) return Error{describe("cannot close", path_)};
  if (!moveIntoPlace(temporary_, target_)) {
    return Error{describe("cannot rename the finished file into place", path_)};
  }
  committed_ = true;
  releasePending(std::exchange(pendingSlot_, -1));
  return {};
}

void removeTemporaryFilesOnSignal() {
#ifdef _WIN32
  // Ctrl+C and Ctrl+Break arrive as SIGINT and SIGBREAK.
  std::signal(SIGINT, onSignal);
  std::signal(SIGBREAK, onSignal);
  std::signal(SIGTERM, onSignal);
#else
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
#endif
}

Status writeWholeFile(const std::string& path, const void* bytes, size_t size) {
  Result<AtomicFile> file = AtomicFile::create(path);
  if (!file) return file.error();
  if (Status written = file->write(bytes, size); !written) return written;
  return file->commit();
}

}  // namespace tools
