#pragma once

#include <map>
#include <string>

#include "lib/command.h"

namespace qm {

// The named commands one handler answers. Adding a command is one `add` in the owning module's
// registration function (and one call of that function in app/commands.cpp).
class CommandTable {
 public:
  // A command that runs as a task on its own thread.
  void add(const std::string& name, CommandFn fn);
  // A command answered at once on the caller's thread; only for work that cannot block.
  void add_immediate(const std::string& name, CommandFn fn);

  struct Entry {
    CommandFn fn;
    bool immediate = false;
  };
  const Entry* find(const std::string& name) const;

 private:
  std::map<std::string, Entry> entries_;
};

// Runs `name` from `table` if it is there: reads nothing itself, starts the task (or answers an
// immediate command at once) and returns true; the task then owns `args`, moved rather than
// copied (a stored record may be many MiB). Returns false when the name is unknown, leaving the
// reply unanswered for the caller to reject and `args` untouched. With `here`, the caller is
// already a task of its own and the command runs on its thread.
bool dispatch(const CommandTable& table, const AppContext& app, ManagedState& state,
              const std::string& name, Json&& args, const Reply& reply, bool here = false);

// The text that rejects a call nobody handles.
std::string command_not_found(const std::string& name);

}  // namespace qm
