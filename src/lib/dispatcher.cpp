/*
 * Finds a command by name, runs it and turns its outcome into a reply. `dispatch` looks the name
 * up, then either calls `run_command` on the caller's thread or hands it to a task holding its own
 * copies of the function, name and reply. The application context and state are only referenced,
 * so they must outlive that task. `run_command` catches what the command throws, so a failure ends
 * as a rejection.
 */
#include "lib/dispatcher.h"

#include <exception>
#include <stdexcept>

#include "lib/runtime.h"

namespace qm {

void CommandTable::add(const std::string& name, CommandFn fn) {
  // `emplace` keeps an existing entry and reports false, so a repeated name throws and the first
  // command stays.
  if (!entries_.emplace(name, Entry{std::move(fn), false}).second)
    throw std::logic_error("command registered twice: " + name);
}

void CommandTable::add_immediate(const std::string& name, CommandFn fn) {
  if (!entries_.emplace(name, Entry{std::move(fn), true}).second)
    throw std::logic_error("command registered twice: " + name);
}

const CommandTable::Entry* CommandTable::find(const std::string& name) const {
  auto it = entries_.find(name);
  return it == entries_.end() ? nullptr : &it->second;
}

std::string command_not_found(const std::string& name) {
  return "Command " + name + " not found";
}

namespace {

void run_command(const CommandFn& fn, const AppContext& app, ManagedState& state,
                 const std::string& name, const Json& args, const Reply& reply) {
  try {
    CommandContext ctx{app, state, name};
    Args reader(name, args);
    Json result = fn(ctx, reader);
    // From 8192 bytes up the string is moved out of the result, which is not read again.
    if (result.is_string() && result.get_ref<const std::string&>().size() >= kLongTextAnswer)
      reply.resolve_text(std::move(result.get_ref<std::string&>()));
    else
      reply.resolve(result);
  } catch (const CommandError& e) {
    reply.reject(e.what());
  } catch (const std::exception&) {
    // Internal causes are not shown to the cashier.
    reply.reject("The command " + name + " failed unexpectedly.");
  } catch (...) {
    reply.reject("The command " + name + " failed unexpectedly.");
  }
}

}  // namespace

bool dispatch(const CommandTable& table, const AppContext& app, ManagedState& state,
              const std::string& name, Json&& args, const Reply& reply, bool here) {
  const CommandTable::Entry* entry = table.find(name);
  if (!entry) return false;
  if (entry->immediate || here) {
    run_command(entry->fn, app, state, name, args, reply);
    return true;
  }
  // The table outlives every task (it lives as long as the application), so the entry may be
  // referenced from the task's thread.
  bool started = spawn_task([fn = entry->fn, &app, &state, name, args = std::move(args), reply] {
    run_command(fn, app, state, name, args, reply);
  });
  if (!started) reply.reject("The command " + name + " could not be started. Try again.");
  // True even after a failed start: the name was known, so the caller must not reject it as not
  // found.
  return true;
}

}  // namespace qm
