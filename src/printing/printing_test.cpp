/*
 * Checks the printing rules at two levels. The name, payload and address checks are called
 * directly with tables of inputs, each row pairing an input with the text it must be answered
 * with. The spooler job and the four commands run through a built `Application`, with a recording
 * fake in place of the system's spooler, so a test sets the fake's fields, makes a call, then
 * compares both the answer and the list of recorded steps. The network commands are tried here
 * with input that is refused, so no connection is attempted.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <stdexcept>

#include "lib/app.h"
#include "lib/test_support.h"
#include "printing/printing.h"

namespace qm {
namespace {

using testing::Answer;

// Turns a result into one comparable string: empty for success, the cashier's text for a failure.
// A table row can then state acceptance as "" and a refusal as its exact text in a single
// comparison.
template <typename T>
std::string error_of(const Result<T>& result) {
  return result ? "" : result.error();
}

// ---- printer names ----

TEST(PrinterName, Rules) {
  struct Case {
    std::string name;
    bool accepted;
  };
  // The limit counts bytes: 255 letters plus the two-byte C3 A9 make 257 and are refused. C2 80 to
  // C2 9F are controls, while C2 A0 lies one past the range and passes. Literals such as
  // "A\xC2\x85" "B" are split because a hex escape takes every hex digit after it, and B is one.
  // The name with a NUL is given its length, as the constructor would otherwise stop at the NUL.
  const Case cases[] = {
      {"Receipt", true},
      {std::string(256, 'p'), true},
      {std::string(257, 'p'), false},
      {std::string(255, 'p') + "\xC3\xA9", false},  // 257 bytes, 256 characters
      {"", false},
      {"-Receipt", false},
      {"Rec-eipt", true},
      {"\\\\shop-server\\Kitchen", true},
      {"Kitchen\tPrinter", false},
      {std::string("A\0B", 3), false},
      {"A\x1F", false},
      {"A\x7F", false},
      {"A\xC2\x80", false},  // U+0080
      {"A\xC2\x85"
       "B",
       false},               // U+0085, next line
      {"A\xC2\x9F", false},  // U+009F
      {"A\xC2\xA0"
       "B",
       true},  // U+00A0, a visible space, is not a control
      {"\xD8\xB7\xD8\xA7\xD8\xA8\xD8\xB9\xD8\xA9", true},  // Arabic
  };
  for (const auto& c : cases) {
    std::string err = error_of(check_printer_name(c.name));
    EXPECT_EQ(err, c.accepted ? "" : std::string(print_text::kSelectPrinter)) << c.name;
  }
}

// ---- payloads ----

TEST(PrintPayload, StrictStandardBase64) {
  struct Case {
    std::string payload;
    // The decoded bytes when `ok` is true, otherwise the refusal text.
    std::string bytes_or_error;
    bool ok;
  };
  const std::string invalid(print_text::kInvalid);
  // "QQ==" has two data characters of value 16, giving 16 << 2 | 16 >> 4 = 65, "A". In "QR==" the
  // R is 17, whose low four bits are 1, so it is refused; "QUJ=" fails likewise, as J is 9 and its
  // low two bits are 1. "Q===" counts as two padding characters, which leaves an "=" among the
  // data. Rows with a stray space, dot or line break fail on their length, while "-_-_" and "QU=D"
  // have a valid length and reach the alphabet check.
  const Case cases[] = {
      {"QQ==", "A", true},
      {"QUI=", "AB", true},
      {"QUJD", "ABC", true},
      {"+/+/", "\xFB\xFF\xBF", true},
      {"", std::string(print_text::kEmpty), false},
      {"QQ", invalid, false},  // padding missing
      {"QQ=", invalid, false},
      {"QUJ", invalid, false},
      {"QR==", invalid, false},  // leftover bits not zero
      {"QUJ=", invalid, false},
      {"Q===", invalid, false},
      {"====", invalid, false},
      {"QQ==QQ==", invalid, false},  // padding before the end
      {"QU=D", invalid, false},
      {"QUJD\n", invalid, false},
      {"QUJD\r\nQUJD", invalid, false},
      {" QUJD", invalid, false},
      {"QU JD", invalid, false},
      {"-_-_", invalid, false},  // URL-safe alphabet
      {"QUJD.", invalid, false},
      {"QUJ\xC3\xA9", invalid, false},
  };
  for (const auto& c : cases) {
    auto bytes = decode_print_payload(c.payload);
    // Checked apart from the text, so that decoded bytes which happened to equal an error text
    // could not pass for a refusal.
    EXPECT_EQ(bytes.ok(), c.ok) << c.payload;
    std::string got = bytes ? std::string(bytes->begin(), bytes->end()) : bytes.error();
    EXPECT_EQ(got, c.bytes_or_error) << c.payload;
  }
}

TEST(PrintPayload, SizeLimitIsCheckedFirstAndCountsBytes) {
  std::string largest;
  largest.reserve(kMaxPrintPayloadChars + 1);
  // "AQID" decodes to 1, 2, 3. The limit holds 3,145,728 such groups, hence 9,437,184 bytes, and
  // the first and last bytes show that both ends were decoded.
  for (std::size_t i = 0; i < kMaxPrintPayloadChars / 4; ++i) largest += "AQID";
  auto bytes = decode_print_payload(largest).value();
  EXPECT_EQ(bytes.size(), 9'437'184u);
  EXPECT_EQ(bytes.front(), 1);
  EXPECT_EQ(bytes.back(), 3);

  // One character more is refused before decoding, even though it would be invalid too.
  largest.push_back('A');
  EXPECT_EQ(error_of(decode_print_payload(largest)), print_text::kTooLarge);

  // Within the limit in characters though over it in bytes: too large, not merely invalid.
  std::string wide(kMaxPrintPayloadChars - 2, 'A');
  // 12,582,910 letters plus two two-byte characters make 12,582,912 characters, exactly the limit,
  // but 12,582,914 bytes.
  wide += "\xC3\xA9\xC3\xA9";
  EXPECT_EQ(error_of(decode_print_payload(wide)), print_text::kTooLarge);
  std::string all_wide;
  // About half the limit in characters, 6,291,457, yet again 12,582,914 bytes.
  for (std::size_t i = 0; i < kMaxPrintPayloadChars / 2 + 1; ++i) all_wide += "\xC3\xA9";
  EXPECT_EQ(error_of(decode_print_payload(all_wide)), print_text::kTooLarge);
}

// ---- network printer addresses ----

TEST(NetworkPrinterAddress, NumericPrivateAddressAndRawPortInThatOrder) {
  const std::string not_numeric(print_text::kNotNumeric);
  const std::string not_private(print_text::kNotPrivate);
  const std::string bad_port(print_text::kBadPort);
  struct Case {
    std::string host;
    std::uint16_t port;
    // Empty when the address and port are accepted.
    std::string error;
  };
  // The private rows sit on the edges of their ranges. For 172.16 to 172.31 the top 12 bits are
  // 2753, while 172.15 gives 2752 and 172.32 gives 2754. For IPv6 the first byte without its
  // lowest bit must be FC, so fc and fd pass and fe does not. Strings holding a NUL are built with
  // an explicit length, so that the NUL and what follows it reach the check.
  const Case cases[] = {
      {"10.1.2.3", 9100, ""},
      {"10.0.0.0", 9199, ""},
      {"10.255.255.255", 515, ""},
      {"172.16.0.1", 9100, ""},
      {"172.31.255.254", 9100, ""},
      {"192.168.1.50", 9100, ""},
      {"192.168.0.0", 9150, ""},
      {"fd00::10", 9100, ""},
      {"fc00::1", 9100, ""},
      {"FDFF:FFFF::1", 9100, ""},
      {"fd00:0:0:0:0:0:0:0010", 9100, ""},
      {"172.32.0.1", 9100, not_private},
      {"172.15.255.255", 9100, not_private},
      {"127.0.0.1", 9100, not_private},
      {"169.254.1.1", 9100, not_private},
      {"192.169.0.1", 9100, not_private},
      {"11.0.0.1", 9100, not_private},
      {"8.8.8.8", 9100, not_private},
      {"0.0.0.0", 9100, not_private},
      {"255.255.255.255", 9100, not_private},
      {"fe80::1", 9100, not_private},
      {"fe00::1", 9100, not_private},
      {"::1", 9100, not_private},
      {"::", 9100, not_private},
      {"2001:db8::1", 9100, not_private},
      // An IPv4 address inside IPv6 notation is judged as IPv6, and none of those is private.
      {"::ffff:10.0.0.1", 9100, not_private},
      {"::ffff:192.168.1.5", 9100, not_private},
      {"printer.local", 9100, not_numeric},
      {"localhost", 9100, not_numeric},
      {"", 9100, not_numeric},
      {" 10.0.0.1", 9100, not_numeric},
      {"10.0.0.1 ", 9100, not_numeric},
      {"010.0.0.1", 9100, not_numeric},  // leading zeros are refused, not read as octal
      {"10.0.0.01", 9100, not_numeric},
      {"10.0.0.00", 9100, not_numeric},
      {"10.0.0", 9100, not_numeric},
      {"10", 9100, not_numeric},
      {"10.0.0.1.5", 9100, not_numeric},
      {"10.0.0.256", 9100, not_numeric},
      {"10.0.0.1000", 9100, not_numeric},
      {"0x0a.0.0.1", 9100, not_numeric},
      {"+10.0.0.1", 9100, not_numeric},
      {"10.0.0.1:9100", 9100, not_numeric},
      {"[fd00::10]", 9100, not_numeric},
      {"fd00::10%eth0", 9100, not_numeric},
      {"fd00::10::1", 9100, not_numeric},
      {"::ffff:010.0.0.1", 9100, not_numeric},
      // The address reaches the system's parser as C text: a NUL would end it early.
      {std::string("fd00::1\0.evil", 13), 9100, not_numeric},
      {std::string("10.0.0.1\0", 9), 9100, not_numeric},
      {"fd00::1\n", 9100, not_numeric},
      {"fd00::\x7f" "1", 9100, not_numeric},
      {"10.0.0.1", 9099, bad_port},
      {"10.0.0.1", 9200, bad_port},
      {"10.0.0.1", 0, bad_port},
      {"10.0.0.1", 514, bad_port},
      {"10.0.0.1", 516, bad_port},
      {"10.0.0.1", 65535, bad_port},
      {"fd00::10", 80, bad_port},
      // The address is checked first.
      {"8.8.8.8", 80, not_private},
      {"printer.local", 80, not_numeric},
  };
  for (const auto& c : cases)
    EXPECT_EQ(error_of(check_network_printer(c.host, c.port)), c.error)
        << c.host << " port " << c.port;
  // Pins the dash in the text as its three UTF-8 bytes. The literal is split after \x93 because
  // the digits of 9199 would otherwise be read as part of the escape.
  EXPECT_EQ(bad_port,
            "Printer port must be 9100\xE2\x80\x93"
            "9199 (raw printing) or 515 (LPD)");
}

TEST(NetworkPrinterAddress, TargetCarriesTheAddressAndPort) {
  auto v4 = check_network_printer("192.168.1.50", 9100).value();
  ASSERT_EQ(v4.address.ss_family, AF_INET);
  // The storage is read through the structure its family names, so the family is asserted first
  // and a mismatch ends the test before the cast.
  const auto& sin = reinterpret_cast<const sockaddr_in&>(v4.address);
  EXPECT_EQ(ntohs(sin.sin_port), 9100);
  // Port and address are stored in network byte order and converted back before comparing;
  // building the number from its four parts also catches a reversed address.
  EXPECT_EQ(ntohl(sin.sin_addr.s_addr), (192u << 24) | (168u << 16) | (1u << 8) | 50u);
  // The length goes to `connect` with the address, so it must be that of the family's own
  // structure, not of the larger storage.
  EXPECT_EQ(v4.length, sizeof(sockaddr_in));

  auto v6 = check_network_printer("fd00::10", 515).value();
  ASSERT_EQ(v6.address.ss_family, AF_INET6);
  const auto& sin6 = reinterpret_cast<const sockaddr_in6&>(v6.address);
  EXPECT_EQ(ntohs(sin6.sin6_port), 515);
  EXPECT_EQ(sin6.sin6_addr.s6_addr[0], 0xFD);
  // IPv6 groups are hexadecimal: "::10" ends in the byte 0x10, which is 16.
  EXPECT_EQ(sin6.sin6_addr.s6_addr[15], 0x10);
  EXPECT_EQ(v6.length, sizeof(sockaddr_in6));
}

// ---- the spooler, through a fake ----

enum class Step { kNone, kOpen, kStartDocument, kStartPage, kWrite, kEndPage, kEndDocument };

// Records each call and fails the step it is told to; the list is what the spooler offers.
struct FakeSpooler : Spooler {
  // nullopt plays a list that could not be read, which differs from an empty list.
  std::optional<std::vector<std::string>> list = std::vector<std::string>{"Receipt", "Kitchen"};
  Step failing = Step::kNone;
  // Makes `write` succeed as a step but take one byte too few.
  bool short_write = false;
  // Affects `printers` alone, the first call of both spooler commands.
  bool throws = false;
  // Every call in order, including the release of a handle as "close". It grows until a test
  // clears it.
  std::vector<std::string> calls;
  std::string document_name;
  std::vector<std::vector<std::uint8_t>> writes;

  struct Handle : SpoolPrinter {
    // Refers back to the fake, which must outlive the handle; the fixture and the registered
    // commands share ownership of it.
    FakeSpooler& s;
    explicit Handle(FakeSpooler& spooler) : s(spooler) {}
    // Recording the destructor is what lets a test see that the printer was released, whichever
    // step failed.
    ~Handle() override { s.calls.push_back("close"); }
    // Logs before it answers, so a failing step still appears in `calls`.
    bool step(Step which, const char* name) {
      s.calls.push_back(name);
      return s.failing != which;
    }
    bool start_document(const std::string& name) override {
      s.document_name = name;
      return step(Step::kStartDocument, "start_document");
    }
    bool start_page() override { return step(Step::kStartPage, "start_page"); }
    std::size_t write(std::span<const std::uint8_t> bytes) override {
      s.writes.emplace_back(bytes.begin(), bytes.end());
      if (!step(Step::kWrite, "write")) return 0;
      // The subtraction needs a job of at least one byte, or it would wrap round; the payload
      // check refuses empty jobs before they get here.
      return s.short_write ? bytes.size() - 1 : bytes.size();
    }
    bool end_page() override { return step(Step::kEndPage, "end_page"); }
    bool end_document() override { return step(Step::kEndDocument, "end_document"); }
  };

  std::optional<std::vector<std::string>> printers() override {
    calls.push_back("printers");
    if (throws) throw std::runtime_error("spooler gone");
    return list;
  }
  std::unique_ptr<SpoolPrinter> open(const std::string& name) override {
    calls.push_back("open " + name);
    // No handle exists in this case, so no "close" follows in the log.
    if (failing == Step::kOpen) return nullptr;
    return std::make_unique<Handle>(*this);
  }
};

class SpoolerCommands : public ::testing::Test {
 protected:
  // Shared with the command handlers, so a field changed between two calls takes effect without
  // building the application again.
  std::shared_ptr<FakeSpooler> spooler = std::make_shared<FakeSpooler>();
  std::unique_ptr<Application> app;

  void SetUp() override {
    CommandTable table;
    register_printing_commands(table, spooler);
    AppBuilder builder;
    builder.invoke_handler(std::move(table));
    app = builder.build(AppContext{});
  }

  // Returns success and the answer's text: JSON for a success, the bare error text for a failure.
  // Waiting for the answer first means `calls` is read after the command has finished.
  std::pair<bool, std::string> call(const std::string& name, const Json& args) {
    Answer answer;
    app->invoke(name, args, answer.reply());
    EXPECT_TRUE(answer.wait()) << name << " was never answered";
    return {answer.ok(), answer.payload()};
  }

  // The default payload is valid and decodes to the three bytes "ABC", so a test about printers or
  // steps need not supply one.
  std::pair<bool, std::string> print(const std::string& printer,
                                     const std::string& payload = "QUJD") {
    return call("system_print", Json{{"printer", printer}, {"payload", payload}});
  }
};

TEST_F(SpoolerCommands, ListsPrintersInTheSpoolersOrder) {
  // The empty name is dropped, the order is kept and the stray byte FF becomes one replacement
  // character, since the answer must be valid UTF-8.
  spooler->list = std::vector<std::string>{"Zebra", "", "Aardvark", "Bad\xFFName"};
  EXPECT_EQ(call("system_printers", Json::object()),
            std::make_pair(true, std::string(R"(["Zebra","Aardvark","Bad�Name"])")));
  // No printers is a success with an empty array; the unread list below is a failure.
  spooler->list = std::vector<std::string>{};
  EXPECT_EQ(call("system_printers", Json::object()), std::make_pair(true, std::string("[]")));
  spooler->list = std::nullopt;
  EXPECT_EQ(call("system_printers", Json::object()),
            std::make_pair(false, std::string(print_text::kListUnavailable)));
  // An exception carries no text for the cashier, so `blocking_step` puts this command's own text
  // in its place.
  spooler->throws = true;
  EXPECT_EQ(call("system_printers", Json::object()),
            std::make_pair(false, std::string(print_text::kListUnavailable)));
}

TEST_F(SpoolerCommands, SendsTheWholeJobOnceAsOneRawDocument) {
  // The first eight characters give the bytes 0 to 5. The last group "/w" holds 63 and 48, giving
  // 63 << 2 | 48 >> 4 = 255. Zero and FF in the job show that bytes pass through unchanged.
  EXPECT_EQ(print("Kitchen", "AAECAwQF/w=="),
            std::make_pair(true, std::string(R"({"status":"SENT"})")));
  EXPECT_EQ(spooler->calls,
            (std::vector<std::string>{"printers", "open Kitchen", "start_document", "start_page",
                                      "write", "end_page", "end_document", "close"}));
  EXPECT_EQ(spooler->document_name, "Quillmarch POS");
  ASSERT_EQ(spooler->writes.size(), 1u);
  EXPECT_EQ(spooler->writes[0], (std::vector<std::uint8_t>{0, 1, 2, 3, 4, 5, 0xFF}));
}

TEST_F(SpoolerCommands, OnlyPrintersTheSpoolerListsAreOpened) {
  const std::string not_found(print_text::kNotFound);
  // Each name passes `check_printer_name`, so the refusal comes from the list: another case, a
  // trailing space, a path before the name and a missing last letter all fail the exact
  // comparison.
  for (const char* name : {"receipt", "Receipt ", "\\\\elsewhere\\Receipt", "Receip"}) {
    spooler->calls.clear();
    EXPECT_EQ(print(name), std::make_pair(false, not_found)) << name;
    EXPECT_EQ(spooler->calls, std::vector<std::string>{"printers"}) << name;
  }
  // A list that cannot be read vouches for no printer.
  spooler->list = std::nullopt;
  spooler->calls.clear();
  EXPECT_EQ(print("Receipt"), std::make_pair(false, not_found));
  EXPECT_EQ(spooler->calls, std::vector<std::string>{"printers"});
}

TEST_F(SpoolerCommands, EachFailingStepHasItsTextAndTheHandleIsAlwaysClosed) {
  struct Case {
    Step failing;
    bool short_write;
    std::string_view text;
    std::vector<std::string> calls;
  };
  const std::vector<std::string> all = {"printers", "open Receipt", "start_document", "start_page",
                                        "write",    "end_page",     "end_document",   "close"};
  // A document that never started is not ended, but one whose page was refused is. From `write`
  // on, the remaining steps run whatever fails, so those rows expect the full sequence. A failed
  // write takes 0 of the 3 bytes and a short one 2; both count as uncertain.
  const Case cases[] = {
      {Step::kOpen, false, print_text::kNotFound, {"printers", "open Receipt"}},
      {Step::kStartDocument,
       false,
       print_text::kJobRejected,
       {"printers", "open Receipt", "start_document", "close"}},
      {Step::kStartPage,
       false,
       print_text::kPageRejected,
       {"printers", "open Receipt", "start_document", "start_page", "end_document", "close"}},
      {Step::kWrite, false, print_text::kSpoolUncertain, all},
      {Step::kNone, true, print_text::kSpoolUncertain, all},
      {Step::kEndPage, false, print_text::kSpoolUncertain, all},
      {Step::kEndDocument, false, print_text::kSpoolUncertain, all},
  };
  for (const auto& c : cases) {
    spooler->failing = c.failing;
    spooler->short_write = c.short_write;
    spooler->calls.clear();
    EXPECT_EQ(print("Receipt"), std::make_pair(false, std::string(c.text)));
    EXPECT_EQ(spooler->calls, c.calls) << c.text;
  }
  spooler->failing = Step::kNone;
  spooler->short_write = false;
  // An exception gives the wording for an unknown outcome, which differs from the spooler's own
  // uncertain text above.
  spooler->throws = true;
  EXPECT_EQ(print("Receipt"), std::make_pair(false, std::string(print_text::kUncertain)));
}

TEST_F(SpoolerCommands, NameThenPayloadAreCheckedBeforeTheSpoolerIsAsked) {
  // Both arguments are bad here, and the name's text wins.
  EXPECT_EQ(print("-x", "not base64"),
            std::make_pair(false, std::string(print_text::kSelectPrinter)));
  EXPECT_EQ(print("Receipt", "QUJD\n"), std::make_pair(false, std::string(print_text::kInvalid)));
  EXPECT_EQ(print("Receipt", ""), std::make_pair(false, std::string(print_text::kEmpty)));
  // Nothing was cleared since the start, so this covers all three calls above: not even the
  // printer list was asked for.
  EXPECT_TRUE(spooler->calls.empty());
  // A missing payload is a malformed call, whether or not the printer name would pass.
  for (const char* name : {"Receipt", "-x", ""}) {
    auto [ok, text] = call("system_print", Json{{"printer", name}});
    EXPECT_FALSE(ok) << name;
    EXPECT_EQ(text,
              "invalid args `payload` for command `system_print`: command system_print missing "
              "required key payload")
        << name;
  }
  EXPECT_TRUE(spooler->calls.empty());
}

TEST_F(SpoolerCommands, NetworkCommandsCheckAddressThenPortThenPayload) {
  auto send = [&](const Json& args) { return call("printer_send", args); };
  // Each call corrects the fault the one before was refused for, so the next check in line becomes
  // visible.
  EXPECT_EQ(send(Json{{"host", "8.8.8.8"}, {"port", 80}, {"payload", ""}}),
            std::make_pair(false, std::string(print_text::kNotPrivate)));
  EXPECT_EQ(send(Json{{"host", "10.0.0.5"}, {"port", 80}, {"payload", ""}}),
            std::make_pair(false, std::string(print_text::kBadPort)));
  EXPECT_EQ(send(Json{{"host", "10.0.0.5"}, {"port", 9100}, {"payload", "QQ"}}),
            std::make_pair(false, std::string(print_text::kInvalid)));
  EXPECT_EQ(send(Json{{"host", "10.0.0.5"}, {"port", 9100}, {"payload", ""}}),
            std::make_pair(false, std::string(print_text::kEmpty)));
  // 65536 is one more than 16 bits hold. It must be refused while the arguments are read; cut down
  // to 16 bits it would become 0 and be answered as a bad port.
  auto [ok, text] = send(Json{{"host", "10.0.0.5"}, {"port", 65536}, {"payload", "QQ=="}});
  EXPECT_FALSE(ok);
  EXPECT_EQ(text,
            "invalid args `port` for command `printer_send`: invalid value: integer `65536`, "
            "expected u16");
  // The test command takes no payload but applies the same address and port check.
  EXPECT_EQ(call("printer_test", Json{{"host", "fe80::1"}, {"port", 9100}}),
            std::make_pair(false, std::string(print_text::kNotPrivate)));
  EXPECT_EQ(call("printer_test", Json{{"host", "printer.local"}, {"port", 9100}}),
            std::make_pair(false, std::string(print_text::kNotNumeric)));
  EXPECT_EQ(call("printer_test", Json{{"host", "fd00::10"}, {"port", 9200}}),
            std::make_pair(false, std::string(print_text::kBadPort)));
}

}  // namespace
}  // namespace qm
