// synth play: play a song through the default sound device while it renders
// ahead, with a status line and keys on a terminal, and with --watch a new
// version of the song whenever its file is saved.
//
// The pieces: the player (tools/player.h) decides every frame the device
// hears and knows neither SDL nor the terminal; the versions it plays render
// in tools/song_versions.h; the device is an AudioSink (tools/play_sdl.cpp);
// the terminal's raw mode and the signals that must not leave it raw are in
// tools/terminal.h, the status line in tools/status_line.h; saves reach the
// player through tools/song_watch.h. This file holds them together in one
// loop on the main thread: keys, saves, the status line, and the end.
//
// The command is there in every build; without SDL2 or inotify it says
// that playing is unavailable and exits 1.
#include <memory>
#include <optional>
#include <string>

#include "tools/commands.h"
#include "tools/mix_report.h"
#include "tools/play_values.h"
#include "tools/song_input.h"
#include "tools/track_mix.h"

#ifdef SYNTH_HAVE_PLAY
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>

#include "synth/song_tables.h"
#include "tools/play_sdl.h"
#include "tools/player.h"
#include "tools/song_versions.h"
#include "tools/song_watch.h"
#include "tools/status_line.h"
#include "tools/terminal.h"
#endif

namespace tools {
namespace {

constexpr const char* kCommand = "play";

struct PlayOptions {
  std::optional<std::string> song;
  std::optional<std::string> from;
  std::optional<std::string> loop;
  TrackChoiceOptions tracks;  // read against the song as first opened
  bool watch = false;
  int threads = defaultRenderThreads();
  bool strict = false;  // warnings fail the command
};

// Where playback starts, and the loop's slots if any.
struct PlayRange {
  uint32_t from = 0;
  std::optional<SlotRange> loop;
};

// --from and --loop together, read in the song of that clock (they are
// read once the song is, as their range is the song's): a value that does
// not read, one past the song, a --from outside the loop, or --watch
// without a file, is a usage error.
PlayRange playRangeOf(const PlayOptions& options, const synth::SongClock& clock) {
  if (options.watch && !options.song) {
    throw CLI::ValidationError("--watch", "needs a SONG file to watch");
  }
  PlayRange range;
  if (options.loop) {
    Result<SlotRange> loop = parseLoop(*options.loop, clock);
    if (!loop) throw CLI::ValidationError("--loop", loop.error().message);
    range.loop = *loop;
    range.from = slotStart(clock, range.loop->first);
  }
  if (options.from) {
    Result<uint32_t> from = parseFrom(*options.from, clock);
    if (!from) throw CLI::ValidationError("--from", from.error().message);
    range.from = *from;
    const int slot = slotOf(clock, range.from);
    if (range.loop && (slot < range.loop->first || slot > range.loop->last)) {
      throw CLI::ValidationError(
          "--from", "'" + *options.from + "' is outside the loop's slots " + *options.loop + " (" +
                        formatTime(slotStart(clock, range.loop->first)) + " to " +
                        formatTime(slotStart(clock, range.loop->last + 1)) + ")");
    }
  }
  return range;
}

#ifdef SYNTH_HAVE_PLAY
using std::chrono::milliseconds;
using std::chrono::steady_clock;

constexpr milliseconds kRedraw{100};
// After the last frame, the device still plays what it holds: the run ends
// once the device has asked for this many blocks of silence since, or after
// kDrainLimit if it stops asking.
constexpr uint64_t kDrainBlocks = 4;
constexpr milliseconds kDrainLimit{1000};

// The status line on standard output when it is a terminal; notices on
// lines of their own above it.
class Screen {
 public:
  explicit Screen(bool terminal) : terminal_(terminal) {}

  bool terminal() const { return terminal_; }

  void draw(const std::string& line) {
    if (!terminal_) return;
    // One column short of the width: a full line would wrap on some
    // terminals, and the next redraw would start on a new line.
    const size_t width = static_cast<size_t>(std::max(1, terminalColumns() - 1));
    std::fprintf(stdout, "\r%s\x1b[K", line.substr(0, width).c_str());
    std::fflush(stdout);
    drawn_ = true;
  }

  // Clears the status line, before anything else is written.
  void clear() {
    if (!drawn_) return;
    std::fputs("\r\x1b[K", stdout);
    std::fflush(stdout);
    drawn_ = false;
  }

  void notice(const std::string& text) {
    clear();
    std::fprintf(stdout, "%s\n", text.c_str());
    std::fflush(stdout);
  }

  // Leaves the last status line standing.
  void finish() {
    if (drawn_) std::fputc('\n', stdout);
    std::fflush(stdout);
    drawn_ = false;
  }

