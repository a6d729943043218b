// The synthesizer as an LV2 instrument: MIDI in on an atom port, a stereo
// pair out, the song whose instruments it plays picked as a path parameter
// and read on the host's worker thread, saved with the session as its text.
//
// run() renders between the events of its block, each at its own frame, and
// does nothing that may block: no allocation, no lock, no file. Songs are
// made ready by the worker (plugin/live_song.h) and handed over by pointer;
// the song given up goes back to the worker to be freed.
#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/core/lv2.h>
#include <lv2/log/log.h>
#include <lv2/log/logger.h>
#include <lv2/midi/midi.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>

#include "plugin/live_player.h"
#include "plugin/live_song.h"
#include "plugin/plugin_uris.h"
#include "plugin/rate_bridge.h"

namespace plugin {
namespace {

enum Port : uint32_t { kControl, kNotify, kOutLeft, kOutRight, kLatency };

struct Uris {
  LV2_URID atomPath, atomString, atomUrid, atomEventTransfer, atomObject, atomSequence, midiEvent,
      patchSet, patchGet, patchProperty, patchValue, song, songText;

  explicit Uris(const LV2_URID_Map* map) {
    auto m = [map](const char* uri) { return map->map(map->handle, uri); };
    atomPath = m(LV2_ATOM__Path);
    atomString = m(LV2_ATOM__String);
    atomUrid = m(LV2_ATOM__URID);
    atomEventTransfer = m(LV2_ATOM__eventTransfer);
    atomObject = m(LV2_ATOM__Object);
    atomSequence = m(LV2_ATOM__Sequence);
    midiEvent = m(LV2_MIDI__MidiEvent);
    patchSet = m(LV2_PATCH__Set);
    patchGet = m(LV2_PATCH__Get);
    patchProperty = m(LV2_PATCH__property);
    patchValue = m(LV2_PATCH__value);
    song = m(kSongParameterUri);
    songText = m(kSongTextStateUri);
  }
};

// What the audio thread and the worker tell each other: a path to read
// (its bytes follow), a song made ready, a song given up.
struct WorkMessage {
  enum Kind : uint32_t { kLoad, kReady, kFree } kind;
  LiveSong* song;  // kReady, kFree
};

struct Instrument {
  LV2_URID_Map* map = nullptr;
  LV2_Worker_Schedule* schedule = nullptr;
  LV2_Log_Logger logger{};
  LV2_Atom_Forge forge{};
  std::optional<Uris> uris;

  const LV2_Atom_Sequence* control = nullptr;
  LV2_Atom_Sequence* notify = nullptr;
  float* out[2] = {nullptr, nullptr};
  float* latencyPort = nullptr;

  double rate = synth::kSampleRate;
  std::unique_ptr<RateBridge> bridge;  // at other rates than the engine's
  LivePlayer player;
  std::unique_ptr<LiveSong> song;  // the song playing: the player's
  bool announce = false;           // tell the host the song's path in the next run()

  // What save() stores: the text and path of the song last made ready. The
  // worker and the host's saving thread share it, never the audio thread.
  std::mutex savedLock;
  std::string savedText;  // empty for the shipped song
  std::string savedPath;

