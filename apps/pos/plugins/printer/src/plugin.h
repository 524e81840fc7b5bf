#pragma once

#include <string>
#include <string_view>

#include "lib/plugin.h"

namespace qm {

// The printer plugin's state. Printers attached over USB or Bluetooth are not driven on the
// desktop, so it holds nothing; it exists so the commands find their state as they will once
// such transports are offered.
struct Printer {};

// One device of a transport, as `devices` would list it.
struct PrinterDevice {
  std::string name;
  std::string address;
};

inline constexpr std::string_view kDesktopPrinterRefusal =
    "Use installed system printers or local-network printing on desktop";

// Commands "devices", "connect" and "send"; its set-up registers `Printer`.
Plugin printer_plugin();

}  // namespace qm
