#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

// Overwrites memory so the compiler cannot drop the write.
void secure_wipe(void* data, size_t size);

// An allocator that wipes every block before releasing it, so buffers left behind by growth are
// wiped too.
template <typename T>
struct WipingAllocator {
  using value_type = T;
  WipingAllocator() = default;
  template <typename U>
  WipingAllocator(const WipingAllocator<U>&) noexcept {}
  T* allocate(size_t n) { return static_cast<T*>(::operator new(n * sizeof(T))); }
  void deallocate(T* p, size_t n) noexcept {
    secure_wipe(p, n * sizeof(T));
    ::operator delete(p);
  }
  template <typename U>
  bool operator==(const WipingAllocator<U>&) const noexcept { return true; }
};

// Bytes that carry a secret (tokens, passwords, keys, request and answer bodies that hold them).
// Heap-only (no small-string buffer inside the object), and wiped when released or resized.
class Secret {
 public:
  Secret() = default;
  explicit Secret(std::string_view text) : bytes_(text.begin(), text.end()) {}
  Secret(const uint8_t* data, size_t size) : bytes_(data, data + size) {}
  // Takes the text and wipes the original.
  static Secret take(std::string& text) {
    Secret s(text);
    secure_wipe(text.data(), text.size());
    text.clear();
    return s;
  }

  std::string_view view() const {
    return {reinterpret_cast<const char*>(bytes_.data()), bytes_.size()};
  }
  const uint8_t* data() const { return bytes_.data(); }
  uint8_t* data() { return bytes_.data(); }
  size_t size() const { return bytes_.size(); }
  bool empty() const { return bytes_.empty(); }
  void append(std::string_view text) { bytes_.insert(bytes_.end(), text.begin(), text.end()); }
  void append(const uint8_t* data, size_t size) { bytes_.insert(bytes_.end(), data, data + size); }
  void resize(size_t size) { bytes_.resize(size); }
  void clear() {
    secure_wipe(bytes_.data(), bytes_.size());
    bytes_.clear();
  }
  bool operator==(const Secret& other) const { return bytes_ == other.bytes_; }

 private:
  std::vector<uint8_t, WipingAllocator<uint8_t>> bytes_;
};

// Appends `text` as a JSON string literal, escaped the way the JSON writer does, without leaving
// an unwiped copy behind.
void append_json_string(Secret& out, std::string_view text);

}  // namespace qm