 private:
  bool terminal_;
  bool drawn_ = false;
};

PlayerSettings settingsFor(const PlayRange& range, const synth::SongClock& clock) {
  PlayerSettings settings;
  settings.clock = clock;
  settings.from = range.from;
  settings.rangeEnd = clock.frames();
  if (range.loop) {
    settings.loop = true;
    settings.rangeStart = slotStart(clock, range.loop->first);
    settings.rangeEnd = slotStart(clock, range.loop->last + 1);
  }
  return settings;
}

// Without a sound device, the way to hear the song all the same.
std::string renderHint(const PlayOptions& options, const SongInput& input) {
  return "; to hear the song, render it to a file: " + std::string(kToolName) + " render " +
         (options.song ? *options.song + " " : std::string()) + "-o " + input.stem + ".wav";
}

Status runPlay(const PlayOptions& options) {
  if (options.watch && !options.song)
    playRangeOf(options, synth::kLongestClock);  // before any loading
  Result<SongInput> input = openSong(options.song, options.strict);
  if (!input) return input.error();
  const synth::SongClock clock = input->view().clock;
  const PlayerSettings settings = settingsFor(playRangeOf(options, clock), clock);
  Result<uint32_t> muted =
      mutedTracksFor(kCommand, options.tracks, input->view(), input->trackNames);
  if (!muted) return muted.error();

  StopSignals signals;
  Screen screen(stdoutIsTerminal());
  std::shared_ptr<const SongVersion> first;  // the version of the song as first opened
  bool reloaded = false;
  {
    // Destroyed in reverse: the terminal is given back, the device has
    // stopped pulling, the player goes, and the renders stop.
    VersionRenders renders(*muted, options.threads, options.watch);
    Player player(settings, steadyClock());

    std::optional<SongReloader> reloader;
    if (options.watch) {
      Result<SongWatch> watch = SongWatch::open(*options.song);
      if (!watch) return watch.error();
      auto load = [&screen, path = *options.song, clock,
                   strict = options.strict]() -> Result<synth::SongTables> {
        screen.clear();  // the song's diagnostics come next
        Result<SongInput> again = openSong(path, strict);
        if (!again) return again.error();
        // Positions, slots and the loop are the playing song's: a version
        // of another length or tempo needs a new start.
        if (again->view().clock != clock) {
          return Error{path + ": the saved version changes the song's clock (" +
                       clockText(again->view().clock) + ", was " + clockText(clock) +
                       "); run play again to hear it"};
        }
        return std::move(*again->loaded);
      };
      reloader.emplace(std::move(*watch), load, *input->loaded, renders, player, steadyClock());
    }

    std::unique_ptr<AudioSink> sink = makeSdlSink();
    Result<std::shared_ptr<const SongVersion>> playing =
        startPlayback(player, renders, *sink, input->view());
    if (!playing) return Error{playing.error().message + renderHint(options, *input)};
    first = *playing;

    RawTerminal terminal;
    if (terminal.active() && screen.terminal()) {
      screen.notice(input->name + ": space pauses, left/right jump a slot, q quits" +
                    (options.watch ? "; reloads when saved" : ""));
    }
    KeyDecoder keys;
    bool keysOpen = terminal.active();
    int shownVersion = 0;
    std::optional<steady_clock::time_point> endSeen;
    auto nextDraw = steady_clock::now();
    for (bool quit = false; !quit;) {
      pollfd fds[3];
      nfds_t count = 0;
      fds[count++] = {signals.stopFd(), POLLIN, 0};
      const nfds_t keyIndex = count;
      if (keysOpen) fds[count++] = {STDIN_FILENO, POLLIN, 0};
      if (reloader) fds[count++] = {reloader->fd(), POLLIN, 0};
      auto untilDraw = std::chrono::ceil<milliseconds>(nextDraw - steady_clock::now()).count();
      int timeout = static_cast<int>(std::clamp<long long>(untilDraw, 0, kRedraw.count()));
      if (reloader && reloader->timeoutMs() >= 0)
        timeout = std::min(timeout, reloader->timeoutMs());
      poll(fds, count, timeout);
      if (signals.stopSignal() != 0) break;

      if (keysOpen && fds[keyIndex].revents != 0) {
        char bytes[64];
        const ssize_t length = read(STDIN_FILENO, bytes, sizeof bytes);
        // A terminal that has gone away reads as an end, again and again.
        if (length == 0 || (length < 0 && errno != EAGAIN && errno != EINTR)) keysOpen = false;
        for (ssize_t i = 0; i < length; ++i) {
          std::optional<Key> key = keys.feed(bytes[i]);
          if (!key) continue;
          switch (*key) {
            case Key::kPause: player.togglePause(); break;
            case Key::kBack: player.jump(-1); break;
            case Key::kForward: player.jump(1); break;
            case Key::kQuit: quit = true; break;
          }
          nextDraw = steady_clock::now();
        }
      }
      // Reads what the watch has, if anything, and reloads once a burst of
      // saves is over.
      if (reloader) {
        if (Result<SongReloader::Outcome> reloaded = reloader->service(); !reloaded) {
          report(kCommand,
                 reloaded.error().message + "; not reloaded, the last good version plays on");
        }
      }

      const PlayerStatus status = player.status();
      if (status.version != shownVersion) {
        shownVersion = status.version;
        reloaded = true;
        screen.notice("reloaded at " + formatTime(status.switchFrame));
      }
      const auto now = steady_clock::now();
      if (now >= nextDraw) {
        screen.draw(statusLine(status));
        nextDraw = now + kRedraw;
      }
      if (status.ended) {
        if (!endSeen) endSeen = now;
        if (status.blocksSinceEnd >= kDrainBlocks || now - *endSeen >= kDrainLimit) quit = true;
      }
      player.takeRetired();  // the versions no longer played are freed here
      renders.reap();        // and their renders, if still running, stopped
    }
    screen.draw(statusLine(player.status()));
    screen.finish();
    sink->stop();
  }
  if (signals.stopSignal() != 0) signals.raiseAgain();
  // A mix that went bad is told of once playback is over, from the stats of
  // the render that played; a version that replaced the first was its own
  // render.
  if (!reloaded && first->finished()) {
    const std::vector<std::string> trouble =
        describeMixGoneBad(first->stats, input->view().clock, options.song);
    for (const std::string& line : trouble) report(kCommand, "warning: " + line);
    if (options.strict && !trouble.empty()) return mixGoneBadError(input->name);
  }
  return {};
}

constexpr const char* kUnavailable = "";
#else
constexpr const char* kUnavailable =
    "playing is unavailable in this build (no " SYNTH_PLAY_MISSING ")";

Status runPlay(const PlayOptions& options) {
  playRangeOf(options, synth::kLongestClock);  // usage errors first, as in every build
  return Error{kUnavailable};
}
#endif

}  // namespace

void addPlayCommand(CLI::App& tool, int& exitCode) {
  auto [command, options] =
      addCommand(tool, exitCode, kCommand,
                 "play a song (default: the shipped song) through the sound device", runPlay);
  addSongArgument(command, options.song);
  command
      .add_option("--from", options.from,
                  "start at T: seconds (12.5), minutes and seconds\n"
                  "(0:12.5), or an order slot's first frame (slot:16)")
      ->type_name("T");
  command
      .add_option("--loop", options.loop,
                  "play order slots A to B, both included (from 0;\n"
                  "64 slots unless the song's clock says otherwise),\n"
                  "over and over; A alone loops one slot")
      ->type_name("A-B");
  addTrackChoiceOptions(command, options.tracks);
  addStrictFlag(command, options.strict, ";\nand a mix that goes bad fails once playback is over");
  command.add_flag("--watch", options.watch,
                   "read SONG again whenever its file is saved; a valid\n"
                   "new version takes over where playback is");
  addThreadsOption(command, options.threads);
  command.footer(
      "Plays from the start, from --from, or from the start of the --loop. On a\n"
      "terminal one status line shows the order slot, row and time, a peak meter\n"
      "for each channel over the last 0.1 s (-48..0 dB; '!' when a sample reached\n"
      "full scale) and how far the render is ahead of playback. Keys: space pauses\n"
      "and resumes, the left and right arrows jump to the previous or next order\n"
      "slot (within the loop, round it), q quits. Playback stops at the song's end;\n"
      "with --loop it runs until q or, without a terminal, until interrupted.\n"
      "The song renders from its start on every thread while the device opens; a\n"
      "start or a jump past what is rendered waits for the render to get there.\n"
      "With --watch a saved version renders only from where it parts from the one\n"
      "playing (from a snapshot of the render), and takes over once it is ahead;\n"
      "a save that does not read as a valid song prints its errors and the last\n"
      "good version plays on. When no sound device can be opened it says so, shows\n"
      "how to render the song to a file instead, and exits 1.\n"
      "When the clamp changed more than 1% of the frames, or a frame was not\n"
      "finite, a warning after playback says from when, and that check --levels\n"
      "names the tracks to blame.");
  noteUnavailable(command, kUnavailable);
}

}  // namespace tools
