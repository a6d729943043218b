// play_switch_match CAPTURE OLD NEW MIN_OLD_SECONDS MIN_NEW_SECONDS [--block N]
//
// Checks a recording of `synth play --watch` across a reload (raw
// little-endian float32 stereo at 44,100 Hz) against the two versions of
// the song, OLD and NEW, rendered separately and cut at the same song
// position, the one playback started from. After the silence before
// playback, the recording must hold OLD's frames from its first sound on,
// bit for bit, then at some frame S the crossfade (tools/player.h's
// crossfadeFrame of OLD's and NEW's frames S + i, for each of its frames),
// then NEW's frames from S + kCrossfadeFrames on, bit for bit, to the end
// of the recording. Nothing may be missing or altered; the one thing
// allowed in between is silence that the sound server inserts when its
// client falls behind (whole frames of zeros), 1 s in all at most.
//
//   --block N  the switch must land on a block of N frames counted from
//              the first frame: S is a multiple of N
//
// At least MIN_OLD_SECONDS of OLD must come before the switch and
// MIN_NEW_SECONDS of NEW after the crossfade. Exit code 0 on a match, 1 on a
// mismatch, 2 on bad usage.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "tools/player.h"

namespace {

using synth::Frame;

bool silent(const Frame& f) {
  return std::bit_cast<uint32_t>(f.left) == 0 && std::bit_cast<uint32_t>(f.right) == 0;
}

bool identical(const Frame& a, const Frame& b) {
  return std::bit_cast<uint32_t>(a.left) == std::bit_cast<uint32_t>(b.left) &&
         std::bit_cast<uint32_t>(a.right) == std::bit_cast<uint32_t>(b.right);
}

constexpr size_t kMaxInsertedFrames = synth::kSampleRate;

std::optional<std::vector<Frame>> readFrames(const char* path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::vector<Frame> frames(bytes.size() / sizeof(Frame));
  std::copy_n(bytes.data(), frames.size() * sizeof(Frame), reinterpret_cast<char*>(frames.data()));
  return frames;
}

// What song frame s of the recording should be, for a switch at `start`.
Frame expected(const std::vector<Frame>& oldFrames, const std::vector<Frame>& newFrames,
               size_t start, size_t s) {
  if (s < start) return oldFrames[s];
  if (s < start + tools::kCrossfadeFrames) {
    return tools::crossfadeFrame(oldFrames[s], newFrames[s], static_cast<uint32_t>(s - start));
  }
  return newFrames[s];
}

struct Walk {
  size_t songFrames = 0;  // song frames matched from the first sound on
  size_t inserted = 0;    // frames of silence between them
  size_t gaps = 0;
  size_t firstMismatch = 0;  // the song frame that did not match, if any
  bool complete = false;     // the recording matched to its end
};

// Follows the recording from its first sound, taking song frame `first`
// there, against the frames expected for a switch at `start`.
Walk walk(const std::vector<Frame>& capture, size_t from, const std::vector<Frame>& oldFrames,
          const std::vector<Frame>& newFrames, size_t start, size_t first) {
  Walk w;
  size_t s = first;
  size_t pending = 0;
  for (size_t c = from; c < capture.size(); ++c) {
    if (s >= oldFrames.size()) {
      w.firstMismatch = s;
      w.songFrames = s - first;
      return w;
    }
    if (identical(capture[c], expected(oldFrames, newFrames, start, s))) {
      if (pending > 0) {
        w.inserted += pending;
        ++w.gaps;
        pending = 0;
      }
      ++s;
    } else if (silent(capture[c])) {
      ++pending;
    } else {
      w.firstMismatch = s;
      w.songFrames = s - first;
      return w;
    }
  }
  w.songFrames = s - first;
  w.complete = true;
  return w;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<const char*> positional;
  size_t block = 0;
  for (int a = 1; a < argc; ++a) {
    const std::string arg = argv[a];
    if (arg == "--block" && a + 1 < argc) {
      block = static_cast<size_t>(std::atol(argv[++a]));
    } else {
      positional.push_back(argv[a]);
    }
  }
  if (positional.size() != 5) {
    std::fprintf(stderr,
                 "usage: play_switch_match CAPTURE OLD NEW MIN_OLD_SECONDS MIN_NEW_SECONDS "
                 "[--block N]\n");
    return 2;
  }
  const auto capture = readFrames(positional[0]);
  const auto oldFrames = readFrames(positional[1]);
  const auto newFrames = readFrames(positional[2]);
  if (!capture || !oldFrames || !newFrames || oldFrames->size() != newFrames->size()) {
    std::fprintf(stderr, "cannot read the three files, or OLD and NEW differ in length\n");
    return 2;
  }
  const auto minOld = static_cast<size_t>(std::atof(positional[3]) * synth::kSampleRate);
  const auto minNew = static_cast<size_t>(std::atof(positional[4]) * synth::kSampleRate);

  const auto firstSound = [](const std::vector<Frame>& frames) {
    return static_cast<size_t>(std::find_if_not(frames.begin(), frames.end(), silent) -
                               frames.begin());
  };
  const size_t c0 = firstSound(*capture);
  const size_t s0 = firstSound(*oldFrames);
  if (c0 == capture->size()) {
    std::fprintf(stderr, "the recording of %zu frames is all silence\n", capture->size());
    return 1;
  }

  // The recording follows OLD until the switch. Where it first leaves OLD,
  // the crossfade has begun: at that frame, or up to a crossfade's length
  // before it where the crossfade's first frames happened to round to
  // OLD's. The switch is where the rest of the recording matches.
  const Walk before = walk(*capture, c0, *oldFrames, *newFrames, oldFrames->size(), s0);
  if (before.complete) {
    std::fprintf(stderr,
                 "the recording follows the old version to its end (%zu frames): no switch\n",
                 before.songFrames);
    return 1;
  }
  const size_t leftAt = before.firstMismatch;
  std::optional<size_t> start;
  Walk after;
  for (size_t back = 0; back < tools::kCrossfadeFrames && back <= leftAt - s0; ++back) {
    const size_t candidate = leftAt - back;
    if (block != 0 && candidate % block != 0) continue;
    after = walk(*capture, c0, *oldFrames, *newFrames, candidate, s0);
    if (after.complete) {
      start = candidate;
      break;
    }
  }
  if (!start) {
    after = walk(*capture, c0, *oldFrames, *newFrames, leftAt, s0);
    const size_t s = after.firstMismatch;
    std::fprintf(stderr,
                 "the recording leaves the old version at frame %zu, and no switch%s at or up to "
                 "%u frames before it accounts for the rest (with a switch at %zu, frame %zu does "
                 "not match)\n",
                 leftAt, block != 0 ? " on a block boundary" : "", tools::kCrossfadeFrames, leftAt,
                 s);
    return 1;
  }
  const size_t oldPlayed = *start - s0;
  const size_t endOfFade = *start + tools::kCrossfadeFrames;
  const size_t newPlayed =
      s0 + after.songFrames > endOfFade ? s0 + after.songFrames - endOfFade : 0;
  if (after.inserted > kMaxInsertedFrames) {
    std::fprintf(stderr, "the sound server inserted %zu frames of silence in %zu places\n",
                 after.inserted, after.gaps);
    return 1;
  }
  if (oldPlayed < minOld || newPlayed < minNew) {
    std::fprintf(stderr,
                 "%zu frames of the old version before the switch and %zu of the new one after "
                 "the crossfade; %zu and %zu wanted\n",
                 oldPlayed, newPlayed, minOld, minNew);
    return 1;
  }
  std::printf(
      "old version frames %zu to %zu, a crossfade of %u frames at frame %zu%s, then new version "
      "frames %zu to %zu, all bit for bit (%zu frames of silence inserted by the sound server in "
      "%zu places)\n",
      s0, *start, tools::kCrossfadeFrames, *start,
      block != 0 ? (" (block " + std::to_string(*start / block) + ")").c_str() : "", endOfFade,
      s0 + after.songFrames, after.inserted, after.gaps);
  return 0;
}
