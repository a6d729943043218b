// Engines and other large buffers on the heap, for the tools and the tests.
// The demos keep their engine in static storage (render_song.cpp).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "synth/fast_path.h"
#include "synth/large_buffer.h"
#include "synth/song_facts.h"

#ifdef __linux__
#include <sys/mman.h>
#endif

namespace synth {

#ifdef __linux__

namespace {
constexpr std::size_t kLargePage = std::size_t{2} << 20;

std::size_t roundUp(std::size_t bytes, std::size_t unit) {
  return (bytes + unit - 1) / unit * unit;
}
}  // namespace

void* allocateLarge(std::size_t bytes, Filling filling) {
  // Fresh anonymous pages are zero and resident only once touched. The
  // mapping is cut to a large-page boundary at both ends, so that all of it
  // can be served by large pages.
  const std::size_t size = roundUp(bytes, kLargePage);
  void* mapped =
      mmap(nullptr, size + kLargePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) return nullptr;
  const auto start = reinterpret_cast<std::uintptr_t>(mapped);
  const std::uintptr_t aligned = roundUp(start, kLargePage);
  if (aligned > start) munmap(mapped, aligned - start);
  const std::uintptr_t end = aligned + size;
  const std::uintptr_t mappedEnd = start + size + kLargePage;
  if (mappedEnd > end) munmap(reinterpret_cast<void*>(end), mappedEnd - end);
  // Only a hint: where large pages are off, small ones serve.
  madvise(reinterpret_cast<void*>(aligned), size,
          filling == Filling::kDense ? MADV_HUGEPAGE : MADV_NOHUGEPAGE);
  return reinterpret_cast<void*>(aligned);
}

void freeLarge(void* memory, std::size_t bytes) {
  if (memory != nullptr) munmap(memory, roundUp(bytes, kLargePage));
}

#else

// calloc of a large size is served by fresh pages, zero and mapped lazily.
void* allocateLarge(std::size_t bytes, Filling) {
  return std::calloc(1, bytes);
}

void freeLarge(void* memory, std::size_t) {
  std::free(memory);
}

#endif

void EngineDeleter::operator()(FastEngine* engine) const {
  freeLarge(engine, sizeof(FastEngine));
}

EnginePtr makeEngine() {
  // FastEngine is an aggregate of plain data, so the zeroed block is a
  // valid engine; its pool of delay lines is touched sparsely.
  void* memory = allocateLarge(sizeof(FastEngine), Filling::kSparse);
  if (memory == nullptr) throw std::bad_alloc();
  return EnginePtr(static_cast<FastEngine*>(memory));
}

Engine& engineState(FastEngine& engine) {
  return engine;
}
const Engine& engineState(const FastEngine& engine) {
  return engine;
}

void resetEngine(FastEngine& engine, const SongView& song) {
  // The state before the pool, the lines the song takes and the one after
  // them that holds the last DC blocker; startEngine derives the rest.
  std::memset(static_cast<void*>(&engine), 0, offsetof(Engine, delayLines));
  const auto lines = static_cast<size_t>(delayLinesPerSample(song)) + 1;
  std::memset(static_cast<void*>(engine.delayLines), 0, lines * sizeof(DelayLine));
}

}  // namespace synth