  static constexpr uint32_t kChunk = 256;
  synth::Frame frames[kChunk];
};

// ---------------------------------------------------------------------------
// The audio thread

void renderSpan(Instrument& self, uint32_t from, uint32_t to) {
  float* left = self.out[0] + from;
  float* right = self.out[1] + from;
  if (self.bridge) {
    self.bridge->produce(self.player, left, right, to - from);
    return;
  }
  while (from < to) {
    const uint32_t n = std::min(to - from, Instrument::kChunk);
    self.player.render(self.frames, n);
    for (uint32_t i = 0; i < n; ++i) {
      left[i] = self.frames[i].left;
      right[i] = self.frames[i].right;
    }
    left += n;
    right += n;
    from += n;
  }
}

// patch:Set of the song with its path, for the host and its interfaces.
void announceSong(Instrument& self) {
  const Uris& u = *self.uris;
  const std::string& path = self.song->path;
  LV2_Atom_Forge_Frame frame;
  if (lv2_atom_forge_frame_time(&self.forge, 0) == 0) return;
  lv2_atom_forge_object(&self.forge, &frame, 0, u.patchSet);
  lv2_atom_forge_key(&self.forge, u.patchProperty);
  lv2_atom_forge_urid(&self.forge, u.song);
  lv2_atom_forge_key(&self.forge, u.patchValue);
  lv2_atom_forge_path(&self.forge, path.c_str(), static_cast<uint32_t>(path.size() + 1));
  lv2_atom_forge_pop(&self.forge, &frame);
}

// A patch:Set of the song: its path goes to the worker to be read.
void setSong(Instrument& self, const LV2_Atom_Object* object) {
  const Uris& u = *self.uris;
  const LV2_Atom* property = nullptr;
  const LV2_Atom* value = nullptr;
  lv2_atom_object_get(object, u.patchProperty, &property, u.patchValue, &value, 0);
  if (property == nullptr || property->type != u.atomUrid ||
      reinterpret_cast<const LV2_Atom_URID*>(property)->body != u.song) {
    return;
  }
  if (value == nullptr || value->type != u.atomPath || value->size == 0) return;
  // The message and the path's bytes, which the host copies.
  struct {
    WorkMessage message;
    char path[4096];
  } load{{WorkMessage::kLoad, nullptr}, {}};
  const uint32_t size = std::min<uint32_t>(value->size, sizeof load.path - 1);
  std::memcpy(load.path, LV2_ATOM_BODY_CONST(value), size);
  self.schedule->schedule_work(self.schedule->handle,
                               static_cast<uint32_t>(sizeof load.message + size + 1), &load);
}

void handleEvent(Instrument& self, const LV2_Atom_Event* event) {
  const Uris& u = *self.uris;
  if (event->body.type == u.midiEvent) {
    self.player.midi(static_cast<const uint8_t*>(LV2_ATOM_BODY_CONST(&event->body)),
                     event->body.size);
    return;
  }
  if (event->body.type != u.atomObject) return;
  const auto* object = reinterpret_cast<const LV2_Atom_Object*>(&event->body);
  if (object->body.otype == u.patchSet) setSong(self, object);
  if (object->body.otype == u.patchGet) self.announce = true;
}

void run(LV2_Handle handle, uint32_t count) {
  auto& self = *static_cast<Instrument*>(handle);
  if (self.latencyPort != nullptr) {
    *self.latencyPort = self.bridge ? static_cast<float>(self.bridge->latency()) : 0.0f;
  }
  // The notify port's whole buffer is the forge's to write.
  if (self.notify != nullptr) {
    const uint32_t capacity = self.notify->atom.size;
    lv2_atom_forge_set_buffer(&self.forge, reinterpret_cast<uint8_t*>(self.notify), capacity);
    LV2_Atom_Forge_Frame frame;
    lv2_atom_forge_sequence_head(&self.forge, &frame, 0);
    if (self.announce) {
      announceSong(self);
      self.announce = false;
    }
    lv2_atom_forge_pop(&self.forge, &frame);
  }
  if (count == 0) return;
  uint32_t done = 0;
  if (self.control != nullptr) {
    LV2_ATOM_SEQUENCE_FOREACH(self.control, event) {
      // Events come in time order; one outside the block plays at its edge.
      const auto at = static_cast<uint32_t>(std::clamp<int64_t>(event->time.frames, done, count));
      renderSpan(self, done, at);
      done = at;
      handleEvent(self, event);
    }
  }
  renderSpan(self, done, count);
}

// ---------------------------------------------------------------------------
// The worker

void keepForSaving(Instrument& self, const LiveSong& song) {
  const std::lock_guard<std::mutex> lock(self.savedLock);
  self.savedText = song.text;
  self.savedPath = song.path;
}

LV2_Worker_Status work(LV2_Handle handle, LV2_Worker_Respond_Function respond,
                       LV2_Worker_Respond_Handle respondHandle, uint32_t size, const void* data) {
  auto& self = *static_cast<Instrument*>(handle);
  if (size < sizeof(WorkMessage)) return LV2_WORKER_ERR_UNKNOWN;
  WorkMessage message;
  std::memcpy(&message, data, sizeof message);
  if (message.kind == WorkMessage::kFree) {
    delete message.song;
    return LV2_WORKER_SUCCESS;
  }
  if (message.kind != WorkMessage::kLoad) return LV2_WORKER_ERR_UNKNOWN;
  const char* bytes = static_cast<const char*>(data) + sizeof message;
  const std::string path(bytes, strnlen(bytes, size - sizeof message));
  Prepared prepared = prepareSongFile(path);
  if (!prepared.song) {
    // The song playing goes on; the host's log says what is wrong and where.
    lv2_log_error(&self.logger, "synth: %s\n", prepared.messages.c_str());
    return LV2_WORKER_SUCCESS;
  }
  if (!prepared.messages.empty()) lv2_log_warning(&self.logger, "%s", prepared.messages.c_str());
  keepForSaving(self, *prepared.song);
  const WorkMessage ready{WorkMessage::kReady, prepared.song.release()};
  if (respond(respondHandle, sizeof ready, &ready) != LV2_WORKER_SUCCESS) delete ready.song;
  return LV2_WORKER_SUCCESS;
}

// Swaps in a song made ready; the old one goes back to the worker.
LV2_Worker_Status workResponse(LV2_Handle handle, uint32_t size, const void* data) {
  auto& self = *static_cast<Instrument*>(handle);
  if (size != sizeof(WorkMessage)) return LV2_WORKER_ERR_UNKNOWN;
  WorkMessage message;
  std::memcpy(&message, data, sizeof message);
  if (message.kind != WorkMessage::kReady) return LV2_WORKER_ERR_UNKNOWN;
  const WorkMessage old{WorkMessage::kFree, self.song.release()};
  self.song.reset(message.song);
  self.player.play(self.song.get());
  if (self.bridge) self.bridge->reset();
  self.announce = true;
  if (old.song != nullptr) {
    self.schedule->schedule_work(self.schedule->handle, sizeof old, &old);
  }
  return LV2_WORKER_SUCCESS;
}

// ---------------------------------------------------------------------------
// State: the song's text, so that a session plays when its file has moved,
// and its path, for the host's interfaces.

template <class Feature>
const Feature* feature(const LV2_Feature* const* features, const char* uri) {
  for (int i = 0; features != nullptr && features[i] != nullptr; ++i) {
    if (std::strcmp(features[i]->URI, uri) == 0) {
      return static_cast<const Feature*>(features[i]->data);
    }
  }
  return nullptr;
}

LV2_State_Status save(LV2_Handle handle, LV2_State_Store_Function store,
                      LV2_State_Handle stateHandle, uint32_t, const LV2_Feature* const* features) {
  auto& self = *static_cast<Instrument*>(handle);
  const Uris& u = *self.uris;
  std::string text;
  std::string path;
  {
    const std::lock_guard<std::mutex> lock(self.savedLock);
    text = self.savedText;
    path = self.savedPath;
  }
  const uint32_t flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
  // The shipped song is saved as nothing: a fresh instance plays it.
  if (text.empty()) return LV2_STATE_SUCCESS;
  store(stateHandle, u.songText, text.c_str(), text.size() + 1, u.atomString, flags);
  const auto* mapPath = feature<LV2_State_Map_Path>(features, LV2_STATE__mapPath);
  if (path.empty() || mapPath == nullptr) return LV2_STATE_SUCCESS;
  char* abstract = mapPath->abstract_path(mapPath->handle, path.c_str());
  if (abstract == nullptr) return LV2_STATE_SUCCESS;
  store(stateHandle, u.song, abstract, std::strlen(abstract) + 1, u.atomPath, flags);
  const auto* freePath = feature<LV2_State_Free_Path>(features, LV2_STATE__freePath);
  if (freePath != nullptr) {
    freePath->free_path(freePath->handle, abstract);
  } else {
    std::free(abstract);
  }
  return LV2_STATE_SUCCESS;
}

LV2_State_Status restore(LV2_Handle handle, LV2_State_Retrieve_Function retrieve,
                         LV2_State_Handle stateHandle, uint32_t,
                         const LV2_Feature* const* features) {
  auto& self = *static_cast<Instrument*>(handle);
  const Uris& u = *self.uris;
  size_t size = 0;
  uint32_t type = 0;
  uint32_t flags = 0;
  std::string path;
  const auto* mapPath = feature<LV2_State_Map_Path>(features, LV2_STATE__mapPath);
  const void* abstract = retrieve(stateHandle, u.song, &size, &type, &flags);
  if (abstract != nullptr && type == u.atomPath && mapPath != nullptr) {
    char* absolute = mapPath->absolute_path(mapPath->handle, static_cast<const char*>(abstract));
    if (absolute != nullptr) {
      path = absolute;
      const auto* freePath = feature<LV2_State_Free_Path>(features, LV2_STATE__freePath);
      if (freePath != nullptr) {
        freePath->free_path(freePath->handle, absolute);
      } else {
        std::free(absolute);
      }
    }
  }
  const void* text = retrieve(stateHandle, u.songText, &size, &type, &flags);
  Prepared prepared;
  if (text == nullptr || type != u.atomString || size == 0) {
    prepared = prepareShippedSong();
  } else {
    const auto* bytes = static_cast<const uint8_t*>(text);
    const size_t length = strnlen(static_cast<const char*>(text), size);
    prepared = prepareSong({bytes, length}, path.empty() ? "saved song" : path);
  }
  if (!prepared.song) {
    lv2_log_error(&self.logger, "synth: the saved song: %s\n", prepared.messages.c_str());
    return LV2_STATE_ERR_UNKNOWN;
  }
  prepared.song->path = path;
  keepForSaving(self, *prepared.song);
  // The host does not run the instrument while it restores it.
  self.song = std::move(prepared.song);
  self.player.play(self.song.get());
  if (self.bridge) self.bridge->reset();
  self.announce = true;
  return LV2_STATE_SUCCESS;
}

// ---------------------------------------------------------------------------
// Life

LV2_Handle instantiate(const LV2_Descriptor*, double rate, const char*,
                       const LV2_Feature* const* features) {
  auto self = std::make_unique<Instrument>();
  self->map = const_cast<LV2_URID_Map*>(feature<LV2_URID_Map>(features, LV2_URID__map));
  self->schedule = const_cast<LV2_Worker_Schedule*>(
      feature<LV2_Worker_Schedule>(features, LV2_WORKER__schedule));
  auto* log = const_cast<LV2_Log_Log*>(feature<LV2_Log_Log>(features, LV2_LOG__log));
  lv2_log_logger_init(&self->logger, self->map, log);
  if (self->map == nullptr || self->schedule == nullptr) {
    lv2_log_error(&self->logger, "synth: the host lacks urid:map or worker:schedule\n");
    return nullptr;
  }
  self->uris.emplace(self->map);
  lv2_atom_forge_init(&self->forge, self->map);
  self->rate = rate;
  try {
    if (rate != synth::kSampleRate) self->bridge = std::make_unique<RateBridge>(rate);
  } catch (const std::exception& e) {
    lv2_log_error(&self->logger, "synth: %s\n", e.what());
    return nullptr;
  }
  Prepared prepared = prepareShippedSong();
  if (!prepared.song) {
    lv2_log_error(&self->logger, "synth: %s\n", prepared.messages.c_str());
    return nullptr;
  }
  self->song = std::move(prepared.song);
  self->player.play(self->song.get());
  return self.release();
}

void connectPort(LV2_Handle handle, uint32_t port, void* data) {
  auto& self = *static_cast<Instrument*>(handle);
  switch (port) {
    case kControl: self.control = static_cast<const LV2_Atom_Sequence*>(data); break;
    case kNotify: self.notify = static_cast<LV2_Atom_Sequence*>(data); break;
    case kOutLeft: self.out[0] = static_cast<float*>(data); break;
    case kOutRight: self.out[1] = static_cast<float*>(data); break;
    case kLatency: self.latencyPort = static_cast<float*>(data); break;
    default: break;
  }
}

void cleanup(LV2_Handle handle) {
  delete static_cast<Instrument*>(handle);
}

const void* extensionData(const char* uri) {
  static const LV2_Worker_Interface worker{work, workResponse, nullptr};
  static const LV2_State_Interface state{save, restore};
  if (std::strcmp(uri, LV2_WORKER__interface) == 0) return &worker;
  if (std::strcmp(uri, LV2_STATE__interface) == 0) return &state;
  return nullptr;
}

const LV2_Descriptor kDescriptor = {
    kPluginUri, instantiate, connectPort, nullptr, run, nullptr, cleanup, extensionData,
};

}  // namespace
}  // namespace plugin

extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) {
  return index == 0 ? &plugin::kDescriptor : nullptr;
}
