#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace qm {

// One open printer of the system's print spooler, for one raw job. The steps mirror a spooler
// conversation: start the document, start its page, write, end the page, end the document.
// Destroying the object releases the printer and its connection, whatever step was reached.
class SpoolPrinter {
 public:
  virtual ~SpoolPrinter() = default;
  // Starts a document of raw bytes (no filtering or conversion) under `document_name`.
  virtual bool start_document(const std::string& document_name) = 0;
  virtual bool start_page() = 0;
  // Hands the whole buffer over in one call; answers how many bytes the spooler took.
  virtual std::size_t write(std::span<const std::uint8_t> bytes) = 0;
  virtual bool end_page() = 0;
  // Also called after a failed page start, so a started document never lingers in the queue.
  virtual bool end_document() = 0;
};

// The system's print spooler: its installed printers and raw jobs to them. Holds no printer,
// connection or list between calls.
class Spooler {
 public:
  virtual ~Spooler() = default;
  // The installed printers in the spooler's own order; empty when the spooler is not running.
  // nullopt when the spooler answered but its list could not be read.
  virtual std::optional<std::vector<std::string>> printers() = 0;
  // Opens one printer by name; null when it cannot be opened.
  virtual std::unique_ptr<SpoolPrinter> open(const std::string& name) = 0;
};

// This platform's spooler.
std::shared_ptr<Spooler> system_spooler();

}  // namespace qm
