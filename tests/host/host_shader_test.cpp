// The shader texts: their form, and what they draw when the GL builds them.
// The GL is an offscreen context of the system's OpenGL (EGL without a
// window system), so no display is needed.
#include <cairo.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/demo.h"
#include "host/shader.h"
#include "song/shipped_song.h"
#include "synth/synth.h"
#include "tests/host/offscreen_gl.h"

namespace host {
namespace {

using ::host::testing::OffscreenGl;

struct NamedText {
  const char* name;
  const char* text;
};
const NamedText kTexts[] = {{"scene", kSceneShaderText}, {"plain", kPlainShaderText}};

}  // namespace
// Packed by the tests' build: the scene unrenamed and unminified, and the
// tests' own shader on the library (pack/flash.glsl).
extern const char kSceneReadableText[];
extern const char kFlashShaderText[];
namespace {

TEST(ShaderText, EachIsOneLineOfPrintableAsciiWithTheUniformAndMain) {
  for (const NamedText& each : kTexts) {
    SCOPED_TRACE(each.name);
    const std::string text = each.text;
    ASSERT_FALSE(text.empty());
    for (size_t i = 0; i < text.size(); ++i) {
      const auto c = static_cast<unsigned char>(text[i]);
      ASSERT_TRUE(c >= 0x20 && c <= 0x7E) << "byte " << i << " is " << int{c};
    }
    EXPECT_EQ(text.find("#version"), std::string::npos);
    EXPECT_EQ(text.find("//"), std::string::npos) << "a comment survived the packing";
    EXPECT_EQ(text.find("  "), std::string::npos) << "needless spaces survived the packing";
    // The host looks these up by name.
    for (const char* kept : {"uniform int mm;", "void main()", "gl_FragColor"}) {
      EXPECT_NE(text.find(kept), std::string::npos) << kept;
    }
  }
}

// The packed scene is smaller than the scene as written, and the plain
// text carries none of the scene's library.
TEST(ShaderText, PackingShrinksTheSceneAndDropsWhatPlainDoesNotUse) {
  EXPECT_LT(std::string(kSceneShaderText).size(),
            std::string(kSceneReadableText).size() * 95 / 100);
  EXPECT_LT(std::string(kPlainShaderText).size(), 200u) << kPlainShaderText;
  EXPECT_EQ(std::string(kPlainShaderText).find("exp2"), std::string::npos);
}

TEST(ShaderText, TheDemoCarriesTheTextItsBuildChose) {
#if DEMO_SCENE
  EXPECT_STREQ(kShaderText, kSceneShaderText);
#else
  EXPECT_STREQ(kShaderText, kPlainShaderText);
#endif
}

// The library of the scene as written, without its `main`, for programs
// that call into it by name.
std::string sceneLibrary() {
  const std::string text = kSceneReadableText;
  return text.substr(0, text.find("void main()"));
}

class OffscreenTest : public ::testing::Test {
 protected:
  void open(OffscreenGl::Format format) {
    if (std::string why = gl_.open(format); !why.empty()) GTEST_SKIP() << why;
  }
  unsigned build(const std::string& text) {
    std::string log;
    const unsigned program = gl_.build(text, &log);
    EXPECT_NE(program, 0u) << log;
    return program;
  }
  OffscreenGl gl_;
};

TEST_F(OffscreenTest, PlainTextPaintsEveryPixelPureGreenAtAnyTime) {
  open(OffscreenGl::Format::kBytes);
  const unsigned program = build(kPlainShaderText);
  ASSERT_NE(program, 0u);
  for (int32_t milliseconds : {0, 15000, 100000, 189000}) {
    std::vector<uint8_t> pixels = gl_.drawBytes(program, milliseconds);
    size_t off = 0;
    for (size_t i = 0; i < pixels.size(); i += 4) {
      if (pixels[i] != 0 || pixels[i + 1] != 255 || pixels[i + 2] != 0) ++off;
    }
    EXPECT_EQ(off, 0u) << "pixels not green at " << milliseconds << " ms";
  }
}

// A shader of one's own, packed the demo's way, draws what it says: red on
// the ticks where the shipped song's kick starts a note, blue elsewhere.
TEST_F(OffscreenTest, OwnShaderFlashesOnTheKicksOfTheSong) {
  open(OffscreenGl::Format::kBytes);
  const unsigned program = build(kFlashShaderText);
  ASSERT_NE(program, 0u);
  const synth::SongView& song = song::shippedSong();
  const int kKickTrack = 1;
  auto kickStarts = [&](int tick) {
    const int slot = tick / synth::kRowsPerPattern;
    const int row = tick % synth::kRowsPerPattern;
    const uint8_t pattern = song.orderList[kKickTrack * synth::kStandardClock.slots + slot];
    const uint8_t byte = song.patternTable[pattern * synth::kRowsPerPattern + row];
    return byte >= 2 && byte <= 127;
  };
  int flashes = 0;
  int dark = 0;
  for (int tick = 230; tick < 300; ++tick) {
    // The middle of the tick, clear of rounding at its edges.
    const double seconds = (tick + 0.5) * 2448.0 / 44100.0;
    const std::vector<uint8_t> pixels =
        gl_.drawBytes(program, static_cast<int32_t>(std::lround(seconds * 1000)));
    const size_t centre = (size_t(kWindowHeight / 2) * kWindowWidth + kWindowWidth / 2) * 4;
    const bool red = pixels[centre] == 255 && pixels[centre + 2] == 0;
    const bool blue = pixels[centre] == 0 && pixels[centre + 2] == 255;
    ASSERT_TRUE(red || blue) << "tick " << tick;
    EXPECT_EQ(red, kickStarts(tick)) << "tick " << tick;
    (red ? flashes : dark)++;
  }
  EXPECT_GT(flashes, 0);
  EXPECT_GT(dark, 0);
}

// The scene's frames as the shader computes them: floats, unclamped.
class SceneTest : public OffscreenTest {
 protected:
  void SetUp() override {
    open(OffscreenGl::Format::kFloats);
    if (IsSkipped()) return;
    program_ = build(kSceneShaderText);
    ASSERT_NE(program_, 0u);
  }

