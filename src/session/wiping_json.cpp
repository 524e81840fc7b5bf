/*
 * Reads one JSON object by recursive descent, moving a single cursor through the caller's bytes
 * and building strings and containers directly in the result. The byte and UTF-8 checks on the
 * whole input come first, because string bytes are later copied without being looked at again. A
 * failing step returns false up through the recursion without rewinding, and the half-built value
 * is dropped in favour of a discarded one. A separate recursive copy turns a finished value into
 * the general JSON type in ordinary memory.
 */
#include "session/wiping_json.h"

#include <charconv>
#include <cstdint>

#include "lib/json_text.h"
#include "lib/utf8.h"

namespace qm {

namespace {

// A strict JSON reader that builds the value straight into wiping memory. The general JSON
// library keeps each token's raw characters in a buffer of its own, released unwiped; documents
// that carry tokens are read here instead, so every byte of them is wiped when released.
class WipingReader {
 public:
  WipingReader(std::string_view text, size_t max_depth) : text_(text), max_depth_(max_depth) {}

  // The top-level object; false on any error, a repeated top-level name included.
  bool read_object(WipingJson& out) {
    skip_space();
    // value() would accept an array or a scalar here, so the brace is tested first. Depth 0 means
    // the top-level object itself counts as level 1.
    if (!peek('{') || !value(out, 0)) return false;
    skip_space();
    return at_ == text_.size();
  }

 private:
  bool peek(char c) const { return at_ < text_.size() && text_[at_] == c; }

