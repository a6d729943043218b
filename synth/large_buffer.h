// Buffers of megabytes: engines, a song's frames, the hand-over between
// render threads. They come zeroed and mapped lazily. One filled from end
// to end is put on 2 MiB pages where the system offers them: a page fault
// can cost microseconds, and filling a song's frames 4 KiB at a time takes
// thousands of them. One touched here and there, such as a pool of delay
// lines 256 KiB apart of which a song uses the first few KiB, stays on
// small pages, or each line touched would cost 2 MiB.
#pragma once

#include <cstddef>
#include <new>
#include <type_traits>
#include <utility>

namespace synth {

enum class Filling {
  kDense,   // filled from end to end: large pages
  kSparse,  // touched here and there: small pages
};

// Zeroed memory of at least `bytes`, or nullptr when there is none.
void* allocateLarge(std::size_t bytes, Filling filling);
// Frees what allocateLarge gave for the same `bytes`.
void freeLarge(void* memory, std::size_t bytes);

// An array of plain data in such memory, zero at the start.
template <class T>
class LargeArray {
  static_assert(std::is_trivially_default_constructible_v<T> && std::is_trivially_destructible_v<T>,
                "zeroed memory must be a valid T");

 public:
  LargeArray() = default;
  // Throws std::bad_alloc when there is no memory.
  explicit LargeArray(std::size_t count, Filling filling = Filling::kDense) : count_(count) {
    if (count == 0) return;
    data_ = static_cast<T*>(allocateLarge(count * sizeof(T), filling));
    if (data_ == nullptr) throw std::bad_alloc();
  }
  ~LargeArray() {
    if (data_ != nullptr) freeLarge(data_, count_ * sizeof(T));
  }
  LargeArray(LargeArray&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)), count_(std::exchange(other.count_, 0)) {}
  LargeArray& operator=(LargeArray&& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(count_, other.count_);
    return *this;
  }

  T* data() { return data_; }
  const T* data() const { return data_; }
  std::size_t size() const { return count_; }
  T* begin() { return data_; }
  T* end() { return data_ + count_; }
  const T* begin() const { return data_; }
  const T* end() const { return data_ + count_; }
  T& operator[](std::size_t i) { return data_[i]; }
  const T& operator[](std::size_t i) const { return data_[i]; }

 private:
  T* data_ = nullptr;
  std::size_t count_ = 0;
};

}  // namespace synth
