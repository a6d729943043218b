/*
 * Hosts the instrument through lilv. World loads every bundle on the search path and looks the
 * instrument up by its URI. Host builds a null-terminated feature list, instantiates the plugin,
 * connects its five ports and activates it. Each run() writes the block's events into the control
 * port, runs the plugin, collects announced song paths from the notify port, appends the audio,
 * and then drains the queued worker requests. saveState and restoreState pass the instance's state
 * through a state.ttl file in a folder.
 */
#include "lv2_host.h"

#include <lilv/lilv.h>
#include <lv2/atom/util.h>
#include <lv2/core/lv2.h>
#include <lv2/midi/midi.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "plugin/plugin_uris.h"

namespace lv2_host {

World::World() : world_(lilv_world_new()) {
  // LV2_PATH, set by the test's registration, names the build tree's bundle
  // and the system's descriptions of LV2 itself (its classes and ports).
  lilv_world_load_all(world_);
  LilvNode* uri = lilv_new_uri(world_, plugin::kPluginUri);
  // plugin_ stays null when no bundle has this URI; Host then stops before instantiating, and ok()
  // reports false.
  plugin_ = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world_), uri);
  lilv_node_free(uri);
}

World::~World() {
  lilv_world_free(world_);
}

Host::Host(World& world, double rate, uint32_t maxBlock)
    : world_(world), control_(64 * 1024), notify_(64 * 1024), rate_(rate) {
  schedule_ = {this, scheduleWork};
  logFeature_.handle = this;
  logFeature_.printf = printLogVariadic;
  logFeature_.vprintf = printLog;
  mapFeature_ = {LV2_URID__map, urids_.map()};
  unmapFeature_ = {LV2_URID__unmap, urids_.unmap()};
  scheduleFeature_ = {LV2_WORKER__schedule, &schedule_};
  logFeature2_ = {LV2_LOG__log, &logFeature_};
  features_[0] = &mapFeature_;
  features_[1] = &unmapFeature_;
  features_[2] = &scheduleFeature_;
  features_[3] = &logFeature2_;
  features_[4] = nullptr;
  // With no instrument, or a failed instantiation, instance_ stays null, no port is connected and
  // the destructor does nothing.
  if (world.instrument() == nullptr) return;
  instance_ = lilv_plugin_instantiate(world.instrument(), rate, features_);
  if (instance_ == nullptr) return;
  worker_ = static_cast<const LV2_Worker_Interface*>(
      lilv_instance_get_extension_data(instance_, LV2_WORKER__interface));
  left_.resize(maxBlock);
  right_.resize(maxBlock);
  // Ports are connected by index in the order control, notify, left, right, latency. left_ and
  // right_ hold maxBlock frames, so no block passed to run() may be longer.
  lilv_instance_connect_port(instance_, 0, control_.data());
  lilv_instance_connect_port(instance_, 1, notify_.data());
  lilv_instance_connect_port(instance_, 2, left_.data());
  lilv_instance_connect_port(instance_, 3, right_.data());
  lilv_instance_connect_port(instance_, 4, &latency_);
  // The forge maps URIDs through the same UridMap that the plugin got as a feature, so the IDs it
  // writes match the plugin's.
  lv2_atom_forge_init(&forge_, urids_.map());
  lilv_instance_activate(instance_);
}

Host::~Host() {
  if (instance_ == nullptr) return;
  lilv_instance_deactivate(instance_);
  // Runs after deactivation so work the plugin has already queued is done before the instance is
  // freed.
  runWorker();  // songs given up are freed by the worker
  lilv_instance_free(instance_);
}

LV2_Worker_Status Host::scheduleWork(LV2_Worker_Schedule_Handle h, uint32_t size,
                                     const void* data) {
  auto* self = static_cast<Host*>(h);
  // Rejects the request once all 16 slots are taken or when it exceeds 8192 bytes. Accepted bytes
  // are copied into a preallocated slot, so scheduling never allocates.
  if (self->workCount_ == self->work_.size() || size > sizeof(WorkSlot::bytes)) {
    return LV2_WORKER_ERR_NO_SPACE;
  }
  WorkSlot& slot = self->work_[self->workCount_++];
  slot.size = size;
  std::memcpy(slot.bytes, data, size);
  return LV2_WORKER_SUCCESS;
}

int Host::printLogVariadic(LV2_Log_Handle h, LV2_URID type, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int n = printLog(h, type, format, args);
  va_end(args);
  return n;
}

int Host::printLog(LV2_Log_Handle h, LV2_URID, const char* format, va_list args) {
  auto* self = static_cast<Host*>(h);
  char buffer[8192];
  // vsnprintf cuts the text at 8191 characters, but the returned n is the full length the text
  // would have had; the log type is ignored.
  const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
  self->log_ += buffer;
  return n;
}

