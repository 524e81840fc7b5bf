/*
 * Turns a command's JSON arguments into checked C++ values and carries its answer back to the
 * caller. The readers look a key up, test its type and range, and throw CommandError through
 * `fail`, so a bad value ends as one error text naming key and command. On the answer side, copies
 * of a Reply share one State, whose atomic flag lets the first answer through and makes later ones
 * do nothing. When the last copy goes without an answer, State's destructor sends the rejection.
 */
#include "lib/command.h"

#include <mutex>
#include <utility>

#include "lib/utf8.h"

namespace qm {

struct Reply::State {
  Sink sink;
  TextSink text_sink;
  // A plain member, neither atomic nor locked, so it must be in place before another thread can
  // answer.
  std::function<void()> after;
  std::atomic<bool> answered{false};
  void done() {
    // Emptied before it is called, so the destructor's later `done` does not run it a second time.
    if (after) std::exchange(after, nullptr)();
  }
  ~State() {
    if (!answered.exchange(true) && sink) sink(false, "The command ended without an answer.");
    done();
  }
};

Reply::Reply(Sink sink, TextSink text_sink) : state_(std::make_shared<State>()) {
  state_->sink = std::move(sink);
  state_->text_sink = std::move(text_sink);
}

void Reply::resolve(const Json& value) const {
  // Serialised before the call counts as answered, and without throwing on bad UTF-8 (replaced
  // by U+FFFD), so a result with a stray byte still answers the page.
  std::string text = value.dump(-1, ' ', false, Json::error_handler_t::replace);
  // The exchange sets the flag and reads the old value in one step: of two threads answering
  // together, one sees false and goes on, the other sees true and returns.
  if (state_->answered.exchange(true)) return;
  state_->sink(true, text);
  state_->done();
}

void Reply::resolve_text(std::string text) const {
  // Checked before the flag is claimed, because `resolve` claims it itself and would return
  // without sending if it were already set.
  if (!state_->text_sink || !is_valid_utf8(text)) {
    resolve(Json(std::move(text)));
    return;
  }
  if (state_->answered.exchange(true)) return;
  state_->text_sink(std::move(text));
  state_->done();
}

void Reply::reject(const std::string& text) const {
  if (state_->answered.exchange(true)) return;
  state_->sink(false, text);
  state_->done();
}

void Reply::on_answered(std::function<void()> fn) const {
  state_->after = std::move(fn);
}

bool Reply::answered() const {
  return state_->answered.load();
}

std::string describe_json_value(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "integer `" + value.dump() + "`";
    case Json::value_t::number_float:
      return "floating point `" + value.dump() + "`";
    case Json::value_t::string:
      // `dump` adds the quotes and escapes, so the text 0 is named as string "0".
      return "string " + value.dump();
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

const Json* Args::find(const std::string& key) const {
  // Arguments that are an array or null hold no keys: required readers then report the key as
  // missing and optional ones answer absent.
  if (!object_.is_object()) return nullptr;
  auto it = object_.find(key);
  return it == object_.end() ? nullptr : &*it;
}

void Args::fail(const std::string& key, const std::string& reason) const {
  throw CommandError("invalid args `" + key + "` for command `" + command_ + "`: " + reason);
}

const Json& Args::required(const std::string& key) const {
  const Json* value = find(key);
  if (!value) fail(key, "command " + command_ + " missing required key " + key);
  return *value;
}

std::string Args::text_of(const std::string& key, const Json& value) const {
  if (!value.is_string())
    fail(key, "invalid type: " + describe_json_value(value) + ", expected a string");
  return value.get<std::string>();
}

uint64_t Args::unsigned_of(const std::string& key, const Json& value, uint64_t max,
                           const char* expected) const {
  if (value.is_number_integer()) {  // signed or unsigned storage, depending on how it was parsed
    // Signed storage may hold a negative, which `get<uint64_t>` would wrap to a huge number. For
    // max 65535, both -1 and 70000 get the invalid value text, while 2.5 falls through to the
    // invalid type text.
    bool negative = !value.is_number_unsigned() && value.get<int64_t>() < 0;
    if (negative || value.get<uint64_t>() > max)
      fail(key, "invalid value: integer `" + value.dump() + "`, expected " + expected);
    return value.get<uint64_t>();
  }
  fail(key, "invalid type: " + describe_json_value(value) + ", expected " + expected);
}

bool Args::flag_of(const std::string& key, const Json& value) const {
  if (!value.is_boolean())
    fail(key, "invalid type: " + describe_json_value(value) + ", expected a boolean");
  return value.get<bool>();
}

std::string Args::text(const std::string& key) const {
  return text_of(key, required(key));
}

std::string_view Args::text_view(const std::string& key) const {
  const Json& value = required(key);
  if (!value.is_string()) text_of(key, value);  // throws the argument error
  return value.get_ref<const std::string&>();
}

std::optional<std::string> Args::optional_text(const std::string& key) const {
  const Json* v = find(key);
  // Null counts as absent, but another wrong type still throws: 5 is an error, not none.
  if (!v || v->is_null()) return std::nullopt;
  return text_of(key, *v);
}

namespace {

Secret take_secret(const Json& value) {
  // The argument object belongs to the running call alone; wiping its copy in place is safe.
  auto& text = const_cast<Json&>(value).get_ref<std::string&>();
  return Secret::take(text);
}

}  // namespace

Secret Args::secret_text(const std::string& key) const {
  const Json& value = required(key);
  if (!value.is_string()) text_of(key, value);  // throws the argument error
  return take_secret(value);
}

std::optional<Secret> Args::optional_secret_text(const std::string& key) const {
  const Json* v = find(key);
  if (!v || v->is_null()) return std::nullopt;
  if (!v->is_string()) text_of(key, *v);
  return take_secret(*v);
}

uint16_t Args::port(const std::string& key) const {
  // The limit passed here makes the narrowing cast lossless: 65535 fits, and 65536 has already
  // thrown.
  return static_cast<uint16_t>(unsigned_of(key, required(key), 65535, "u16"));
}

std::optional<uint16_t> Args::optional_port(const std::string& key) const {
  const Json* v = find(key);
  if (!v || v->is_null()) return std::nullopt;
  return static_cast<uint16_t>(unsigned_of(key, *v, 65535, "u16"));
}

uint32_t Args::count(const std::string& key) const {
  return static_cast<uint32_t>(unsigned_of(key, required(key), 4294967295ULL, "u32"));
}

std::optional<uint32_t> Args::optional_count(const std::string& key) const {
  const Json* v = find(key);
  if (!v || v->is_null()) return std::nullopt;
  return static_cast<uint32_t>(unsigned_of(key, *v, 4294967295ULL, "u32"));
}

bool Args::flag(const std::string& key) const {
  return flag_of(key, required(key));
}

std::optional<bool> Args::optional_flag(const std::string& key) const {
  const Json* v = find(key);
  if (!v || v->is_null()) return std::nullopt;
  return flag_of(key, *v);
}

Json Args::json(const std::string& key) const {
  // Null passes, since only a missing key throws; the value is copied out whatever its type.
  return required(key);
}

std::optional<Json> Args::optional_json(const std::string& key) const {
  const Json* v = find(key);
  if (!v || v->is_null()) return std::nullopt;
  return *v;
}

Json* Args::optional_json_in_place(const std::string& key) const {
  const Json* v = find(key);
  if (!v || v->is_null()) return nullptr;
  // Points into the argument object itself, so a change made through it alters what later readers
  // of the key see.
  return const_cast<Json*>(v);
}

}  // namespace qm
