#pragma once

#include <mutex>

namespace qm {

// The local record store's connection, opened on first use under this mutex. The connection is
// added with the store commands.
struct StoreState {
  std::mutex mutex;
};

}  // namespace qm