  std::vector<float> frame(double seconds) {
    return gl_.drawFloats(program_, static_cast<int32_t>(std::lround(seconds * 1000)));
  }

  static float brightness(const std::vector<float>& pixels, size_t pixel) {
    return (pixels[pixel * 4] + pixels[pixel * 4 + 1] + pixels[pixel * 4 + 2]) / 3;
  }
  static double meanBrightness(const std::vector<float>& pixels) {
    double sum = 0;
    for (size_t i = 0; i < pixels.size() / 4; ++i) sum += brightness(pixels, i);
    return sum / double(pixels.size() / 4);
  }
  // The mean over a square of side `side` with its lower left corner at x, y.
  static double meanOfSquare(const std::vector<float>& pixels, int x, int y, int side) {
    double sum = 0;
    for (int j = y; j < y + side; ++j) {
      for (int i = x; i < x + side; ++i) sum += brightness(pixels, size_t(j) * kWindowWidth + i);
    }
    return sum / (side * side);
  }
  // The mean absolute difference of two frames over every channel.
  static double difference(const std::vector<float>& a, const std::vector<float>& b) {
    double sum = 0;
    for (size_t i = 0; i < a.size(); i += 4) {
      for (int c = 0; c < 3; ++c) sum += std::fabs(a[i + c] - b[i + c]);
    }
    return sum / double(a.size() / 4 * 3);
  }