void Host::runWorker() {
  // Work scheduled by the worker itself (freeing a song) runs in the next
  // round, as it would on a worker thread.
  for (int round = 0; round < 4 && workCount_ > 0; ++round) {
    // The pending requests are copied out and the count is reset first, so work() can schedule
    // again without overwriting a slot still being read.
    std::vector<std::vector<uint8_t>> work;
    for (size_t i = 0; i < workCount_; ++i) {
      work.emplace_back(work_[i].bytes, work_[i].bytes + work_[i].size);
    }
    workCount_ = 0;
    for (const auto& w : work) {
      worker_->work(
          lilv_instance_get_handle(instance_),
          [](LV2_Worker_Respond_Handle h, uint32_t size, const void* data) {
            const auto* bytes = static_cast<const uint8_t*>(data);
            static_cast<Host*>(h)->responses_.emplace_back(bytes, bytes + size);
            return LV2_WORKER_SUCCESS;
          },
          this, static_cast<uint32_t>(w.size()), w.data());
    }
    auto responses = std::move(responses_);
    responses_.clear();
    for (const auto& r : responses) {
      // Only work_response is bracketed, since it is the worker call that runs on the audio
      // thread.
      if (audioThread != nullptr) audioThread(true);
      worker_->work_response(lilv_instance_get_handle(instance_), static_cast<uint32_t>(r.size()),
                             r.data());
      if (audioThread != nullptr) audioThread(false);
    }
  }
}

void Host::run(uint32_t frames, const std::vector<Event>& events, std::vector<float>& out) {
  // The control port's sequence, written before the block.
  lv2_atom_forge_set_buffer(&forge_, control_.data(), control_.size());
  LV2_Atom_Forge_Frame sequence;
  lv2_atom_forge_sequence_head(&forge_, &sequence, 0);
  for (const Event& e : events) {
    lv2_atom_forge_frame_time(&forge_, e.frame);
    if (!e.midi.empty()) {
      lv2_atom_forge_atom(&forge_, static_cast<uint32_t>(e.midi.size()),
                          urids_.id(LV2_MIDI__MidiEvent));
      lv2_atom_forge_write(&forge_, e.midi.data(), static_cast<uint32_t>(e.midi.size()));
    } else {
      LV2_Atom_Forge_Frame object;
      lv2_atom_forge_object(&forge_, &object, 0, urids_.id(LV2_PATCH__Set));
      lv2_atom_forge_key(&forge_, urids_.id(LV2_PATCH__property));
      lv2_atom_forge_urid(&forge_, urids_.id(plugin::kSongParameterUri));
      lv2_atom_forge_key(&forge_, urids_.id(LV2_PATCH__value));
      // The path's size counts its terminating NUL, e.g. "/a.song" is written as 8 bytes.
      lv2_atom_forge_path(&forge_, e.songPath.c_str(),
                          static_cast<uint32_t>(e.songPath.size() + 1));
      lv2_atom_forge_pop(&forge_, &object);
    }
  }
  lv2_atom_forge_pop(&forge_, &sequence);
  // The notify port's buffer: its capacity, as hosts give it.
  auto* notify = reinterpret_cast<LV2_Atom_Sequence*>(notify_.data());
  // The capacity is the buffer minus the atom header; the plugin replaces it with the size it
  // actually wrote.
  notify->atom.size = static_cast<uint32_t>(notify_.size() - sizeof(LV2_Atom));
  notify->atom.type = 0;
  if (audioThread != nullptr) audioThread(true);
  lilv_instance_run(instance_, frames);
  if (audioThread != nullptr) audioThread(false);
  // Each notify event is read as an object, and the body of its patch:value is taken as a C
  // string.
  LV2_ATOM_SEQUENCE_FOREACH(notify, event) {
    const auto* object = reinterpret_cast<const LV2_Atom_Object*>(&event->body);
    const LV2_Atom* value = nullptr;
    lv2_atom_object_get(object, urids_.id(LV2_PATCH__value), &value, 0);
    if (value != nullptr)
      announced_.emplace_back(static_cast<const char*>(LV2_ATOM_BODY_CONST(value)));
  }
  // out grows by 2 × frames floats.
  for (uint32_t n = 0; n < frames; ++n) {
    out.push_back(left_[n]);
    out.push_back(right_[n]);
  }
  // Work this block scheduled, and its responses, are handled before the next block runs.
  runWorker();
}

void Host::saveState(const std::string& folder) {
  // The port-value callback returns null, so no port values are stored. The folder serves as the
  // scratch, copy and link directory alike.
  LilvState* state = lilv_state_new_from_instance(
      world_.instrument(), instance_, urids_.map(), nullptr, folder.c_str(), folder.c_str(),
      folder.c_str(),
      [](const char*, void*, uint32_t*, uint32_t*) -> const void* { return nullptr; }, nullptr,
      LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, features_);
  lilv_state_save(world_.get(), urids_.map(), urids_.unmap(), state, nullptr, folder.c_str(),
                  "state.ttl");
  lilv_state_free(state);
}

bool Host::restoreState(const std::string& folder) {
  const std::string file = folder + "/state.ttl";
  LilvState* state = lilv_state_new_from_file(world_.get(), urids_.map(), nullptr, file.c_str());
  // Returns false when state.ttl cannot be loaded from the folder; ports are not set during
  // restore.
  if (state == nullptr) return false;
  lilv_state_restore(state, instance_, nullptr, nullptr, 0, features_);
  lilv_state_free(state);
  return true;
}

}  // namespace lv2_host
