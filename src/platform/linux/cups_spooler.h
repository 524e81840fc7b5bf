#pragma once

#include <memory>
#include <string>

#include "platform/spooler.h"

namespace qm {

// The CUPS scheduler at `server` (a host name, an address or a local socket path) and `port`.
// The system spooler is the one the user's CUPS configuration names.
std::shared_ptr<Spooler> cups_spooler(std::string server, int port);

}  // namespace qm
