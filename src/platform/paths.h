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

// From here on, every file and folder the process (and any process it starts) creates is its
// owner's alone, whatever umask it was started with. Called first at start-up, before the web view
// writes its storage into the application-data folder.
void keep_new_files_private();

// Makes `path` a file readable by its owner only (0600, whatever the umask): created empty when
// missing, narrowed when it exists. False when that fails.
bool make_private_file(const std::filesystem::path& path);

}  // namespace qm
