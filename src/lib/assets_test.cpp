/*
 * Packs small in-memory files with the real compressor and checks what `serve_asset` answers for
 * them. The cases cover the fallback order, content types, binary data, a wrong recorded size and
 * a table without a page document. Each test builds its own fixture, so changing an entry in one
 * does not affect another.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/assets.h"

namespace qm {
namespace {

// A small packed table built the way the packer builds one.
struct Fixture {
  // These own the bytes that `entries` points into, so they must outlive every use of `table`.
  std::vector<std::string> paths, packed, plain;
  std::vector<PackedAsset> entries;
  AssetTable table;

  explicit Fixture(std::vector<std::pair<std::string, std::string>> files) {
    for (auto& [p, data] : files) {
      paths.push_back(p);
      plain.push_back(data);
      packed.push_back(brotli_compress(data));
    }
    // Pointers are taken only once all strings are stored: a growing vector moves its strings, and
    // a short string's characters move with it.
    for (size_t i = 0; i < paths.size(); ++i)
      entries.push_back({paths[i].c_str(), reinterpret_cast<const uint8_t*>(packed[i].data()),
                         packed[i].size(), plain[i].size()});
    table = {entries.data(), entries.size()};
  }
};

TEST(Assets, LookupOrderThenPageDocument) {
  Fixture f({{"/index.html", "<!doctype html>page"},
             {"/assets/app.js", "console.log(1)"},
             {"/about.html", "about"},
             {"/docs/index.html", "docs"},
             {"/empty.txt", ""}});
  struct Case {
    const char* request;
    const char* answered_by;
  };
  const Case cases[] = {
      {"/assets/app.js", "/assets/app.js"}, {"/about", "/about.html"},
      {"/docs", "/docs/index.html"},        {"/sale/checkout", "/index.html"},
      {"/", "/index.html"},                 {"/assets/missing.js", "/index.html"},
      {"/empty.txt", "/empty.txt"},
  };
  for (const auto& c : cases) {
    auto served = serve_asset(f.table, c.request);
    // Stops the test here on a miss, before the empty optional is dereferenced.
    ASSERT_TRUE(served) << c.request;
    EXPECT_EQ(served->path, c.answered_by) << c.request;
  }
  auto page = serve_asset(f.table, "/route");
  EXPECT_EQ(page->body, "<!doctype html>page");
  EXPECT_TRUE(page->is_html);
  EXPECT_EQ(page->content_type, "text/html; charset=utf-8");
  auto script = serve_asset(f.table, "/assets/app.js");
  EXPECT_FALSE(script->is_html);
  EXPECT_EQ(script->content_type, "text/javascript; charset=utf-8");
}

TEST(Assets, BinaryRoundTripAndCorruption) {
  std::string binary;
  // 31 and 256 share no factor, so each run of 256 bytes holds every byte value once, including
  // NUL.
  for (int i = 0; i < 70000; ++i) binary.push_back(static_cast<char>(i * 31 % 256));
  Fixture f({{"/index.html", "x"}, {"/font.woff2", binary}});
  EXPECT_EQ(serve_asset(f.table, "/font.woff2")->body, binary);
  // A wrong recorded size is refused rather than served truncated.
  f.entries[1].unpacked_size -= 1;
  // With room for 69,999 of the 70,000 bytes, the decoder cannot finish and reports failure.
  EXPECT_FALSE(serve_asset(f.table, "/font.woff2"));
}

TEST(Assets, NoPageDocumentMeansNothingToServe) {
  Fixture f({{"/a.js", "1"}, {"/b.js", "2"}});
  EXPECT_FALSE(serve_asset(f.table, "/route"));
}

}  // namespace
}  // namespace qm
