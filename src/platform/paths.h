#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace qm {

// The user's application-data folder for this application (not created here). Empty when the
// platform gives no home for it.
std::optional<std::filesystem::path> app_data_dir(const std::string& identifier);

}  // namespace qm