  void skip_space() {
    while (at_ < text_.size() &&
           (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r'))
      ++at_;
  }

  // May leave a partial value in `out` when it fails; callers must not use it then.
  bool value(WipingJson& out, size_t depth) {
    skip_space();
    if (at_ >= text_.size()) return false;
    switch (text_[at_]) {
      case '{':
        return object(out, depth + 1);
      case '[':
        return array(out, depth + 1);
      case '"': {
        out = WipingJson(WipingJson::value_t::string);
        return string(out.get_ref<WipingString&>());
      }
      case 't':
        out = true;
        return word("true");
      case 'f':
        out = false;
        return word("false");
      case 'n':
        out = nullptr;
        return word("null");
      default:
        return number(out);
    }
  }

  // At the end of the text substr gives an empty view, so a cut-off word fails without reading
  // past the end. Matches a prefix only: in "truex" the x is left for the caller, which refuses
  // it.
  bool word(std::string_view w) {
    if (text_.substr(at_, w.size()) != w) return false;
    at_ += w.size();
    return true;
  }

  // Checking depth before descending also bounds the call stack. With a maximum of 2, {"a":[]} is
  // read and {"a":[[]]} is refused.
  bool object(WipingJson& out, size_t depth) {
    if (depth > max_depth_) return false;
    ++at_;  // '{'
    out = WipingJson(WipingJson::value_t::object);
    auto& members = out.get_ref<WipingJson::object_t&>();
    skip_space();
    if (peek('}')) {
      ++at_;
      return true;
    }
    for (;;) {
      skip_space();
      if (!peek('"')) return false;
      WipingString name;
      if (!string(name)) return false;
      skip_space();
      if (!peek(':')) return false;
      ++at_;
      WipingJson member;
      if (!value(member, depth)) return false;
      // The member is looked up after its value is read. Below the top level the last value wins:
      // {"c":{"a":1,"a":2}} gives c.a = 2.
      auto found = members.find(name);
      if (found != members.end()) {
        // A repeated top-level name would silently replace what a reader checked first.
        if (depth == 1) return false;
        found->second = std::move(member);
      } else {
        members.emplace(std::move(name), std::move(member));
      }
      skip_space();
      if (peek(',')) {
        ++at_;
        // The loop then demands a quote, which is what refuses a trailing comma.
        continue;
      }
      if (!peek('}')) return false;
      ++at_;
      return true;
    }
  }

  bool array(WipingJson& out, size_t depth) {
    if (depth > max_depth_) return false;
    ++at_;  // '['
    out = WipingJson(WipingJson::value_t::array);
    auto& items = out.get_ref<WipingJson::array_t&>();
    skip_space();
    if (peek(']')) {
      ++at_;
      return true;
    }
    for (;;) {
      // The element is built in place. The reference from back() stays valid because nested arrays
      // grow their own vectors, not this one.
      items.emplace_back();
      if (!value(items.back(), depth)) return false;
      skip_space();
      if (peek(',')) {
        ++at_;
        continue;
      }
      if (!peek(']')) return false;
      ++at_;
      return true;
    }
  }

  bool hex4(uint32_t& unit) {
    if (at_ + 4 > text_.size()) return false;
    unit = 0;
    for (int i = 0; i < 4; ++i) {
      char c = text_[at_++];
      // 16 cannot be a hex digit's value, so it marks any other character.
      uint32_t d = (c >= '0' && c <= '9')   ? uint32_t(c - '0')
                   : (c >= 'a' && c <= 'f') ? uint32_t(c - 'a' + 10)
                   : (c >= 'A' && c <= 'F') ? uint32_t(c - 'A' + 10)
                                            : 16;
      if (d == 16) return false;
      unit = unit << 4 | d;
    }
    return true;
  }

  // Expects a code point that is no surrogate, as string() ensures. 0xE9 becomes C3 A9: the top
  // bits go into the lead byte, then six bits into each following byte.
  static void append_code_point(WipingString& out, uint32_t cp) {
    if (cp < 0x80) {
      out.push_back(char(cp));
    } else if (cp < 0x800) {
      out.push_back(char(0xC0 | cp >> 6));
      out.push_back(char(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(char(0xE0 | cp >> 12));
      out.push_back(char(0x80 | (cp >> 6 & 0x3F)));
      out.push_back(char(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(char(0xF0 | cp >> 18));
      out.push_back(char(0x80 | (cp >> 12 & 0x3F)));
      out.push_back(char(0x80 | (cp >> 6 & 0x3F)));
      out.push_back(char(0x80 | (cp & 0x3F)));
    }
  }

  // The input was checked as UTF-8 as a whole, so bytes are copied as they come.
  bool string(WipingString& out) {
    ++at_;  // '"'
    for (;;) {
      if (at_ >= text_.size()) return false;
      auto c = static_cast<unsigned char>(text_[at_++]);
      if (c == '"') return true;
      if (c < 0x20) return false;
      if (c != '\\') {
        out.push_back(char(c));
        continue;
      }
      if (at_ >= text_.size()) return false;
      char e = text_[at_++];
      switch (e) {
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case '/': out.push_back('/'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
          uint32_t unit = 0;
          if (!hex4(unit)) return false;
          // A low surrogate with no high one before it names no character.
          if (unit >= 0xDC00 && unit <= 0xDFFF) return false;
          if (unit >= 0xD800 && unit <= 0xDBFF) {
            uint32_t low = 0;
            if (!word("\\u") || !hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
            unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
          }
          append_code_point(out, unit);
          break;
        }
        default:
          return false;
      }
    }
  }

  // Walks the JSON grammar first and converts afterwards, since from_chars alone would accept
  // forms JSON forbids, such as 01.
  bool number(WipingJson& out) {
    const size_t start = at_;
    auto digits = [&] {
      size_t from = at_;
      while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') ++at_;
      return at_ - from;
    };
    bool negative = peek('-');
    if (negative) ++at_;
    // Nothing more is taken after a leading zero, so in 01 the 1 remains and the caller refuses
    // it.
    if (peek('0')) {
      ++at_;
    } else if (digits() == 0) {
      return false;
    }
    bool integer = true;
    if (peek('.')) {
      ++at_;
      integer = false;
      if (digits() == 0) return false;
    }
    if (peek('e') || peek('E')) {
      ++at_;
      integer = false;
      if (peek('+') || peek('-')) ++at_;
      if (digits() == 0) return false;
    }
    const char* first = text_.data() + start;
    const char* last = text_.data() + at_;
    // Negative integers are held signed and the rest unsigned, so 18446744073709551615 stays
    // exact. An integer too big for its type falls through and is read as a double.
    if (integer && negative) {
      int64_t v = 0;
      if (std::from_chars(first, last, v).ec == std::errc()) {
        out = v;
        return true;
      }
    } else if (integer) {
      uint64_t v = 0;
      if (std::from_chars(first, last, v).ec == std::errc()) {
        out = v;
        return true;
      }
    }
    double d = 0;
    auto [end, ec] = std::from_chars(first, last, d);
    // The conversion must use the whole span; a magnitude outside double's range is not treated as
    // a syntax error.
    if (end != last || (ec != std::errc() && ec != std::errc::result_out_of_range)) return false;
    out = d;
    return true;
  }

  std::string_view text_;
  size_t max_depth_;
  size_t at_ = 0;
};

}  // namespace

WipingJson parse_wiping_object(std::string_view bytes, size_t max_depth) {
  WipingJson value;
  if (!json_bytes_ok(bytes) || !is_valid_utf8(bytes) ||
      !WipingReader(bytes, max_depth).read_object(value))
    return WipingJson(WipingJson::value_t::discarded);
  return value;
}

Json to_plain_json(const WipingJson& value) {
  switch (value.type()) {
    case WipingJson::value_t::object: {
      Json out = Json::object();
      for (auto it = value.begin(); it != value.end(); ++it)
        out[std::string(it.key().data(), it.key().size())] = to_plain_json(it.value());
      return out;
    }
    case WipingJson::value_t::array: {
      Json out = Json::array();
      for (const auto& item : value) out.push_back(to_plain_json(item));
      return out;
    }
    case WipingJson::value_t::string: {
      const auto& s = value.get_ref<const WipingString&>();
      return Json(std::string(s.data(), s.size()));
    }
    case WipingJson::value_t::boolean:
      return Json(value.get<bool>());
    // Each number kind is copied as its own type, so large unsigned values stay exact and 3.5e1
    // still prints as 35.0.
    case WipingJson::value_t::number_integer:
      return Json(value.get<int64_t>());
    case WipingJson::value_t::number_unsigned:
      return Json(value.get<uint64_t>());
    case WipingJson::value_t::number_float:
      return Json(value.get<double>());
    // Null lands here, and so does a discarded value, which therefore becomes a plain null.
    default:
      return Json(nullptr);
  }
}

}  // namespace qm
