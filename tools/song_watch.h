// `synth play --watch`: noticing that the song file was saved, and handing
// each valid new version to the player.
//
// Editors save in two ways: writing the file in place, or writing a new
// file beside it and renaming it over the old one. So the watch is on the
// file's folder (a watch on the file itself would follow the old, replaced
// file), for a file of the song's name closed after writing or moved in.
// A save can come as a burst of such events (a write, then another; a
// formatter run on save), so the file is read once the events have been
// quiet for a moment.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "synth/song_tables.h"
#include "tools/player.h"
#include "tools/result.h"
#include "tools/song_versions.h"

namespace tools {

// inotify on the song file's folder.
class SongWatch {
 public:
  // Watches the file that `path` names (through any symbolic link).
  static Result<SongWatch> open(const std::string& path);
  ~SongWatch();
  SongWatch(SongWatch&& other) noexcept;
  SongWatch& operator=(SongWatch&&) = delete;
  SongWatch(const SongWatch&) = delete;
  SongWatch& operator=(const SongWatch&) = delete;

  // Readable when events are waiting.
  int fd() const { return fd_; }
  // Reads every waiting event; true if one of them was a save of the file.
  bool readEvents();

 private:
  SongWatch(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}

  int fd_ = -1;
  std::string name_;  // the file's name in its folder
};

// Waits for a burst of events to end: due once `quiet` has passed since the
// last event, and then not again until the next event.
class Debounce {
 public:
  using TimePoint = Clock::TimePoint;
  explicit Debounce(std::chrono::milliseconds quiet) : quiet_(quiet) {}

  void event(TimePoint now) { last_ = now; }
  // True once per burst, when it has been quiet long enough.
  bool due(TimePoint now);
  // Milliseconds until due() turns true, rounded up so that a poll wakes
  // at or after the moment, never before; nothing if no burst is waiting.
  std::optional<int> wait(TimePoint now) const;

 private:
  std::chrono::milliseconds quiet_;
  std::optional<TimePoint> last_;
};

// The whole path from a save to the player: the watch, the wait for the
// burst to end, reading the file, rendering the new version, offering it.
class SongReloader {
 public:
  // Reads the file: its tables if it holds a valid song, else why not.
  using Loader = std::function<Result<synth::SongTables>()>;

  static constexpr std::chrono::milliseconds kQuiet{50};

  // `playing` is the version's song that plays now: a save that changes
  // nothing in its tables starts no render.
  SongReloader(SongWatch watch, Loader load, synth::SongTables playing, VersionRenders& renders,
               Player& player, const Clock& clock, std::chrono::milliseconds quiet = kQuiet);

  int fd() const { return watch_.fd(); }

  enum class Outcome {
    kNothing,    // no save waiting, or its burst not yet over
    kOffered,    // a new version renders and goes to the player when ready
    kUnchanged,  // the song's tables are the same as the last good ones
  };
  // Reads the watch's events, and reloads once a burst has ended. Call when
  // fd() is readable and whenever timeoutMs() has passed. Fails with the
  // loader's error when the file holds no valid song; the last good version
  // plays on.
  Result<Outcome> service();
  // Milliseconds until service() has work without a new event, or -1.
  int timeoutMs() const;

 private:
  SongWatch watch_;
  Loader load_;
  std::shared_ptr<const synth::SongTables> lastGood_;
  VersionRenders& renders_;
  Player& player_;
  const Clock& clock_;
  Debounce debounce_;
};

}  // namespace tools
