// Test helper process: saves records through the store in an endless loop and reports each save
// that has answered by writing its number on stdout. The durability test kills it with SIGKILL
// at a random moment and checks that every reported save survived.
//
//   store_crash_writer <data home> <round>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "store/durability_records.h"
#include "store/store.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: store_crash_writer <data home> <round>\n", stderr);
    return 2;
  }
  ::setenv("XDG_DATA_HOME", argv[1], 1);
  const std::string round = argv[2];
  qm::StoreState state;
  for (uint64_t i = 0;; ++i) {
    try {
      qm::store_save(state, qm::durability::kAppId, qm::durability::kScope,
                     qm::durability::record_key(round, i), qm::durability::record_value(round, i));
      qm::store_save(state, qm::durability::kAppId, qm::durability::kScope,
                     qm::durability::latest_key(round), std::to_string(i));
    } catch (const std::exception& e) {
      std::fprintf(stderr, "save %llu failed: %s\n", static_cast<unsigned long long>(i), e.what());
      return 1;
    }
    std::string line = std::to_string(i) + "\n";
    if (write(STDOUT_FILENO, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
      return 1;
  }
}
