#include "printing/printing.h"

#include <algorithm>
#include <array>

#include "lib/runtime.h"
#include "lib/utf8.h"

namespace qm {

namespace {


Json print_result(const char* status) {
  Json result = Json::object();
  result["status"] = status;
  return result;
}

// Runs a command's blocking step. Its own refusals pass through; anything else that ends it
// means the outcome is unknown, and the cashier gets `unknown_outcome`.
template <typename Fn>
Json blocking_step(std::string_view unknown_outcome, Fn&& fn) {
  try {
    return run_blocking(std::forward<Fn>(fn));
  } catch (const CommandError&) {
    throw;
  } catch (...) {
    throw CommandError(std::string(unknown_outcome));
  }
}

constexpr std::array<std::int8_t, 256> base64_values() {
  std::array<std::int8_t, 256> table{};
  for (auto& v : table) v = -1;
  const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (int i = 0; i < 64; ++i)
    table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
  return table;
}
constexpr auto kBase64 = base64_values();

}  // namespace

Result<void> check_printer_name(const std::string& name) {
  if (name.empty() || name.size() > 256 || name.front() == '-')
    return failed(print_text::kSelectPrinter);
  for (std::size_t i = 0; i < name.size(); ++i) {
    auto b = static_cast<unsigned char>(name[i]);
    // U+0000-U+001F and U+007F as single bytes; U+0080-U+009F as C2 80 to C2 9F.
    bool control =
        b < 0x20 || b == 0x7F ||
        (b == 0xC2 && i + 1 < name.size() && static_cast<unsigned char>(name[i + 1]) <= 0x9F &&
         static_cast<unsigned char>(name[i + 1]) >= 0x80);
    if (control) return failed(print_text::kSelectPrinter);
  }
  return Result<void>::done();
}

Result<std::vector<std::uint8_t>> decode_print_payload(std::string_view payload) {
  // Counted in bytes: base64 is ASCII, so a longer text is too large whatever its characters.
  if (payload.size() > kMaxPrintPayloadChars) return failed(print_text::kTooLarge);
  if (payload.size() % 4 != 0) return failed(print_text::kInvalid);
  std::size_t padding = 0;
  if (!payload.empty() && payload.back() == '=')
    padding = payload[payload.size() - 2] == '=' ? 2 : 1;
  const std::size_t data_chars = payload.size() - padding;

  // Four characters make three bytes; a short last group makes one or two, and the bits it
  // leaves over must be zero so each job has exactly one text.
  const std::size_t whole = data_chars / 4 * 4;
  const std::size_t rest = data_chars - whole;  // 0, 2 or 3
  std::vector<std::uint8_t> job(whole / 4 * 3 + (rest == 0 ? 0 : rest - 1));
  const auto* in = reinterpret_cast<const unsigned char*>(payload.data());
  auto value = [&](std::size_t i) { return static_cast<std::int32_t>(kBase64[in[i]]); };
  std::uint8_t* dest = job.data();
  // Any character outside the alphabet ("=" before the end, spaces, "-", "_") is negative; the
  // sign is gathered and judged once, which keeps the loop free of branches.
  std::int32_t bad = 0;
  for (std::size_t i = 0; i < whole; i += 4, dest += 3) {
    std::int32_t a = value(i), b = value(i + 1), c = value(i + 2), d = value(i + 3);
    bad |= a | b | c | d;
    std::uint32_t group = static_cast<std::uint32_t>(a) << 18 |
                          static_cast<std::uint32_t>(b) << 12 | static_cast<std::uint32_t>(c) << 6 |
                          static_cast<std::uint32_t>(d);
    dest[0] = static_cast<std::uint8_t>(group >> 16);
    dest[1] = static_cast<std::uint8_t>(group >> 8);
    dest[2] = static_cast<std::uint8_t>(group);
  }
  if (bad < 0) return failed(print_text::kInvalid);
  std::size_t out = whole / 4 * 3;
  if (rest != 0) {
    std::int32_t a = value(whole), b = value(whole + 1), c = rest == 3 ? value(whole + 2) : 0;
    if ((a | b | c) < 0) return failed(print_text::kInvalid);
    if (rest == 2) {
      if (b & 0x0F) return failed(print_text::kInvalid);
      job[out++] = static_cast<std::uint8_t>(a << 2 | b >> 4);
    } else {
      if (c & 0x03) return failed(print_text::kInvalid);
      job[out++] = static_cast<std::uint8_t>(a << 2 | b >> 4);
      job[out++] = static_cast<std::uint8_t>((b & 0x0F) << 4 | c >> 2);
    }
  }
  if (job.empty()) return failed(print_text::kEmpty);
  return Result<std::vector<std::uint8_t>>::of(std::move(job));
}

Result<std::vector<std::string>> list_system_printers(Spooler& spooler) {
  std::optional<std::vector<std::string>> names = spooler.printers();
  if (!names) return failed(print_text::kListUnavailable);
  std::vector<std::string> out;
  out.reserve(names->size());
  for (const std::string& name : *names)
    if (!name.empty()) out.push_back(replace_invalid_utf8(name));  // the spooler may hold any bytes
  return Result<std::vector<std::string>>::of(std::move(out));
}

Result<void> send_raw_spool_job(Spooler& spooler, const std::string& printer,
                                std::span<const std::uint8_t> job) {
  std::optional<std::vector<std::string>> listed = spooler.printers();
  if (!listed || std::find(listed->begin(), listed->end(), printer) == listed->end())
    return failed(print_text::kNotFound);

  std::unique_ptr<SpoolPrinter> handle = spooler.open(printer);
  if (!handle) return failed(print_text::kNotFound);
  if (!handle->start_document(std::string(kSpoolDocumentName)))
    return failed(print_text::kJobRejected);
  if (!handle->start_page()) {
    handle->end_document();
    return failed(print_text::kPageRejected);
  }
  // Every step runs whatever the one before answered, so the spooler is never left mid-job.
  std::size_t written = handle->write(job);
  bool page_ended = handle->end_page();
  bool document_ended = handle->end_document();
  handle.reset();
  if (written != job.size() || !page_ended || !document_ended)
    return failed(print_text::kSpoolUncertain);
  return Result<void>::done();
}

void register_printing_commands(CommandTable& table) {
  register_printing_commands(table, system_spooler());
}

void register_printing_commands(CommandTable& table, std::shared_ptr<Spooler> spooler) {
  table.add("system_printers", [spooler](CommandContext&, const Args&) {
    return blocking_step(print_text::kListUnavailable,
                         [&] { return Json(take_or_throw(list_system_printers(*spooler))); });
  });

  table.add("system_print", [spooler](CommandContext&, const Args& args) {
    // Both arguments are read before either is judged: a call missing one is refused as a
    // malformed call whatever the other holds.
    std::string printer = args.text("printer");
    // Read in place: a payload over the limit is refused before anything of its size is made.
    std::string_view payload = args.text_view("payload");
    take_or_throw(check_printer_name(printer));
    std::vector<std::uint8_t> job = take_or_throw(decode_print_payload(payload));
    return blocking_step(print_text::kUncertain, [&] {
      take_or_throw(send_raw_spool_job(*spooler, printer, job));
      return print_result("SENT");
    });
  });

  table.add("printer_send", [](CommandContext&, const Args& args) {
    std::string host = args.text("host");
    std::uint16_t port = args.port("port");
    std::string_view payload = args.text_view("payload");
    NetworkPrinterTarget target = take_or_throw(check_network_printer(host, port));
    std::vector<std::uint8_t> job = take_or_throw(decode_print_payload(payload));
    return blocking_step(print_text::kUncertain, [&] {
      take_or_throw(send_to_network_printer(target, job));
      return print_result("SENT");
    });
  });

  table.add("printer_test", [](CommandContext&, const Args& args) {
    std::string host = args.text("host");
    std::uint16_t port = args.port("port");
    NetworkPrinterTarget target = take_or_throw(check_network_printer(host, port));
    return blocking_step(print_text::kConnectionInterrupted, [&] {
      take_or_throw(test_network_printer(target));
      return print_result("REACHABLE");
    });
  });
}

}  // namespace qm
