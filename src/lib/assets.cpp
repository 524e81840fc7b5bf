/*
 * Turns a request path into a page file held compressed in memory. The path is matched against the
 * table through a chain of fallbacks, the entry found is decompressed whole, and the content type
 * follows from that entry's path. The two Brotli helpers work on complete buffers in one call, so
 * a body is either complete or absent.
 */
#include "lib/assets.h"

#include <brotli/decode.h>
#include <brotli/encode.h>

#include <cstring>

namespace qm {

const PackedAsset* AssetTable::find(std::string_view path) const {
  for (size_t i = 0; i < count; ++i)
    if (path == entries[i].path) return &entries[i];
  return nullptr;
}

std::string content_type_for(std::string_view path) {
  struct Type {
    std::string_view ext, type;
  };
  // Extensions are compared with case, so "/A.PNG" gets the default type. The leading dot keeps
  // ".js" from matching "/x.mjs", so the order of the entries does not matter.
  static constexpr Type kTypes[] = {
      {".html", "text/html; charset=utf-8"}, {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"}, {".css", "text/css; charset=utf-8"},
      {".json", "application/json"}, {".woff2", "font/woff2"}, {".woff", "font/woff"},
      {".ttf", "font/ttf"}, {".png", "image/png"}, {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"}, {".svg", "image/svg+xml"}, {".webp", "image/webp"},
      {".ico", "image/x-icon"}, {".txt", "text/plain; charset=utf-8"},
      {".map", "application/json"}, {".wasm", "application/wasm"},
  };
  for (const auto& t : kTypes)
    if (path.size() >= t.ext.size() && path.substr(path.size() - t.ext.size()) == t.ext)
      return std::string(t.type);
  return "application/octet-stream";
}

std::optional<ServedAsset> serve_asset(const AssetTable& table, std::string_view path) {
  std::string requested(path);
  const PackedAsset* hit = table.find(requested);
  if (!hit) hit = table.find(requested + ".html");
  if (!hit) hit = table.find(requested + "/index.html");
  // A request for "/" ends here: "/", "/.html" and "//index.html" all miss first.
  if (!hit) hit = table.find("/index.html");
  if (!hit) return std::nullopt;
  auto body = brotli_decompress(hit->data, hit->stored_size, hit->unpacked_size);
  if (!body) return std::nullopt;
  ServedAsset out;
  out.path = hit->path;
  // Uses the entry's path because the request may have no extension: "/about" is answered by
  // "/about.html" and so is typed as HTML.
  out.content_type = content_type_for(out.path);
  out.is_html = out.content_type.rfind("text/html", 0) == 0;
  out.body = std::move(*body);
  return out;
}

std::string brotli_compress(std::string_view data) {
  size_t size = BrotliEncoderMaxCompressedSize(data.size());
  // The bound is 0 when it would overflow `size_t`.
  if (size == 0) size = data.size() + 1024;
  std::string out(size, '\0');
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                             data.size(), reinterpret_cast<const uint8_t*>(data.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data())))
    return {};
  // `size` went in as the buffer's capacity and came back as the number of bytes written.
  out.resize(size);
  return out;
}

std::optional<std::string> brotli_decompress(const uint8_t* data, size_t size, size_t expected) {
  std::string out(expected, '\0');
  size_t out_size = expected;
  // An empty file compresses to a short stream that decodes to nothing; the decoder needs a
  // non-null buffer either way.
  uint8_t dummy = 0;
  uint8_t* dest = expected ? reinterpret_cast<uint8_t*>(out.data()) : &dummy;
  if (BrotliDecoderDecompress(size, data, &out_size, dest) != BROTLI_DECODER_RESULT_SUCCESS)
    return std::nullopt;
  // Success only means the stream ended within the buffer; a shorter result is caught here, a
  // longer one by the decoder.
  if (out_size != expected) return std::nullopt;
  return out;
}

}  // namespace qm
