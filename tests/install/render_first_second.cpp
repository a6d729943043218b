// A program of its own built against an installed synth: renders the
// shipped song's first second and writes its frames as raw little-endian
// float32 pairs, as `synth render --format f32` does.
// usage: render_first_second OUT.f32
#include <cstdio>
#include <vector>

#include "song/shipped_song.h"
#include "synth/engine.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: render_first_second OUT.f32\n");
    return 2;
  }
  const synth::SongView& song = song::shippedSong();
  const uint32_t frames = synth::kSampleRate;
  std::vector<synth::Frame> out(frames);
  synth::EnginePtr engine = synth::makeEngine();
  synth::renderFrames(*engine, song, out.data(), frames);
  std::FILE* file = std::fopen(argv[1], "wb");
  if (file == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  const bool written =
      std::fwrite(out.data(), sizeof(synth::Frame), out.size(), file) == out.size();
  if (std::fclose(file) != 0 || !written) {
    std::fprintf(stderr, "render_first_second: %s: cannot write\n", argv[1]);
    return 1;
  }
  return 0;
}
