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

// Writes `frames` into the file, made beforehand (so that a bad path fails
// before a long render), and puts it in place. On failure says why on
// stderr ("synth: ...") and returns false; nothing is left behind.
bool writeAudio(AtomicFile& file, AudioFormat format, std::span<const synth::Frame> frames);

}  // namespace tools
