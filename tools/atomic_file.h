// A file that appears under its name whole or not at all: data goes to a
// temporary file beside it, which is synced and renamed over the name only
// when everything was written. A name that is a link to a file replaces
// the file and keeps the link. A name that is a device or a pipe
// (/dev/null, a FIFO) is written in place: a file renamed over it would take
// its name away.
#pragma once

#include <cstddef>
#include <string>

#include "tools/result.h"

namespace tools {

class AtomicFile {
 public:
  // Creates the temporary file beside `path` (or opens the device or pipe
  // it names). Fails on a folder.
  static Result<AtomicFile> create(std::string path);

  ~AtomicFile();  // removes the temporary file unless committed
  AtomicFile(AtomicFile&& other) noexcept;
  AtomicFile& operator=(AtomicFile&&) = delete;
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  const std::string& path() const { return path_; }
  int fd() const { return fd_; }
  const std::string& temporaryPath() const { return temporary_; }

  Status write(const void* data, size_t bytes);
  // Puts what was written so far on the disk, so that commit() has only
  // the rest to wait for: a long write can sync as it goes.
  Status syncWritten();
  // Syncs, closes and renames into place.
  Status commit();

 private:
  AtomicFile(std::string path, std::string target, std::string temporary, int fd, int pendingSlot);

  std::string path_;       // as given: what messages name
  std::string target_;     // what the temporary file replaces: path_ with its links followed
  std::string temporary_;  // empty when written in place
  int fd_ = -1;
  int pendingSlot_ = -1;  // where the signal handler finds the temporary file
  bool committed_ = false;
};

// Writes `bytes` as the whole of the file at `path`, atomically.
Status writeWholeFile(const std::string& path, const void* bytes, size_t size);

// Removes every temporary file still open when SIGINT or SIGTERM arrives,
// then ends the process, so an interrupted write leaves nothing behind.
void removeTemporaryFilesOnSignal();

}  // namespace tools
