#include "tools/play_sdl.h"

#include <SDL.h>

#include "support/quiet_stderr.h"
#include "tools/shared_library.h"

namespace tools {
namespace {

// SDL is opened by the play command alone: linked, it and the sound and
// window system libraries it needs would load at every start of the tool.
// clang-format off
#define PLAY_SDL_FUNCTIONS(X) \
  X(SDL_SetHint)              \
  X(SDL_InitSubSystem)        \
  X(SDL_QuitSubSystem)        \
  X(SDL_GetError)             \
  X(SDL_OpenAudioDevice)      \
  X(SDL_PauseAudioDevice)     \
  X(SDL_CloseAudioDevice)
// clang-format on

struct Sdl {
#define PLAY_SDL_POINTER(name) decltype(&::name) name = nullptr;
  PLAY_SDL_FUNCTIONS(PLAY_SDL_POINTER)
#undef PLAY_SDL_POINTER
};

// The functions. Loaded once and never unloaded: SDL's threads may outlive
// any owner here.
Result<const Sdl*> loadSdl() {
  struct Loaded {
    SharedLibrary library{SYNTH_SDL2_LIBRARY};
    Sdl sdl;
  };
  static Loaded* loaded = [] {
    auto* l = new Loaded;
#define PLAY_SDL_FIND(name) l->library.find(l->sdl.name, #name);
    PLAY_SDL_FUNCTIONS(PLAY_SDL_FIND)
#undef PLAY_SDL_FIND
    return l;
  }();
  if (Status found = loaded->library.loaded(); !found) {
    return Error{"cannot load SDL: " + found.error().message};
  }
  return &loaded->sdl;
}

// Frames per request: small, so that a key or a new version is heard soon
// after, yet large enough for the sound server to be fed in time.
constexpr int kBlockFrames = 1024;

// SDL's own words follow ours: its reason alone ("No such file or
// directory", from the sound server's socket) would read as if the song
// were missing.
Error noDevice(const char* sdlError) {
  std::string reason = sdlError;
  for (char& c : reason) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return Error{"no sound device could be opened (SDL: " +
               (reason.empty() ? std::string("no reason given") : reason) + ")"};
}

class SdlSink final : public AudioSink {
 public:
  ~SdlSink() override { stop(); }

  Status start(Source source) override {
    source_ = std::move(source);
    Result<const Sdl*> sdl = loadSdl();
    if (!sdl) return sdl.error();
    sdl_ = *sdl;
    support::QuietStderr quiet;
    // The command handles SIGINT and SIGTERM itself, to put the terminal
    // back; SDL must not turn them into events that nobody reads.
    sdl_->SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (sdl_->SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return noDevice(sdl_->SDL_GetError());
    initialised_ = true;
    SDL_AudioSpec want{};
    want.freq = synth::kSampleRate;
    want.format = AUDIO_F32SYS;
    want.channels = 2;
    want.samples = kBlockFrames;
    want.callback = &SdlSink::pull;
    want.userdata = this;
    // No changes allowed: if the device wants another format, SDL converts.
    device_ = sdl_->SDL_OpenAudioDevice(nullptr, 0, &want, nullptr, 0);
    if (device_ == 0) return noDevice(sdl_->SDL_GetError());
    sdl_->SDL_PauseAudioDevice(device_, 0);
    return {};
  }

  void stop() override {
    // Closing waits for the audio thread: no call of the source after it.
    if (device_ != 0) sdl_->SDL_CloseAudioDevice(device_);
    device_ = 0;
    if (initialised_) sdl_->SDL_QuitSubSystem(SDL_INIT_AUDIO);
    initialised_ = false;
  }

  uint32_t blockFrames() const override { return kBlockFrames; }

 private:
  static void pull(void* userdata, Uint8* stream, int length) {
    static_cast<SdlSink*>(userdata)->source_(reinterpret_cast<synth::Frame*>(stream),
                                             static_cast<uint32_t>(length) / sizeof(synth::Frame));
  }

  Source source_;
  const Sdl* sdl_ = nullptr;
  SDL_AudioDeviceID device_ = 0;
  bool initialised_ = false;
};

}  // namespace

std::unique_ptr<AudioSink> makeSdlSink() {
  return std::make_unique<SdlSink>();
}

}  // namespace tools
