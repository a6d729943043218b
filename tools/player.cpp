#include "tools/player.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

#include "synth/engine.h"

namespace tools {
namespace {

constexpr synth::Frame kSilence{0.0f, 0.0f};

bool allDigits(const std::string& text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return std::isdigit(static_cast<unsigned char>(c)) != 0;
  });
}

// A decimal count of at most 9 digits (leading zeros aside), or nothing.
std::optional<uint32_t> smallNumber(const std::string& text) {
  if (!allDigits(text)) return std::nullopt;
  const size_t first = std::min(text.find_first_not_of('0'), text.size() - 1);
  if (text.size() - first > 9) return std::nullopt;
  return static_cast<uint32_t>(std::stoul(text.substr(first)));
}

// Seconds as digits with an optional fraction ("12", "12.5", "0.25"), as
// the first frame at or after that time. Exact: no binary fraction in
// between that could land a frame early or late.
std::optional<uint64_t> secondsToFrame(const std::string& text) {
  const size_t point = text.find('.');
  const std::string whole = text.substr(0, point);
  const std::string fraction = point == std::string::npos ? "" : text.substr(point + 1);
  if (!allDigits(whole) || (point != std::string::npos && !allDigits(fraction))) {
    return std::nullopt;
  }
  if (fraction.size() > 6) return std::nullopt;
  std::optional<uint32_t> seconds = smallNumber(whole);
  if (!seconds) return std::nullopt;
  uint64_t scale = 1;
  uint64_t tail = 0;
  for (char c : fraction) {
    scale *= 10;
    tail = tail * 10 + static_cast<uint64_t>(c - '0');
  }
  const uint64_t numerator = (uint64_t{*seconds} * scale + tail) * synth::kSampleRate;
  return (numerator + scale - 1) / scale;
}

}  // namespace

std::string formatTime(uint32_t frame) {
  const uint64_t tenths = uint64_t{frame} * 10 / synth::kSampleRate;
  char text[32];
  std::snprintf(text, sizeof text, "%u:%02u.%u", static_cast<unsigned>(tenths / 600),
                static_cast<unsigned>(tenths % 600 / 10), static_cast<unsigned>(tenths % 10));
  return text;
}

FromParse parseFrom(const std::string& text) {
  const std::string last = std::to_string(synth::kOrderSlots - 1);
  if (text.starts_with("slot:")) {
    std::optional<uint32_t> slot = smallNumber(text.substr(5));
    if (!slot)
      return {std::nullopt, "'" + text + "': slot:S takes an order slot number, 0.." + last};
    if (*slot >= static_cast<uint32_t>(synth::kOrderSlots)) {
      return {std::nullopt, "'" + text + "': the song's order slots are 0.." + last};
    }
    return {slotStart(static_cast<int>(*slot)), ""};
  }
  std::optional<uint64_t> frame;
  const size_t colon = text.find(':');
  if (colon == std::string::npos) {
    frame = secondsToFrame(text);
  } else {
    std::optional<uint32_t> minutes = smallNumber(text.substr(0, colon));
    const std::string seconds = text.substr(colon + 1);
    // m:ss, with seconds below 60 written with two digits.
    const bool twoDigits = seconds.size() >= 2 && (seconds.size() == 2 || seconds[2] == '.');
    std::optional<uint64_t> rest = twoDigits ? secondsToFrame(seconds) : std::nullopt;
    if (minutes && rest && *rest <= uint64_t{60} * synth::kSampleRate &&
        seconds.substr(0, 2) < "60") {
      frame = uint64_t{*minutes} * 60 * synth::kSampleRate + *rest;
    }
  }
  if (!frame) {
    return {std::nullopt,
            "'" + text + "' is neither a time (12.5 or 0:12.5) nor an order slot (slot:16)"};
  }
  if (*frame >= synth::kSongFrameCount) {
    return {std::nullopt,
            "'" + text + "' is past the song's end (" + formatTime(synth::kSongFrameCount) + ")"};
  }
  return {static_cast<uint32_t>(*frame), ""};
}

LoopParse parseLoop(const std::string& text) {
  const std::string last = std::to_string(synth::kOrderSlots - 1);
  const size_t dash = text.find('-');
  std::optional<uint32_t> first = smallNumber(text.substr(0, dash));
  std::optional<uint32_t> final =
      dash == std::string::npos ? first : smallNumber(text.substr(dash + 1));
  if (!first || !final) {
    return {std::nullopt,
            "'" + text + "' is not a range of order slots (A-B, from 0.." + last + ")"};
  }
  if (*first >= static_cast<uint32_t>(synth::kOrderSlots) ||
      *final >= static_cast<uint32_t>(synth::kOrderSlots)) {
    return {std::nullopt, "'" + text + "': the song's order slots are 0.." + last};
  }
  if (*first > *final) return {std::nullopt, "'" + text + "' runs backwards"};
  return {std::pair<int, int>{static_cast<int>(*first), static_cast<int>(*final)}, ""};
}

