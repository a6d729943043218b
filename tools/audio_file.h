// Audio files the tool writes: WAV (32-bit float), FLAC (24-bit), Ogg
// Vorbis through libsndfile, and raw little-endian float32 frames. Each is
// written whole or not at all (AtomicFile).
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "synth/synth.h"
#include "tools/atomic_file.h"
#include "tools/result.h"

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

// Fails where this build cannot write `format`: "WAV output is unavailable
// in this build (no libsndfile)".
Status formatWritable(AudioFormat format);

// The format a file name's extension asks for.
Result<AudioFormat> formatForPath(const std::string& path);

// Writes frames into a file made beforehand (so that a bad path fails before
// a long render) as they come, so that a render and the writing of its
// frames overlap; finish() puts the file in place. After a failure every
// call fails with the same error, and nothing is left behind.
class AudioWriter {
 public:
  // Starts the format's header in `file`.
  static Result<AudioWriter> open(AtomicFile file, AudioFormat format);
  ~AudioWriter();
  AudioWriter(AudioWriter&& other) noexcept;
  AudioWriter& operator=(AudioWriter&&) = delete;
  AudioWriter(const AudioWriter&) = delete;
  AudioWriter& operator=(const AudioWriter&) = delete;

  Status append(std::span<const synth::Frame> frames);
  Status finish();

 private:
  AudioWriter(AtomicFile file, void* sndfile, AudioFormat format);

  AtomicFile file_;
  void* sndfile_ = nullptr;  // the libsndfile handle, for its formats
  AudioFormat format_;
  size_t unsynced_ = 0;  // frames appended since the last sync
  Status status_;        // the first failure
};

// All of `frames` through an AudioWriter.
Status writeAudio(AtomicFile file, AudioFormat format, std::span<const synth::Frame> frames);

}  // namespace tools
