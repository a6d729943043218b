// Songs exported as C++ headers by 'synth export --format cpp' at build time
// (see CMakeLists.txt): the header's tables are the song's bytes.
#include <gtest/gtest.h>

#include "exported_no_units.h"
#include "exported_shipped_text.h"
#include "song/shipped_song.h"
#include "synth/song_check.h"
#include "synth/song_image.h"

namespace {

TEST(ExportedSong, ShippedTextAsHeaderIsTheShippedSong) {
  static_assert(shipped_text::kSong.patternCount == 31);
  EXPECT_EQ(synth::encodeSongImage(shipped_text::kSong),
            synth::encodeSongImage(song::shippedSong()));
  EXPECT_TRUE(synth::validateSong(shipped_text::kSong, "header").empty());
}

TEST(ExportedSong, EmptyStreamsStillMakeAValidSong) {
  static_assert(no_units::kParameterStream.size() == 0);
  static_assert(no_units::kCommandStream.size() == 17);
  EXPECT_TRUE(synth::validateSong(no_units::kSong, "header").empty());
}

}  // namespace