  unsigned program_ = 0;
};

// Moments across the whole run: the intro, both early cues, the groove, the
// breakdown, the end of the music, the warped cues, the last cue, the fade.
const double kMoments[] = {0.0,  5.0,   14.9,  20.5,  30.0,  45.0,  56.9,
                           70.0, 100.0, 140.0, 154.0, 170.0, 187.0, 189.0};

TEST_F(SceneTest, EveryPixelIsAColourNoNanNoNegative) {
  for (double seconds : kMoments) {
    const std::vector<float> pixels = frame(seconds);
    size_t bad = 0;
    for (size_t i = 0; i < pixels.size(); i += 4) {
      for (int c = 0; c < 3; ++c) {
        if (!(pixels[i + c] >= 0.0f && pixels[i + c] <= 1.0f)) ++bad;
      }
    }
    EXPECT_EQ(bad, 0u) << "channels outside [0, 1] or NaN at " << seconds << " s";
  }
}

TEST_F(SceneTest, IsMirroredAboutTheVerticalCentreLine) {
  for (double seconds : kMoments) {
    const std::vector<float> pixels = frame(seconds);
    // Mirrored coordinates differ in their last bits, which can tip a ray
    // over the hit threshold here and there: a few stray pixels may differ.
    size_t asymmetric = 0;
    for (int y = 0; y < kWindowHeight; ++y) {
      for (int x = 0; x < kWindowWidth / 2; ++x) {
        const size_t left = size_t(y) * kWindowWidth + x;
        const size_t right = size_t(y) * kWindowWidth + (kWindowWidth - 1 - x);
        for (int c = 0; c < 3; ++c) {
          if (std::fabs(pixels[left * 4 + c] - pixels[right * 4 + c]) > 0.01f) {
            ++asymmetric;
            break;
          }
        }
      }
    }
    EXPECT_LE(asymmetric, size_t{kWindowWidth} * kWindowHeight / 2 / 1000) << "at " << seconds;
  }
}

TEST_F(SceneTest, CornersAreDarkerThanTheCentre) {
  double corners = 0;
  double centre = 0;
  const int side = 120;
  for (double seconds : {5.0, 20.5, 30.0, 45.0, 70.0, 140.0}) {
    const std::vector<float> pixels = frame(seconds);
    corners += meanOfSquare(pixels, 0, 0, side) +
               meanOfSquare(pixels, kWindowWidth - side, 0, side) +
               meanOfSquare(pixels, 0, kWindowHeight - side, side) +
               meanOfSquare(pixels, kWindowWidth - side, kWindowHeight - side, side);
    centre += 4 * meanOfSquare(pixels, (kWindowWidth - side) / 2, (kWindowHeight - side) / 2, side);
  }
  EXPECT_GT(centre, 0);
  EXPECT_LT(corners, 0.75 * centre);
}

TEST_F(SceneTest, ShowsSomethingAndChangesOverTime) {
  std::vector<float> previous = frame(1.0);
  for (double seconds : {2.0, 10.0, 25.0, 40.0, 52.0, 60.0, 120.0}) {
    const std::vector<float> pixels = frame(seconds);
    EXPECT_GT(meanBrightness(pixels), 0.02) << "all but dark at " << seconds << " s";
    EXPECT_GT(difference(previous, pixels), 0.01) << "unchanged up to " << seconds << " s";
    previous = pixels;
  }
}

// A cue changes the picture at once: the frames 2 ms apart across its
// boundary differ much more than two frames 2 ms apart just before it. The
// timeline is written for a run of 189 s and stretches to the build's run:
// the same text with another runSeconds has its cues and its fade moved by
// the same factor.
TEST_F(SceneTest, DiffersInsideAndOutsideEachCueOfItsRun) {
  const std::string text = kSceneReadableText;
  const std::string shipped = "const float runSeconds=189.;";
  ASSERT_NE(text.find(shipped), std::string::npos);
  for (double run : {189.0, 94.5, 240.0}) {
    std::string stretched = text;
    char line[64];
    std::snprintf(line, sizeof line, "const float runSeconds=%.1f;", run);
    stretched.replace(stretched.find(shipped), shipped.size(), line);
    const unsigned program = run == 189.0 ? program_ : build(stretched);
    ASSERT_NE(program, 0u);
    auto frameAt = [&](double seconds) {
      return gl_.drawFloats(program, static_cast<int32_t>(std::lround(seconds * 1000)));
    };
    const double scale = run / 189.0;
    // The warped scene time w = t + 2 sin(t / 20); its cues begin and end at
    // w = 95.4 and 112.9 on the shipped run. Solve for the real times by
    // bisection.
    auto realTime = [](double warped) {
      double low = 0, high = 400;
      for (int i = 0; i < 60; ++i) {
        const double t = (low + high) / 2;
        (t + 2 * std::sin(t * 0.05) < warped ? low : high) = t;
      }
      return low;
    };
    const double boundaries[] = {14.8 * scale, 15.2 * scale,           19.6 * scale,
                                 21.8 * scale, realTime(95.4 * scale), realTime(112.9 * scale),
                                 153.5 * scale};
    for (double boundary : boundaries) {
      const double at = std::floor(boundary * 1000) / 1000;
      const double across = difference(frameAt(at - 0.001), frameAt(at + 0.001));
      const double before = difference(frameAt(at - 0.003), frameAt(at - 0.001));
      EXPECT_GT(across, 3 * before + 0.005)
          << "cue boundary at " << boundary << " s of a run of " << run << " s";
    }
    // Black by the end of the run, but for the colour correction's lift.
    const std::vector<float> pixels = frameAt(188.0 * scale);
    float brightest = 0;
    for (size_t i = 0; i < pixels.size(); i += 4) {
      brightest = std::max({brightest, pixels[i], pixels[i + 1], pixels[i + 2]});
    }
    EXPECT_LT(brightest, 1.0f / 255) << "at 188/189 of a run of " << run << " s";
  }
}

TEST_F(SceneTest, FadesToBlackByTheEndOfTheRun) {
  const double during = meanBrightness(frame(150.0));
  for (double seconds : {181.0, 184.0}) {
    EXPECT_LT(meanBrightness(frame(seconds)), 0.25 * during) << "at " << seconds << " s";
  }
  for (double seconds : {187.0, 188.0, 189.0}) {
    const std::vector<float> pixels = frame(seconds);
    // The colour correction lifts black a very little; nothing else is lit.
    float brightest = 0;
    for (size_t i = 0; i < pixels.size(); i += 4) {
      brightest = std::max({brightest, pixels[i], pixels[i + 1], pixels[i + 2]});
    }
    EXPECT_LT(brightest, 1.0f / 255) << "at " << seconds << " s";
  }
}

// The picture's knowledge of the song against the song itself, on the GL:
// for every tick, the kick track starts a note exactly where the generated
// timing says the pulse does, and the melody's notes where it says the
// melody's do.
TEST_F(SceneTest, FollowsTheShippedSongTickByTick) {
  const unsigned probe = build(sceneLibrary() +
                               "void main(){int k=int(gl_FragCoord.x);"
                               "gl_FragColor=vec4(pulseStart(k)==k?1.:0.,"
                               "melodyStart(k)==k?1.:0.,0.,1.);}");
  ASSERT_NE(probe, 0u);
  const std::vector<float> pixels = gl_.drawFloats(probe, 0);
  const synth::SongView& song = song::shippedSong();
  auto startsNote = [&](int track, int tick) {
    const int slot = tick / synth::kRowsPerPattern;
    const int row = tick % synth::kRowsPerPattern;
    const uint8_t pattern = song.orderList[track * synth::kStandardClock.slots + slot];
    const uint8_t byte = song.patternTable[pattern * synth::kRowsPerPattern + row];
    return byte >= 2 && byte <= 127;
  };
  const int kKickTrack = 1;
  const int kMelodyTrack = 0;
  static_assert(synth::kStandardClock.ticks() <= kWindowWidth);
  for (int tick = 0; tick < synth::kStandardClock.ticks(); ++tick) {
    EXPECT_EQ(pixels[size_t(tick) * 4] == 1.0f, startsNote(kKickTrack, tick)) << "tick " << tick;
    EXPECT_EQ(pixels[size_t(tick) * 4 + 1] == 1.0f, startsNote(kMelodyTrack, tick))
        << "tick " << tick;
  }
}

// Renaming, dropping and shortening change no result: the packed scene
// draws the very frames of the scene as written, pixel for pixel.
TEST_F(SceneTest, PackedTextDrawsTheFramesOfTheReadableText) {
  const unsigned readable = build(kSceneReadableText);
  ASSERT_NE(readable, 0u);
  for (double seconds : {0.0, 14.9, 30.0, 52.0, 100.0, 154.0}) {
    const int32_t milliseconds = static_cast<int32_t>(std::lround(seconds * 1000));
    const std::vector<float> packed = gl_.drawFloats(program_, milliseconds);
    const std::vector<float> written = gl_.drawFloats(readable, milliseconds);
    ASSERT_EQ(packed.size(), written.size());
    size_t differ = 0;
    for (size_t i = 0; i < packed.size(); ++i) differ += packed[i] != written[i];
    EXPECT_EQ(differ, 0u) << "channels that differ at " << seconds << " s";
  }
}

// A few frames of the look, kept small in the tree: each is the mean of 8x8
// blocks of the frame. A change of the scene beyond a GL's rounding fails
// here; if it was meant, write them anew with
//   host_scene_frames --size 160x90 tests/host/scene_frames SECONDS...
TEST_F(SceneTest, MatchesTheReferenceFrames) {
  const double kReferenceTimes[] = {5.0, 30.0, 45.0, 100.0};
  OffscreenGl bytes;
  if (std::string why = bytes.open(); !why.empty()) GTEST_SKIP() << why;
  std::string log;
  const unsigned program = bytes.build(kSceneShaderText, &log);
  ASSERT_NE(program, 0u) << log;
  for (double seconds : kReferenceTimes) {
    char name[64];
    std::snprintf(name, sizeof name, "/frame-%06.2f.png", seconds);
    const std::string path = std::string(SCENE_REFERENCE_DIR) + name;
    cairo_surface_t* reference = cairo_image_surface_create_from_png(path.c_str());
    ASSERT_EQ(cairo_surface_status(reference), CAIRO_STATUS_SUCCESS) << path;
    const int width = cairo_image_surface_get_width(reference);
    const int height = cairo_image_surface_get_height(reference);
    ASSERT_EQ(width * 8, kWindowWidth);
    ASSERT_EQ(height * 8, kWindowHeight);
    const unsigned char* data = cairo_image_surface_get_data(reference);
    const int stride = cairo_image_surface_get_stride(reference);

    const std::vector<uint8_t> pixels =
        bytes.drawBytes(program, static_cast<int32_t>(std::lround(seconds * 1000)));
    double total = 0;
    int far = 0;
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const uint32_t expected =
            *(reinterpret_cast<const uint32_t*>(data + size_t(y) * stride) + x);
        for (int c = 0; c < 3; ++c) {
          int sum = 0;
          for (int dy = 0; dy < 8; ++dy) {
            const int row = kWindowHeight - 1 - (y * 8 + dy);
            for (int dx = 0; dx < 8; ++dx) {
              sum += pixels[(size_t(row) * kWindowWidth + x * 8 + dx) * 4 + c];
            }
          }
          const int got = (sum + 32) / 64;
          const int want = int(expected >> (16 - 8 * c)) & 0xFF;
          total += std::abs(got - want);
          if (std::abs(got - want) > 24) ++far;
        }
      }
    }
    cairo_surface_destroy(reference);
    EXPECT_LT(total / (width * height * 3), 2.0) << "mean difference at " << seconds << " s";
    EXPECT_LT(far, width * height * 3 / 100) << "blocks far off at " << seconds << " s";
  }
}

}  // namespace
}  // namespace host
