#include "tools/play_sdl.h"

#include <SDL.h>

#include "host/quiet_stderr.h"

namespace tools {
namespace {

// Frames per request: small, so that a key or a new version is heard soon
// after, yet large enough for the sound server to be fed in time.
constexpr int kBlockFrames = 1024;

std::string oneLine(std::string text) {
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return text.empty() ? "unknown reason" : text;
}

class SdlSink final : public AudioSink {
 public:
  ~SdlSink() override { stop(); }

  bool start(Source source, std::string& reason) override {
    source_ = std::move(source);
    host::QuietStderr quiet;
    // The command handles SIGINT and SIGTERM itself, to put the terminal
    // back; SDL must not turn them into events that nobody reads.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
      reason = oneLine(SDL_GetError());
      return false;
    }
    initialised_ = true;
    SDL_AudioSpec want{};
    want.freq = synth::kSampleRate;
    want.format = AUDIO_F32SYS;
    want.channels = 2;
    want.samples = kBlockFrames;
    want.callback = &SdlSink::pull;
    want.userdata = this;
    // No changes allowed: if the device wants another format, SDL converts.
    device_ = SDL_OpenAudioDevice(nullptr, 0, &want, nullptr, 0);
    if (device_ == 0) {
      reason = oneLine(SDL_GetError());
      return false;
    }
    SDL_PauseAudioDevice(device_, 0);
    return true;
  }

  void stop() override {
    // Closing waits for the audio thread: no call of the source after it.
    if (device_ != 0) SDL_CloseAudioDevice(device_);
    device_ = 0;
    if (initialised_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
    initialised_ = false;
  }

  uint32_t blockFrames() const override { return kBlockFrames; }

 private:
  static void pull(void* userdata, Uint8* stream, int length) {
    static_cast<SdlSink*>(userdata)->source_(reinterpret_cast<synth::Frame*>(stream),
                                             static_cast<uint32_t>(length) / sizeof(synth::Frame));
  }

  Source source_;
  SDL_AudioDeviceID device_ = 0;
  bool initialised_ = false;
};

}  // namespace

std::unique_ptr<AudioSink> makeSdlSink() {
  return std::make_unique<SdlSink>();
}

}  // namespace tools
