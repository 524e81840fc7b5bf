#pragma once

#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/dispatcher.h"
#include "lib/result.h"
#include "platform/spooler.h"

namespace qm {

// Largest payload accepted, in bytes of base64 text (at most 9,437,184 job bytes).
inline constexpr std::size_t kMaxPrintPayloadChars = 12'582'912;
// Name under which every spooler job appears in the printer's queue.
inline constexpr std::string_view kSpoolDocumentName = "Quillmarch POS";

// Every answer text of the printing commands; the page shows them to the cashier as they are.
namespace print_text {
inline constexpr std::string_view kListUnavailable = "Printer list unavailable";
inline constexpr std::string_view kSelectPrinter = "Select an installed printer";
inline constexpr std::string_view kTooLarge = "Print job is too large";
inline constexpr std::string_view kInvalid = "Invalid print job";
inline constexpr std::string_view kEmpty = "Print job is empty";
inline constexpr std::string_view kNotFound = "Printer not found. Select an installed printer.";
inline constexpr std::string_view kJobRejected = "Printer rejected the job";
inline constexpr std::string_view kPageRejected = "Printer rejected the page";
inline constexpr std::string_view kSpoolUncertain =
    "Print outcome is uncertain; check the printer before reprinting";
inline constexpr std::string_view kUncertain = "Print outcome is uncertain; check the printer";
inline constexpr std::string_view kNotNumeric =
    "Enter the printer's numeric local-network IP address";
inline constexpr std::string_view kNotPrivate = "Printer must have a private local-network address";
inline constexpr std::string_view kBadPort =
    "Printer port must be 9100\u20139199 (raw printing) or 515 (LPD)";
inline constexpr std::string_view kNothingSent = "Printer is unreachable; nothing was sent.";
inline constexpr std::string_view kTimeoutSetup = "Printer timeout configuration failed";
inline constexpr std::string_view kInterrupted =
    "Printing interrupted. The printer may have received part or all of this job. Check the "
    "paper before reprinting.";
inline constexpr std::string_view kUnreachable =
    "Printer is unreachable. Check its address, power and network.";
inline constexpr std::string_view kConnectionInterrupted = "Printer connection interrupted";
}  // namespace print_text

// A checked network printer: one socket address, IPv4 or IPv6.
struct NetworkPrinterTarget {
  sockaddr_storage address{};
  socklen_t length = 0;
};

// How long the socket steps may wait. The defaults are the product's; tests shorten them.
struct NetworkTimeouts {
  std::chrono::milliseconds connect{5000};
  std::chrono::milliseconds send{10000};
  std::chrono::milliseconds receive{50};
  std::chrono::milliseconds drain_quiet{300};
  std::chrono::milliseconds drain_total{3000};
};

// Each function below answers its failure as the cashier's text.

// A name as the spooler may know it: 1 to 256 bytes, no leading "-", no control characters.
Result<void> check_printer_name(const std::string& name);
// Strict standard base64 of at least one byte, at most kMaxPrintPayloadChars bytes of text.
Result<std::vector<std::uint8_t>> decode_print_payload(std::string_view payload);
// A numeric private address and a raw-printing port, checked in that order.
Result<NetworkPrinterTarget> check_network_printer(const std::string& host, std::uint16_t port);
// An address and port for a target that skips the checks (tests and benchmarks on loopback).
Result<NetworkPrinterTarget> network_target(const std::string& numeric_host, std::uint16_t port);

Result<std::vector<std::string>> list_system_printers(Spooler& spooler);
// Only to a printer the spooler lists under exactly this name: a name from elsewhere must not
// lead the spooler to a printer (or a host) of its choosing.
Result<void> send_raw_spool_job(Spooler& spooler, const std::string& printer,
                                std::span<const std::uint8_t> job);
Result<void> send_to_network_printer(const NetworkPrinterTarget& target,
                                     std::span<const std::uint8_t> job,
                                     const NetworkTimeouts& timeouts = {});
// Connects and closes at once.
Result<void> test_network_printer(
    const NetworkPrinterTarget& target,
    std::chrono::milliseconds connect_timeout = std::chrono::seconds(5));

// `system_printers`, `system_print`, `printer_send` and `printer_test`.
void register_printing_commands(CommandTable& table);
// As above, with the spooler given (tests).
void register_printing_commands(CommandTable& table, std::shared_ptr<Spooler> spooler);

}  // namespace qm
