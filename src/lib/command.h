#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "lib/json.h"
#include "lib/managed_state.h"
#include "lib/result.h"
#include "lib/secret.h"

namespace qm {

struct AppContext;

// A command's user-facing failure: the text rejects the page's call unchanged.
class CommandError : public std::runtime_error {
 public:
  explicit CommandError(const std::string& text) : std::runtime_error(text) {}
};

// Where a command meets a lower layer's answer: its value, or its error text as the call's
// failure.
template <typename T>
T take_or_throw(Result<T>&& result) {
  if (!result) throw CommandError(result.error());
  return std::move(result.value());
}
inline void take_or_throw(Result<void>&& result) {
  if (!result) throw CommandError(result.error());
}

// Answers one call exactly once. The sink receives the result as JSON text (ok) or the error text
// (not ok) and may be invoked from any thread; the shell moves the answer to its own loop. A reply
// dropped without an answer rejects the call, so a page promise never hangs.
class Reply {
 public:
  using Sink = std::function<void(bool ok, const std::string& payload)>;
  // Receives a text result as it is, not as JSON, for a channel that can carry it unescaped.
  using TextSink = std::function<void(std::string text)>;

  explicit Reply(Sink sink, TextSink text_sink = nullptr);
  void resolve(const Json& value) const;
  // Resolves with a text value. Without a text sink, or when the text is not valid UTF-8, it is
  // answered as `resolve(Json(text))` would answer it.
  void resolve_text(std::string text) const;
  void reject(const std::string& text) const;
  bool answered() const;
  // Runs `fn` once, right after the call is answered (or dropped unanswered). Set it before the
  // reply reaches anything that may answer it.
  void on_answered(std::function<void()> fn) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// A command's text result at least this long is answered through `Reply::resolve_text`: a stored
// record read back is handed over unescaped.
inline constexpr size_t kLongTextAnswer = 8192;

// Reads a command's arguments by key. Each reader throws CommandError with the argument-error
// text, so the first bad argument ends the command before any of its work is done.
class Args {
 public:
  Args(std::string command, const Json& object) : command_(std::move(command)), object_(object) {}

  std::string text(const std::string& key) const;
  // The text without a copy, for large arguments; valid while the command runs.
  std::string_view text_view(const std::string& key) const;
  std::optional<std::string> optional_text(const std::string& key) const;
  // A text that carries a secret (password, connection code): copied into wiping memory, and the
  // argument's own copy is overwritten so only the returned value holds it.
  Secret secret_text(const std::string& key) const;
  std::optional<Secret> optional_secret_text(const std::string& key) const;
  uint16_t port(const std::string& key) const;
  std::optional<uint16_t> optional_port(const std::string& key) const;
  uint32_t count(const std::string& key) const;
  std::optional<uint32_t> optional_count(const std::string& key) const;
  bool flag(const std::string& key) const;
  std::optional<bool> optional_flag(const std::string& key) const;
  // Required JSON: null is a value. Optional JSON: missing or null are both absent.
  Json json(const std::string& key) const;
  std::optional<Json> optional_json(const std::string& key) const;
  // Optional JSON without a copy (a request body may hold many MiB): null when missing or null.
  // The arguments belong to the running call alone, so the command may read the value in place
  // and let it go once it has what it needs. Valid while the command runs.
  Json* optional_json_in_place(const std::string& key) const;

  const std::string& command() const { return command_; }

 private:
  const Json* find(const std::string& key) const;
  const Json& required(const std::string& key) const;
  [[noreturn]] void fail(const std::string& key, const std::string& reason) const;
  std::string text_of(const std::string& key, const Json& value) const;
  uint64_t unsigned_of(const std::string& key, const Json& value, uint64_t max,
                       const char* expected) const;
  bool flag_of(const std::string& key, const Json& value) const;

  std::string command_;
  const Json& object_;
};

// What a running command may reach besides its arguments.
struct CommandContext {
  const AppContext& app;
  ManagedState& state;
  std::string command;
};

using CommandFn = std::function<Json(CommandContext&, const Args&)>;

// Describes a JSON value the way the argument errors name it ("string \"0\"", "integer `-1`").
std::string describe_json_value(const Json& value);

}  // namespace qm
