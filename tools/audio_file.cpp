#include "tools/audio_file.h"

#ifdef SYNTH_HAVE_SNDFILE
#include <sndfile.h>
#endif

#include <bit>
#include <cstdio>
#include <filesystem>

#include "tools/atomic_file.h"

namespace tools {
namespace {

struct FormatInfo {
  AudioFormat format;
  std::string_view name;
  std::string_view extension;
  int sndfileFormat;  // 0: raw frames
};

#ifdef SYNTH_HAVE_SNDFILE
constexpr FormatInfo kFormats[] = {
    {AudioFormat::kWav, "wav", ".wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT},
    {AudioFormat::kFlac, "flac", ".flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24},
    {AudioFormat::kOgg, "ogg", ".ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS},
    {AudioFormat::kF32, "f32", ".f32", 0},
};
#else
// Built without libsndfile (Debian ships none for MinGW-w64): raw frames only.
constexpr FormatInfo kFormats[] = {
    {AudioFormat::kWav, "wav", ".wav", -1},
    {AudioFormat::kFlac, "flac", ".flac", -1},
    {AudioFormat::kOgg, "ogg", ".ogg", -1},
    {AudioFormat::kF32, "f32", ".f32", 0},
};
#endif

const FormatInfo& info(AudioFormat format) {
  for (const FormatInfo& f : kFormats) {
    if (f.format == format) return f;
  }
  return kFormats[0];
}

}  // namespace

std::string_view formatName(AudioFormat format) {
  return info(format).name;
}
std::string_view formatExtension(AudioFormat format) {
  return info(format).extension;
}
bool formatAvailable(AudioFormat format) {
  return info(format).sndfileFormat >= 0;
}

std::optional<AudioFormat> formatNamed(std::string_view name) {
  for (const FormatInfo& f : kFormats) {
    if (f.name == name) return f.format;
  }
  return std::nullopt;
}

std::string availableFormats() {
  std::string out;
  for (const FormatInfo& f : kFormats) {
    if (f.sndfileFormat >= 0) out += (out.empty() ? "" : "|") + std::string(f.name);
  }
  return out;
}

std::optional<AudioFormat> formatForPath(const std::string& path, std::string& error) {
  const std::string extension = std::filesystem::path(path).extension().string();
  for (const FormatInfo& f : kFormats) {
    if (f.extension == extension && f.sndfileFormat >= 0) return f.format;
  }
  std::string known;
  for (const FormatInfo& f : kFormats) {
    if (f.sndfileFormat >= 0) known += (known.empty() ? "" : ", ") + std::string(f.extension);
  }
  error =
      path + ": " +
      (extension.empty() ? std::string("no extension") : "unknown extension '" + extension + "'") +
      "; render writes " + known + " (or choose with --format)";
  return std::nullopt;
}

namespace {
constexpr size_t kSyncFrames = size_t{1} << 18;  // 2 MiB of float32 pairs
}  // namespace

AudioWriter::AudioWriter(AtomicFile& file, AudioFormat format) : file_(file) {
  if (!file_.ok()) return;
  const int sndfileFormat = info(format).sndfileFormat;
  if (sndfileFormat == 0) return;  // raw frames: no header
#ifdef SYNTH_HAVE_SNDFILE
  SF_INFO sfInfo{};
  sfInfo.samplerate = synth::kSampleRate;
  sfInfo.channels = 2;
  sfInfo.format = sndfileFormat;
  SNDFILE* sf = sf_open_fd(file_.fd(), SFM_WRITE, &sfInfo, SF_FALSE);
  if (sf == nullptr) {
    file_.fail(file_.temporaryPath() + ": " + sf_strerror(nullptr));
    return;
  }
  // Integer formats saturate at full scale instead of wrapping around
  // (stems may pass it).
  sf_command(sf, SFC_SET_CLIPPING, nullptr, SF_TRUE);
  sndfile_ = sf;
#else
  file_.fail(std::string(formatName(format)) +
             " output is unavailable in this build (no libsndfile)");
#endif
}

AudioWriter::~AudioWriter() {
#ifdef SYNTH_HAVE_SNDFILE
  if (sndfile_ != nullptr) sf_close(static_cast<SNDFILE*>(sndfile_));
#endif
}

bool AudioWriter::append(std::span<const synth::Frame> frames) {
  if (!file_.ok()) return false;
  if (frames.empty()) return true;
  if (sndfile_ == nullptr) {
    static_assert(std::endian::native == std::endian::little, "f32 output assumes little-endian");
    if (!file_.write(frames.data(), frames.size_bytes())) return false;
  }
#ifdef SYNTH_HAVE_SNDFILE
  auto* sf = static_cast<SNDFILE*>(sndfile_);
  auto count = static_cast<sf_count_t>(frames.size());
  if (sf != nullptr && sf_writef_float(sf, &frames[0].left, count) != count) {
    file_.fail(file_.temporaryPath() + ": write failed: " + sf_strerror(sf));
    return false;
  }
#endif
  // Frames appended while a render runs go to the disk in steps, so that
  // the sync that puts the file in place has little left to wait for.
  unsynced_ += frames.size();
  if (unsynced_ < kSyncFrames) return true;
  unsynced_ = 0;
  return file_.syncWritten();
}

bool AudioWriter::finish() {
#ifdef SYNTH_HAVE_SNDFILE
  if (sndfile_ != nullptr) {
    // Closing writes the header's sizes (and the encoder's last pages).
    if (sf_close(static_cast<SNDFILE*>(sndfile_)) != 0) file_.fail("cannot finish the file");
    sndfile_ = nullptr;
  }
#endif
  if (!file_.ok() || !file_.commit()) {
    std::fprintf(stderr, "synth: %s\n", file_.error().c_str());
    return false;
  }
  return true;
}

bool writeAudio(AtomicFile& file, AudioFormat format, std::span<const synth::Frame> frames) {
  AudioWriter writer(file, format);
  writer.append(frames);
  return writer.finish();
}

}  // namespace tools
