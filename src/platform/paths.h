#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace qm {

// The user's application-data folder for this application (not created here). Empty when the
// platform gives no home for it.
std::optional<std::filesystem::path> app_data_dir(const std::string& identifier);

// The application-data folder, created when missing, readable by its owner only (0700, whatever
// the umask; an existing folder is narrowed to that). Empty when it cannot be made so.
std::optional<std::filesystem::path> private_app_data_dir(const std::string& identifier);

// Makes `path` a file readable by its owner only (0600, whatever the umask): created empty when
// missing, narrowed when it exists. False when that fails.
bool make_private_file(const std::filesystem::path& path);

}  // namespace qm
