/*
 * Turns saves of the song file into new versions for the player. SongWatch reads inotify events on
 * the file's folder and reports whether any of them named the file. SongReloader::service passes
 * each such save to a Debounce, and once the burst has gone quiet it loads the file and compares
 * it with the last good tables. If they differ, it starts a render whose view points into a shared
 * copy of the tables, and that copy lives as long as the version does. The caller polls fd() with
 * timeoutMs() as the timeout and calls service() each time it wakes.
 */
#include "tools/song_watch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <utility>

#include "synth/song_tables.h"

namespace tools {
namespace {

// Two songs count as the same only when all five of these tables compare equal; any difference
// starts a new render.
bool sameTables(const synth::SongTables& a, const synth::SongTables& b) {
  return a.patternTable == b.patternTable && a.orderList == b.orderList &&
         a.commandStream == b.commandStream && a.parameterStream == b.parameterStream &&
         a.delayLengthTable == b.delayLengthTable;
}

}  // namespace

Result<SongWatch> SongWatch::open(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code error;
  // A link's target is what an editor opened through it rewrites.
  fs::path file = fs::weakly_canonical(fs::path(path), error);
  // When resolving fails, the path is made absolute without following links, so that parent_path()
  // still gives a folder to watch: a bare "song.txt" watches the current directory.
  if (error) file = fs::absolute(fs::path(path));
  const std::string folder = file.parent_path().string();
  const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return Error{path + ": cannot watch: " + std::strerror(errno)};
  // Owned from here, so that a failure below closes it.
  SongWatch watch(fd, file.filename().string());
  if (inotify_add_watch(fd, folder.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO) < 0) {
    return Error{folder + ": cannot watch: " + std::strerror(errno)};
  }
  return watch;
}

SongWatch::SongWatch(SongWatch&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), name_(std::move(other.name_)) {}

SongWatch::~SongWatch() {
  if (fd_ >= 0) close(fd_);
}

bool SongWatch::readEvents() {
  bool saved = false;
  // Room for sixteen events, each with the longest possible name; inotify returns whole events
  // only, and the loop reads until the non-blocking descriptor has nothing left.
  alignas(inotify_event) char buffer[16 * (sizeof(inotify_event) + NAME_MAX + 1)];
  for (;;) {
    const ssize_t length = read(fd_, buffer, sizeof buffer);
    if (length <= 0) break;  // EAGAIN: all read
    for (ssize_t at = 0; at < length;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      // Only the exact file name counts, so a temporary file written beside the song is ignored,
      // while its rename over the song arrives as IN_MOVED_TO under the song's name.
      if (event->len > 0 && name_ == event->name) saved = true;
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  return saved;
}

bool Debounce::due(TimePoint now) {
  // With a quiet of 50 ms, events at 0 and 30 ms make it due at 80 ms; resetting last_ keeps it
  // from firing again until the next event.
  if (!last_ || now - *last_ < quiet_) return false;
  last_.reset();
  return true;
}

std::optional<int> Debounce::wait(TimePoint now) const {
  if (!last_) return std::nullopt;
  // Rounded up: 12.3 ms left gives 13, so a poll with that timeout never wakes early; a moment
  // already past clamps to 0.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(*last_ + quiet_ - now);
  return std::max<int>(0, static_cast<int>(left.count()));
}

SongReloader::SongReloader(SongWatch watch, Loader load, synth::SongTables playing,
                           VersionRenders& renders, Player& player, const Clock& clock,
                           std::chrono::milliseconds quiet)
    : watch_(std::move(watch)),
      load_(std::move(load)),
      lastGood_(std::make_shared<const synth::SongTables>(std::move(playing))),
      renders_(renders),
      player_(player),
      clock_(clock),
      debounce_(quiet) {}

Result<SongReloader::Outcome> SongReloader::service() {
  if (watch_.readEvents()) debounce_.event(clock_.now());
  if (!debounce_.due(clock_.now())) return Outcome::kNothing;
  Result<synth::SongTables> tables = load_();
  // A failed load leaves lastGood_ as it was, so the next save is still compared with the last
  // valid tables.
  if (!tables) return tables.error();
  if (sameTables(*tables, *lastGood_)) return Outcome::kUnchanged;
  // The shared tables also go in as the version's keepAlive, so the view stays valid after
  // lastGood_ moves on to a newer song.
  lastGood_ = std::make_shared<const synth::SongTables>(std::move(*tables));
  player_.offer(renders_.start(lastGood_->view(), lastGood_));
  return Outcome::kOffered;
}

int SongReloader::timeoutMs() const {
  // -1 tells poll to wait with no timeout while no burst is pending.
  return debounce_.wait(clock_.now()).value_or(-1);
}

}  // namespace tools
