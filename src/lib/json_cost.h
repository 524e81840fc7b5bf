#pragma once

#include <cstddef>
#include <string_view>

namespace qm {

// What reading `text` as a JSON value would hold in memory, in bytes: the value tree with its
// containers' spare room, and the reader's own buffer for the longest string. Found in one pass
// over the text that allocates nothing, so a text whose tree would be far larger than the text
// itself (millions of empty objects, say) can be refused before any of it is built. Made of
// figures measured for this build, rounded up; says nothing about whether the text is valid JSON.
size_t json_tree_cost(std::string_view text);

}  // namespace qm
