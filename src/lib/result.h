#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace qm {

// What a lower layer answers: a value, or the text of why there is none. Only the command edge
// turns an error into a CommandError for the page; below it, failures are returned, not thrown.
template <typename T>
class Result {
 public:
  static Result of(T value) {
    Result r;
    r.value_ = std::move(value);
    return r;
  }
  static Result failure(std::string error) {
    Result r;
    r.error_ = std::move(error);
    return r;
  }

  bool ok() const { return value_.has_value(); }
  explicit operator bool() const { return ok(); }
  const T& value() const { return *value_; }
  T& value() { return *value_; }
  const T* operator->() const { return &*value_; }
  T* operator->() { return &*value_; }
  const std::string& error() const { return error_; }

 private:
  Result() = default;
  std::optional<T> value_;
  std::string error_;
};

// Done, or the text of why not.
template <>
class Result<void> {
 public:
  static Result done() { return Result(); }
  static Result failure(std::string error) {
    Result r;
    r.failed_ = true;
    r.error_ = std::move(error);
    return r;
  }

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const std::string& error() const { return error_; }

 private:
  Result() = default;
  bool failed_ = false;
  std::string error_;
};

// `return failed(text);` from a function that answers a Result of any type.
struct Failed {
  std::string error;
  template <typename T>
  operator Result<T>() const {
    return Result<T>::failure(error);
  }
};
inline Failed failed(std::string_view error) {
  return Failed{std::string(error)};
}

}  // namespace qm
