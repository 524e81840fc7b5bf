#pragma once

#include <nlohmann/json.hpp>

namespace qm {

// Member order is part of what the page sees (UpdateStatus, ApiResult), so every JSON value the
// host builds keeps insertion order.
using Json = nlohmann::ordered_json;

}  // namespace qm