// A render with a way out: a version replaced while it renders, or a player
// that ends, need not wait for the song's end.
void renderVersion(const synth::SongView& song, SongVersion& version, const std::atomic<bool>* stop,
                   uint32_t mutedTracks, int threads) {
  synth::EnginePtr engine = synth::makeEngine();
  synth::RenderJob job;
  job.threads = threads;
  job.mutedTracks = mutedTracks;
  job.progress = &version.progress;
  job.stop = stop;
  synth::renderFramesThreaded(*engine, song, version.frames.data(), version.frameCount(), job);
}

RenderThreads::~RenderThreads() {
  for (Render& render : renders_) render.stop->store(true);
  for (Render& render : renders_) render.thread.join();
}

std::shared_ptr<const SongVersion> RenderThreads::start(const synth::SongView& song,
                                                        std::shared_ptr<const void> keepAlive) {
  reap();
  auto version = std::make_shared<SongVersion>();
  auto done = std::make_shared<std::atomic<bool>>(false);
  auto stop = std::make_shared<std::atomic<bool>>(false);
  std::thread thread([song, keepAlive = std::move(keepAlive), version, done, stop,
                      muted = mutedTracks_, threads = threads_] {
    renderVersion(song, *version, stop.get(), muted, threads);
    done->store(true, std::memory_order_release);
  });
  renders_.push_back({std::move(thread), std::move(done), std::move(stop), version});
  return version;
}

void RenderThreads::reap() {
  std::erase_if(renders_, [](Render& render) {
    // The render's own thread holds the last reference: no one will play it.
    if (render.version.use_count() <= 1) render.stop->store(true);
    if (!render.done->load(std::memory_order_acquire)) return false;
    render.thread.join();
    return true;
  });
}

const Clock& steadyClock() {
  class Steady final : public Clock {
   public:
    TimePoint now() const override { return std::chrono::steady_clock::now(); }
  };
  static const Steady clock;
  return clock;
}

Player::Player(const PlayerSettings& settings, const Clock& clock)
    : settings_(settings), clock_(clock), position_(settings.from) {
  retired_.reserve(4);
}

bool Player::readyAt(const SongVersion& version, uint32_t ahead) const {
  const uint64_t needed = std::min<uint64_t>(settings_.rangeEnd, uint64_t{position_} + ahead);
  return version.published() >= needed;
}

// Only ever into room reserved beforehand: the sink's thread allocates
// nothing and frees nothing.
void Player::retire(std::shared_ptr<const SongVersion>& version) {
  if (version) retired_.push_back(std::move(version));
  version.reset();
}

void Player::setVersion(std::shared_ptr<const SongVersion> version) {
  std::lock_guard lock(mutex_);
  retired_.reserve(retired_.size() + 2);
  retire(current_);
  current_ = std::move(version);
}

void Player::offer(std::shared_ptr<const SongVersion> version) {
  std::lock_guard lock(mutex_);
  // Room for what the sink's thread may retire until the next offer: the
  // playing version, then the one fading out.
  retired_.reserve(retired_.size() + 3);
  retire(pending_);
  pending_ = std::move(version);
}

void Player::togglePause() {
  std::lock_guard lock(mutex_);
  paused_ = !paused_;
}

void Player::jump(int slots) {
  std::lock_guard lock(mutex_);
  if (ended_) return;
  const int first = settings_.loop ? slotOf(settings_.rangeStart) : 0;
  const int last = slotOf(settings_.rangeEnd - 1);
  int target = slotOf(position_) + slots;
  if (settings_.loop) {
    const int span = last - first + 1;
    target = first + ((target - first) % span + span) % span;
  } else {
    target = std::clamp(target, first, last);
  }
  position_ = slotStart(target);
  // The old version's frames would now be from elsewhere in the song.
  retire(fading_);
}

