// The rate bridge against the player at the engine's rate: a note struck at
// any point of a stream comes out where the latency it reports says, within
// the chunk it was rendered in, so a host that shifts by it lines the
// instrument up with the rest.
#include "plugin/rate_bridge.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "plugin/live_player.h"
#include "plugin/live_song.h"
#include "synth/engine.h"

namespace {

// Track 1 of the shipped song, the kick: at full swing within a few frames
// of the note, so its onset is sharp at any rate.
constexpr uint8_t kKick[3] = {0x91, 60, 100};
constexpr float kOnsetLevel = 0.1f;

std::unique_ptr<plugin::LiveSong> shippedSong() {
  plugin::Prepared prepared = plugin::prepareShippedSong();
  EXPECT_TRUE(prepared.song) << prepared.messages;
  return std::move(prepared.song);
}

// The first of `frames` past kOnsetLevel on the left, or -1.
int onset(const float* frames, int count) {
  for (int n = 0; n < count; ++n) {
    if (std::fabs(frames[n]) > kOnsetLevel) return n;
  }
  return -1;
}

TEST(RateBridge, KickAtEngineRateStartsAtOnce) {
  // What the bridged cases measure from: the kick itself has no delay.
  std::unique_ptr<plugin::LiveSong> song = shippedSong();
  plugin::LivePlayer player;
  player.play(song.get());
  player.midi(kKick, 3);
  std::vector<synth::Frame> frames(64);
  player.render(frames.data(), 64);
  std::vector<float> left;
  for (const synth::Frame& f : frames) left.push_back(f.left);
  EXPECT_GE(onset(left.data(), 64), 0);
  EXPECT_LE(onset(left.data(), 64), 2);
}

class RateBridgeAt : public testing::TestWithParam<double> {};

TEST_P(RateBridgeAt, NoteSoundsAtTheReportedLatency) {
  const double rate = GetParam();
  const double ratio = rate / synth::kSampleRate;
  // A note may land anywhere in the chunk being rendered: half a chunk either
  // side of the reported figure, which is the mean, and a frame for the
  // onset's rounding.
  const double spread = 32 * ratio / 2 + 2;
  // Blocks of a few sizes before the note, so that it falls at every offset
  // within a chunk.
  for (uint32_t before = 0; before < 48; before += 3) {
    std::unique_ptr<plugin::LiveSong> song = shippedSong();
    plugin::LivePlayer player;
    player.play(song.get());
    plugin::RateBridge bridge(rate);
    std::vector<float> left(8192), right(8192);
    for (int block = 0; block < 20; ++block) bridge.produce(player, left.data(), right.data(), 128);
    bridge.produce(player, left.data(), right.data(), before);
    player.midi(kKick, 3);
    bridge.produce(player, left.data(), right.data(), 8192);
    const int at = onset(left.data(), 8192);
    ASSERT_GE(at, 0) << rate << " Hz: no sound after the note";
    EXPECT_NEAR(at, bridge.latency(), spread)
        << rate << " Hz, " << before << " frames into the block: the note sounds " << at
        << " frames after it, not " << bridge.latency();
  }
}

INSTANTIATE_TEST_SUITE_P(HostRates, RateBridgeAt, testing::Values(22050.0, 48000.0, 96000.0),
                         [](const testing::TestParamInfo<double>& info) {
                           return std::to_string(static_cast<int>(info.param));
                         });

}  // namespace
