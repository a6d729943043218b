// A small LV2 host on lilv for the instrument's tests: it loads the bundle
// from the build tree, instantiates the instrument, runs it in blocks with
// MIDI and patch messages at their frames, runs its worker between blocks as
// a host's worker thread would, and keeps what it logs.
#pragma once

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/log/log.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include <cstdarg>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

namespace lv2_host {

// One event for the instrument's control port.
struct Event {
  uint32_t frame;  // within the block
  std::vector<uint8_t> midi;
  std::string songPath;  // a patch:Set of the song, when midi is empty
};

inline Event noteOn(uint32_t frame, int channel, int note, int velocity = 100) {
  return {frame,
          {static_cast<uint8_t>(0x90 | channel), static_cast<uint8_t>(note),
           static_cast<uint8_t>(velocity)},
          {}};
}
inline Event noteOff(uint32_t frame, int channel, int note) {
  return {frame, {static_cast<uint8_t>(0x80 | channel), static_cast<uint8_t>(note), 64}, {}};
}
inline Event controller(uint32_t frame, int channel, int number, int value) {
  return {frame,
          {static_cast<uint8_t>(0xB0 | channel), static_cast<uint8_t>(number),
           static_cast<uint8_t>(value)},
          {}};
}
inline Event setSong(uint32_t frame, std::string path) {
  return {frame, {}, std::move(path)};
}

// URIDs for the instrument and for lilv's state functions.
class UridMap {
 public:
  UridMap() {
    map_.handle = this;
    map_.map = [](LV2_URID_Map_Handle h, const char* uri) {
      return static_cast<UridMap*>(h)->id(uri);
    };
    unmap_.handle = this;
    unmap_.unmap = [](LV2_URID_Unmap_Handle h, LV2_URID urid) {
      const auto& uris = static_cast<UridMap*>(h)->uris_;
      return urid >= 1 && urid <= uris.size() ? uris[urid - 1].c_str() : nullptr;
    };
  }
  LV2_URID id(const char* uri) {
    auto [it, added] = ids_.try_emplace(uri, static_cast<LV2_URID>(uris_.size() + 1));
    if (added) uris_.push_back(uri);
    return it->second;
  }
  LV2_URID_Map* map() { return &map_; }
  LV2_URID_Unmap* unmap() { return &unmap_; }

 private:
  std::map<std::string, LV2_URID> ids_;
  std::deque<std::string> uris_;  // stable addresses for unmap
  LV2_URID_Map map_{};
  LV2_URID_Unmap unmap_{};
};

// The world with the build tree's bundle and LV2's own descriptions.
class World {
 public:
  World();
  ~World();
  World(const World&) = delete;
  World& operator=(const World&) = delete;
  LilvWorld* get() const { return world_; }
  const LilvPlugin* instrument() const { return plugin_; }  // null when not found

 private:
  LilvWorld* world_;
  const LilvPlugin* plugin_ = nullptr;
};

class Host {
 public:
  // Instantiates the instrument at `rate` frames a second, with blocks of
  // at most `maxBlock` frames.
  Host(World& world, double rate, uint32_t maxBlock = 4096);
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  bool ok() const { return instance_ != nullptr; }

  // Runs one block of `frames` frames with `events` (in frame order), then
  // the work it scheduled, then the work's responses, as a host's worker
  // does between blocks. Appends the block's frames, interleaved L R.
  void run(uint32_t frames, const std::vector<Event>& events, std::vector<float>& out);

  float latency() const { return latency_; }
  const std::string& log() const { return log_; }
  // The song paths the instrument announced on its notify port.
  const std::vector<std::string>& announced() const { return announced_; }

  // Saves the instrument's state into `folder` and restores it into this
  // host's instance from there.
  void saveState(const std::string& folder);
  bool restoreState(const std::string& folder);

  LilvInstance* instance() const { return instance_; }

  // Called around the instrument's audio-thread functions (run and
  // work_response) with true before and false after: where the tests watch
  // for allocation.
  void (*audioThread)(bool inside) = nullptr;

 private:
  static LV2_Worker_Status scheduleWork(LV2_Worker_Schedule_Handle h, uint32_t size,
                                        const void* data);
  static int printLog(LV2_Log_Handle h, LV2_URID type, const char* format, va_list args);
  static int printLogVariadic(LV2_Log_Handle h, LV2_URID type, const char* format, ...);
  void runWorker();

  World& world_;
  UridMap urids_;
  LV2_Worker_Schedule schedule_{};
  LV2_Log_Log logFeature_{};
  LV2_Feature mapFeature_{}, unmapFeature_{}, scheduleFeature_{}, logFeature2_{};
  const LV2_Feature* features_[5] = {};
  LilvInstance* instance_ = nullptr;
  const LV2_Worker_Interface* worker_ = nullptr;
  std::vector<uint8_t> control_;  // an atom sequence
  std::vector<uint8_t> notify_;
  std::vector<float> left_, right_;
  float latency_ = -1;
  LV2_Atom_Forge forge_{};
  // Work scheduled from run() and work_response(), in room made in advance
  // so that scheduling allocates nothing.
  struct WorkSlot {
    uint32_t size;
    uint8_t bytes[8192];
  };
  std::vector<WorkSlot> work_ = std::vector<WorkSlot>(16);
  size_t workCount_ = 0;
  std::vector<std::vector<uint8_t>> responses_;
  std::string log_;
  std::vector<std::string> announced_;
  double rate_;
};

}  // namespace lv2_host