void Player::fill(synth::Frame* out, uint32_t count) {
  std::lock_guard lock(mutex_);
  ++blocks_;
  if (ended_) ++blocksSinceEnd_;
  if (!started_) {
    // Nothing has been heard yet: a new version simply replaces the first.
    if (pending_) {
      retire(current_);
      current_ = std::move(pending_);
      ++version_;
      switchFrame_ = position_;
      switchTime_ = clock_.now();
    }
    if (paused_ || !current_ || !readyAt(*current_, settings_.startLead)) {
      std::fill_n(out, count, kSilence);
      meter(out, count);
      return;
    }
    started_ = true;
  }
  // A switch lands only on a block's first frame, and only once the new
  // version has rendered this block and the margin after it: from here on
  // its render, far faster than playback, stays ahead.
  if (pending_ && !fading_ && !ended_ && readyAt(*pending_, count + settings_.switchMargin)) {
    if (paused_) {
      retire(current_);  // nothing playing, nothing to fade
    } else {
      fading_ = std::move(current_);
      fadeDone_ = 0;
    }
    current_ = std::move(pending_);
    ++version_;
    switchFrame_ = position_;
    switchTime_ = clock_.now();
  }
  if (paused_ || ended_) {
    std::fill_n(out, count, kSilence);
    meter(out, count);
    return;
  }

  const synth::Frame* frames = current_->frames.data();
  const uint32_t ready = std::min(current_->published(), current_->frameCount());
  const synth::Frame* oldFrames = fading_ ? fading_->frames.data() : nullptr;
  const uint32_t oldReady = fading_ ? std::min(fading_->published(), fading_->frameCount()) : 0;
  for (uint32_t i = 0; i < count; ++i) {
    if (ended_) {
      out[i] = kSilence;
      continue;
    }
    synth::Frame frame = position_ < ready ? frames[position_] : kSilence;
    if (fading_) {
      const synth::Frame old = position_ < oldReady ? oldFrames[position_] : kSilence;
      frame = crossfadeFrame(old, frame, fadeDone_);
      if (++fadeDone_ == kCrossfadeFrames) retire(fading_);
    }
    out[i] = frame;
    if (++position_ >= settings_.rangeEnd) {
      if (settings_.loop) {
        position_ = settings_.rangeStart;
      } else {
        ended_ = true;
      }
    }
  }
  meter(out, count);
}

void Player::meter(const synth::Frame* frames, uint32_t count) {
  const uint32_t cellFrames = std::max<uint32_t>(1, settings_.meterWindow / kMeterCells);
  for (uint32_t i = 0; i < count; ++i) {
    Meters& cell = cells_[cell_];
    const float left = std::fabs(frames[i].left);
    const float right = std::fabs(frames[i].right);
    cell.peakLeft = std::max(cell.peakLeft, left);
    cell.peakRight = std::max(cell.peakRight, right);
    cell.clipLeft = cell.clipLeft || left >= 1.0f;
    cell.clipRight = cell.clipRight || right >= 1.0f;
    if (++cellFill_ == cellFrames) {
      cellFill_ = 0;
      cell_ = (cell_ + 1) % kMeterCells;
      cells_[cell_] = Meters{};
    }
  }
}

PlayerStatus Player::status() const {
  std::lock_guard lock(mutex_);
  PlayerStatus status;
  status.position = position_;
  status.started = started_;
  status.paused = paused_;
  status.ended = ended_;
  if (current_) {
    status.rendered = std::min(current_->published(), current_->frameCount());
    status.frameCount = current_->frameCount();
  }
  status.version = version_;
  status.switchFrame = switchFrame_;
  status.switchTime = switchTime_;
  status.blocks = blocks_;
  status.blocksSinceEnd = blocksSinceEnd_;
  for (const Meters& cell : cells_) {
    status.meters.peakLeft = std::max(status.meters.peakLeft, cell.peakLeft);
    status.meters.peakRight = std::max(status.meters.peakRight, cell.peakRight);
    status.meters.clipLeft = status.meters.clipLeft || cell.clipLeft;
    status.meters.clipRight = status.meters.clipRight || cell.clipRight;
  }
  return status;
}

int meterCells(float peak) {
  if (!(peak > 0.0f)) return 0;
  const double cells = std::ceil((20.0 * std::log10(static_cast<double>(peak)) + 48.0) / 4.0);
  return static_cast<int>(std::clamp(cells, 0.0, static_cast<double>(kMeterBarCells)));
}

namespace {

std::string meterBar(float peak, bool clip) {
  const int cells = meterCells(peak);
  return std::string(static_cast<size_t>(cells), '#') +
         std::string(static_cast<size_t>(kMeterBarCells - cells), '-') + (clip ? '!' : ' ');
}

}  // namespace

std::string statusLine(const PlayerStatus& status) {
  const char* state = status.ended ? "[]" : !status.started ? ".." : status.paused ? "||" : "> ";
  char head[64];
  std::snprintf(head, sizeof head, "%s slot %2d row %2d  ", state, slotOf(status.position),
                rowOf(status.position));
  std::string ahead = "render done";
  if (status.rendered < status.frameCount || status.frameCount == 0) {
    char text[32];
    const double seconds =
        (static_cast<double>(status.rendered) - static_cast<double>(status.position)) /
        synth::kSampleRate;
    std::snprintf(text, sizeof text, "render %+.1fs", seconds);
    ahead = text;
  }
  return head + formatTime(status.position) + "/" + formatTime(synth::kSongFrameCount) + "  L " +
         meterBar(status.meters.peakLeft, status.meters.clipLeft) + "R " +
         meterBar(status.meters.peakRight, status.meters.clipRight) + " " + ahead;
}

std::vector<std::shared_ptr<const SongVersion>> Player::takeRetired() {
  std::vector<std::shared_ptr<const SongVersion>> taken;
  {
    std::lock_guard lock(mutex_);
    taken.swap(retired_);
    retired_.reserve(4);
  }
  return taken;
}

}  // namespace tools
