#pragma once

// The records the durability test writes and checks: each value is derived from its number, so a
// torn or mixed-up record is detected byte for byte.

#include <cstdint>
#include <functional>
#include <string>

namespace qm::durability {

inline constexpr const char* kAppId = "com.quillmarch.pos";
inline constexpr const char* kScope = "durability";

inline std::string record_key(const std::string& round, uint64_t i) {
  return "r" + round + "-" + std::to_string(i);
}
inline std::string latest_key(const std::string& round) {
  return "r" + round + "-latest";
}

// Mostly outbox-sized records, with a large one now and then so a kill often lands mid-write.
inline size_t record_size(uint64_t i) {
  if (i % 40 == 39) return 1 << 20;
  static constexpr size_t kSizes[] = {120, 2048, 700, 16384, 2048};
  return kSizes[i % 5];
}

inline std::string record_value(const std::string& round, uint64_t i) {
  std::string value = "{\"round\":\"" + round + "\",\"n\":" + std::to_string(i) + ",\"fill\":\"";
  uint64_t x = (i + 1) * 0x9E3779B97F4A7C15ull ^ std::hash<std::string>{}(round);
  size_t size = record_size(i);
  while (value.size() + 2 < size) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    value.push_back(static_cast<char>('a' + x % 26));
  }
  value += "\"}";
  return value;
}

}  // namespace qm::durability
