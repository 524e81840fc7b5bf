#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace qm {

// Replaces `path` whole through "<path>.tmp", readable by the owner only (0600): the old file
// stays until the rename, and a crash leaves either the old file or the new one. A stale
// temporary file is removed first. Writers of one path must not overlap (they share the
// temporary file); callers serialise them. False on any failure, with the old file untouched.
bool write_file_atomically(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);

}  // namespace qm
