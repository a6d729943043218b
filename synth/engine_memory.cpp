// Engines on the heap, for the tools and the tests that need several or
// want them freed. The demos keep theirs in static storage.
#include <cstdlib>
#include <new>

#include "synth/fast_path.h"

namespace synth {

void EngineDeleter::operator()(FastEngine* engine) const {
  std::free(engine);
}

EnginePtr makeEngine() {
  // calloc of this size is served by fresh anonymous pages: zero, and only
  // resident once touched. FastEngine is an aggregate of plain data, so the
  // zeroed block is a valid Engine.
  void* memory = std::calloc(1, sizeof(FastEngine));
  if (memory == nullptr) throw std::bad_alloc();
  return EnginePtr(static_cast<FastEngine*>(memory));
}

}  // namespace synth
