#include "tools/player.h"

#include <algorithm>

namespace tools {
namespace {

constexpr synth::Frame kSilence{0.0f, 0.0f};

}  // namespace

const Clock& steadyClock() {
  class Steady final : public Clock {
   public:
    TimePoint now() const override { return std::chrono::steady_clock::now(); }
  };
  static const Steady clock;
  return clock;
}

Player::Player(const PlayerSettings& settings, const Clock& clock)
    : settings_(settings), clock_(clock), position_(settings.from), meters_(settings.meterWindow) {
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
  const synth::SongClock& clock = settings_.clock;
  const int first = settings_.loop ? slotOf(clock, settings_.rangeStart) : 0;
  const int last = slotOf(clock, settings_.rangeEnd - 1);
  int target = slotOf(clock, position_) + slots;
  if (settings_.loop) {
    const int span = last - first + 1;
    target = first + ((target - first) % span + span) % span;
  } else {
    target = std::clamp(target, first, last);
  }
  position_ = slotStart(clock, target);
  // The old version's frames would now be from elsewhere in the song.
  retire(fading_);
  // Heard from its first frame, not from wherever playback would be by the
  // time the render has reached it.
  waiting_ = true;
}

void Player::fill(synth::Frame* out, uint32_t count) {
  std::lock_guard lock(mutex_);
  ++blocks_;
  if (ended_) ++blocksSinceEnd_;
  if (waiting_) {
    // Nothing has been heard from here yet: a new version simply replaces
    // the one playing.
    if (pending_) {
      retire(current_);
      current_ = std::move(pending_);
      ++version_;
      switchFrame_ = position_;
      switchTime_ = clock_.now();
    }
    if (paused_ || !current_ || !readyAt(*current_, settings_.startLead)) {
      std::fill_n(out, count, kSilence);
      meters_.add(out, count);
      return;
    }
    waiting_ = false;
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
    meters_.add(out, count);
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
  meters_.add(out, count);
}

PlayerStatus Player::status() const {
  std::lock_guard lock(mutex_);
  PlayerStatus status;
  status.clock = settings_.clock;
  status.position = position_;
  status.started = started_;
  status.waiting = waiting_;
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
  status.meters = meters_.read();
  return status;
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

Result<std::shared_ptr<const SongVersion>> startPlayback(Player& player, VersionRenders& renders,
                                                         AudioSink& sink,
                                                         const synth::SongView& song,
                                                         std::shared_ptr<const void> keepAlive) {
  std::shared_ptr<const SongVersion> first = renders.start(song, std::move(keepAlive));
  player.setVersion(first);
  if (Status started =
          sink.start([&player](synth::Frame* out, uint32_t count) { player.fill(out, count); });
      !started) {
    // Nothing holds the version now but its render, which reap() stops.
    player.setVersion(nullptr);
    player.takeRetired();
    first.reset();
    renders.reap();
    return started.error();
  }
  return first;
}

}  // namespace tools
