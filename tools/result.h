// What an operation of the tool that can fail gives back: its value, or an
// Error saying what went wrong and where. The command that asked reports it
// (report.h); nothing below a command prints its own failures.
#pragma once

#include <optional>
#include <string>
#include <utility>

namespace tools {

// What went wrong and where, as the user reads it after "synth: COMMAND: ":
// "out.wav: cannot create: Permission denied".
struct Error {
  std::string message;
};

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)) {}
  Result(Error error) : error_(std::move(error)) {}

  explicit operator bool() const { return value_.has_value(); }

  T& operator*() { return *value_; }
  const T& operator*() const { return *value_; }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }

  // Why it failed; empty on success.
  const Error& error() const { return error_; }

 private:
  std::optional<T> value_;
  Error error_;
};

// An operation that gives nothing back but may fail.
template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)), failed_(true) {}

  explicit operator bool() const { return !failed_; }
  const Error& error() const { return error_; }

 private:
  Error error_;
  bool failed_ = false;
};

using Status = Result<void>;

}  // namespace tools
