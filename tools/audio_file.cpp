#include "tools/audio_file.h"

#ifdef SYNTH_HAVE_SNDFILE
#include <sndfile.h>
#endif

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <bit>
#include <cstdio>
#include <filesystem>
#include <utility>
#include <vector>

#include "tools/atomic_file.h"
#include "tools/ogg_pages.h"

namespace tools {
namespace {

struct FormatInfo {
  AudioFormat format;
  std::string_view name;
  std::string_view title;  // for messages
  std::string_view extension;
  int sndfileFormat;  // 0: raw frames, -1: unavailable in this build
};

#ifdef SYNTH_HAVE_SNDFILE
constexpr FormatInfo kFormats[] = {
    {AudioFormat::kWav, "wav", "WAV", ".wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT},
    {AudioFormat::kFlac, "flac", "FLAC", ".flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24},
    {AudioFormat::kOgg, "ogg", "Ogg Vorbis", ".ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS},
    {AudioFormat::kF32, "f32", "raw f32", ".f32", 0},
};
#else
// Built without libsndfile (Debian ships none for MinGW-w64): raw frames only.
constexpr FormatInfo kFormats[] = {
    {AudioFormat::kWav, "wav", "WAV", ".wav", -1},
    {AudioFormat::kFlac, "flac", "FLAC", ".flac", -1},
    {AudioFormat::kOgg, "ogg", "Ogg Vorbis", ".ogg", -1},
    {AudioFormat::kF32, "f32", "raw f32", ".f32", 0},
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

Status formatWritable(AudioFormat format) {
  if (formatAvailable(format)) return {};
  return Error{std::string(info(format).title) +
               " output is unavailable in this build (no libsndfile)"};
}

Result<AudioFormat> formatForPath(const std::string& path) {
  const std::string extension = std::filesystem::path(path).extension().string();
  std::string why =
      extension.empty() ? std::string("no extension") : "unknown extension '" + extension + "'";
  for (const FormatInfo& f : kFormats) {
    if (f.extension != extension) continue;
    Status writable = formatWritable(f.format);
    if (writable) return f.format;
    why = writable.error().message;
  }
  std::string known;
  for (const FormatInfo& f : kFormats) {
    if (f.sndfileFormat >= 0) known += (known.empty() ? "" : ", ") + std::string(f.extension);
  }
  return Error{path + ": " + why + "; render writes " + known + " (or choose with --format)"};
}

namespace {
constexpr size_t kSyncFrames = size_t{1} << 18;  // 2 MiB of float32 pairs

#ifdef SYNTH_HAVE_SNDFILE
// The Ogg encoder numbers its stream at random; the finished file gets one
// fixed number instead, so that two renders of a song are the same file.
// Only a file can be read back: a pipe or a device keeps the encoder's.
// False only if the rewrite itself failed.
bool fixOggSerial(int fd) {
#ifndef _WIN32
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size <= 0) return true;
  std::vector<uint8_t> bytes(static_cast<size_t>(info.st_size));
  if (pread(fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) return true;
  if (!setOggSerial(bytes, kOggSerial)) return true;
  return pwrite(fd, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size());
#else
  (void)fd;
  return true;
#endif
}
#endif
}  // namespace

Result<AudioWriter> AudioWriter::open(AtomicFile file, AudioFormat format) {
  if (Status writable = formatWritable(format); !writable) return writable.error();
  const int sndfileFormat = info(format).sndfileFormat;
  if (sndfileFormat == 0) return AudioWriter(std::move(file), nullptr, format);  // raw: no header
#ifdef SYNTH_HAVE_SNDFILE
  SF_INFO sfInfo{};
  sfInfo.samplerate = synth::kSampleRate;
  sfInfo.channels = 2;
  sfInfo.format = sndfileFormat;
  SNDFILE* sf = sf_open_fd(file.fd(), SFM_WRITE, &sfInfo, SF_FALSE);
  if (sf == nullptr) return Error{file.path() + ": " + sf_strerror(nullptr)};
  // Integer formats saturate at full scale instead of wrapping around
  // (stems may pass it).
  sf_command(sf, SFC_SET_CLIPPING, nullptr, SF_TRUE);
  // A float WAV's peak chunk carries the time of writing: without it two
  // renders of a song are the same file.
  sf_command(sf, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
  return AudioWriter(std::move(file), sf, format);
#else
  return Error{"no writer for " + std::string(formatName(format))};
#endif
}

AudioWriter::AudioWriter(AtomicFile file, void* sndfile, AudioFormat format)
    : file_(std::move(file)), sndfile_(sndfile), format_(format) {}

AudioWriter::AudioWriter(AudioWriter&& other) noexcept
    : file_(std::move(other.file_)),
      sndfile_(std::exchange(other.sndfile_, nullptr)),
      format_(other.format_),
      unsynced_(other.unsynced_),
      status_(other.status_) {}

AudioWriter::~AudioWriter() {
#ifdef SYNTH_HAVE_SNDFILE
  if (sndfile_ != nullptr) sf_close(static_cast<SNDFILE*>(sndfile_));
#endif
}

Status AudioWriter::append(std::span<const synth::Frame> frames) {
  if (!status_ || frames.empty()) return status_;
  if (sndfile_ == nullptr) {
    static_assert(std::endian::native == std::endian::little, "f32 output assumes little-endian");
    status_ = file_.write(frames.data(), frames.size_bytes());
    if (!status_) return status_;
  }
#ifdef SYNTH_HAVE_SNDFILE
  auto* sf = static_cast<SNDFILE*>(sndfile_);
  auto count = static_cast<sf_count_t>(frames.size());
  if (sf != nullptr && sf_writef_float(sf, &frames[0].left, count) != count) {
    status_ = Error{file_.path() + ": write failed: " + sf_strerror(sf)};
    return status_;
  }
#endif
  // Frames appended while a render runs go to the disk in steps, so that
  // the sync that puts the file in place has little left to wait for.
  unsynced_ += frames.size();
  if (unsynced_ < kSyncFrames) return status_;
  unsynced_ = 0;
  status_ = file_.syncWritten();
  return status_;
}

Status AudioWriter::finish() {
#ifdef SYNTH_HAVE_SNDFILE
  if (sndfile_ != nullptr) {
    // Closing writes the header's sizes (and the encoder's last pages).
    if (sf_close(static_cast<SNDFILE*>(sndfile_)) != 0 && status_) {
      status_ = Error{file_.path() + ": cannot finish the file"};
    }
    sndfile_ = nullptr;
    if (status_ && format_ == AudioFormat::kOgg && !fixOggSerial(file_.fd())) {
      status_ = Error{file_.path() + ": cannot finish the file"};
    }
  }
#endif
  if (!status_) return status_;
  status_ = file_.commit();
  return status_;
}

Status writeAudio(AtomicFile file, AudioFormat format, std::span<const synth::Frame> frames) {
  Result<AudioWriter> writer = AudioWriter::open(std::move(file), format);
  if (!writer) return writer.error();
  if (Status appended = writer->append(frames); !appended) return appended;
  return writer->finish();
}

}  // namespace tools
