// Audio files the tool writes: WAV (32-bit float), FLAC (24-bit), Ogg
// Vorbis through libsndfile, and raw little-endian float32 frames. Each is
// written whole or not at all (AtomicFile).
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "synth/synth.h"

namespace tools {

enum class AudioFormat { kWav, kFlac, kOgg, kF32 };

// "wav", "flac", "ogg", "f32".
std::string_view formatName(AudioFormat format);
std::optional<AudioFormat> formatNamed(std::string_view name);
// ".wav", ...
std::string_view formatExtension(AudioFormat format);
// Whether this build can write it (libsndfile may be missing: raw only).
bool formatAvailable(AudioFormat format);
// "wav|flac|ogg|f32", the formats this build writes.
std::string availableFormats();

// The format a file name's extension asks for; on an unknown or missing
// extension, nothing and the reason in `error`.
std::optional<AudioFormat> formatForPath(const std::string& path, std::string& error);

class AtomicFile;

// Writes frames into a file made beforehand (so that a bad path fails before
// a long render) as they come, so that a render and the writing of its
// frames overlap; finish() puts the file in place. After a failure every
// call returns false; finish() then says why on stderr ("synth: ...") and
// nothing is left behind.
class AudioWriter {
 public:
  AudioWriter(AtomicFile& file, AudioFormat format);
  ~AudioWriter();
  AudioWriter(const AudioWriter&) = delete;
  AudioWriter& operator=(const AudioWriter&) = delete;

  bool append(std::span<const synth::Frame> frames);
  bool finish();

 private:
  AtomicFile& file_;
  void* sndfile_ = nullptr;  // the libsndfile handle, for its formats
  size_t unsynced_ = 0;      // frames appended since the last sync
};

// All of `frames` through an AudioWriter.
bool writeAudio(AtomicFile& file, AudioFormat format, std::span<const synth::Frame> frames);

}  // namespace tools
