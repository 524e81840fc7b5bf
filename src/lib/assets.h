#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qm {

// One file of the page build, stored brotli-compressed inside the executable.
struct PackedAsset {
  const char* path;  // begins with "/"
  const uint8_t* data;
  size_t stored_size;
  size_t unpacked_size;
};

struct AssetTable {
  const PackedAsset* entries = nullptr;
  size_t count = 0;

  const PackedAsset* find(std::string_view path) const;
};

struct ServedAsset {
  std::string path;  // the entry that answered
  std::string content_type;
  std::string body;
  bool is_html = false;
};

// Answers a request path the way the page expects: the path as given, then with ".html", then
// with "/index.html", and finally the page document itself, so every route of the page loads the
// page. Decompresses on each request; nothing is cached or read from disk. Empty only when the
// table has no "/index.html" or an entry does not decompress to its recorded size.
std::optional<ServedAsset> serve_asset(const AssetTable& table, std::string_view path);

std::string content_type_for(std::string_view path);

// Brotli helpers shared by the build-time packer and the tests.
std::string brotli_compress(std::string_view data);
std::optional<std::string> brotli_decompress(const uint8_t* data, size_t size, size_t expected);

}  // namespace qm
