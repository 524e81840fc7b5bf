#include "platform/instance.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <thread>

namespace qm {
namespace {

using namespace std::chrono_literals;
using State = InstanceClaim::State;

std::filesystem::path fresh_dir(const std::string& tail = "com.quillmarch.pos") {
  char templ[] = "/tmp/qm-instance-XXXXXX";
  std::filesystem::path dir = std::filesystem::path(::mkdtemp(templ)) / tail;
  std::filesystem::create_directories(dir);
  ::chmod(dir.c_str(), 0700);
  return dir;
}

// What the first owner of the folder does while a later start claims it.
enum class Owner {
  kNone,             // nobody runs on the folder
  kAnswering,        // runs with its window open
  kKilled,           // was killed (SIGKILL) after claiming; its socket file is left behind
  kClosingThenEnds,  // its window has closed; it ends a moment later
  kClosedAndStuck,   // its window has closed but it does not end
  kNotAnswering,     // listens but never answers
  kAnswersNo,        // reads the request and answers something other than its raised reply
  kAnswersCut,       // answers the first bytes of its raised reply only
};

// Plays an owner that takes the request and answers `answer` instead of bringing a window forward.
void answer_wrongly(int listen_fd, std::string_view answer) {
  int peer = ::accept(listen_fd, nullptr, nullptr);
  if (peer < 0) return;
  char request[16];
  if (::recv(peer, request, sizeof request, 0) > 0)
    ::send(peer, answer.data(), answer.size(), MSG_NOSIGNAL);
  ::close(peer);
}

struct Case {
  const char* name;
  Owner owner;
  State expected;
  bool owner_raised;  // the owner brought its window forward
  std::chrono::milliseconds at_most = 4s;  // how long the later start may take to decide
};

// Runs the owner in a child process (the lock is the system's, held per process). The child
// writes "raised" to `marker` when asked for its window.
pid_t start_owner(const std::filesystem::path& dir, Owner owner,
                  const std::filesystem::path& marker) {
  int ready[2];
  EXPECT_EQ(::pipe(ready), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(ready[0]);
    InstanceClaim claim = InstanceClaim::claim(dir, 0ms);
    if (claim.state() != State::kOurs) ::_exit(3);
    if (owner == Owner::kClosingThenEnds || owner == Owner::kClosedAndStuck)
      claim.stop_listening();
    if (::write(ready[1], "r", 1) != 1) ::_exit(4);
    if (owner == Owner::kClosingThenEnds) {
      std::this_thread::sleep_for(300ms);
      ::_exit(0);
    }
    for (;;) {
      if (owner == Owner::kAnswersNo) answer_wrongly(claim.raise_fd(), "no\n");
      if (owner == Owner::kAnswersCut) answer_wrongly(claim.raise_fd(), "ok");
      if (owner == Owner::kAnswering && claim.raise_fd() >= 0) {
        claim.answer_raise([&] {
          FILE* f = std::fopen(marker.c_str(), "w");
          std::fputs("raised", f);
          std::fclose(f);
        });
      }
      std::this_thread::sleep_for(10ms);
    }
  }
  ::close(ready[1]);
  char c = 0;
  EXPECT_EQ(::read(ready[0], &c, 1), 1) << "the owner did not claim the folder";
  ::close(ready[0]);
  return pid;
}

TEST(InstanceClaim, OneAppPerDataFolder) {
  const Case cases[] = {
      {"nobody runs", Owner::kNone, State::kOurs, false},
      {"an open window is brought forward", Owner::kAnswering, State::kOtherRaised, true},
      {"a killed owner blocks nothing", Owner::kKilled, State::kOurs, false},
      {"an owner on its way out is waited for", Owner::kClosingThenEnds, State::kOurs, false},
      {"an owner that never ends is given up on", Owner::kClosedAndStuck, State::kOtherRunning,
       false},
      // Its answer is waited for a few seconds at most, not for the whole patience or longer.
      {"an owner that never answers", Owner::kNotAnswering, State::kOtherRunning, false, 5s},
      {"an owner that answers no", Owner::kAnswersNo, State::kOtherRunning, false},
      {"an owner whose answer is cut short", Owner::kAnswersCut, State::kOtherRunning, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::path dir = fresh_dir();
    std::filesystem::path marker = dir.parent_path() / "marker";
    pid_t owner = -1;
    if (c.owner != Owner::kNone) owner = start_owner(dir, c.owner, marker);
    if (c.owner == Owner::kKilled) {
      ::kill(owner, SIGKILL);
      ::waitpid(owner, nullptr, 0);
      ASSERT_TRUE(std::filesystem::exists(dir / "instance.sock"));
      owner = -1;
    }
    {
      auto started = std::chrono::steady_clock::now();
      InstanceClaim later = InstanceClaim::claim(dir, 2s);
      EXPECT_LE(std::chrono::steady_clock::now() - started, c.at_most);
      EXPECT_EQ(later.state(), c.expected);
      EXPECT_EQ(later.raise_fd() >= 0, c.expected == State::kOurs);
      EXPECT_EQ(std::filesystem::exists(marker), c.owner_raised);
    }
    if (owner > 0) {
      ::kill(owner, SIGKILL);
      ::waitpid(owner, nullptr, 0);
    }
    std::filesystem::remove_all(dir.parent_path());
  }
}

// What the folder holds, with each entry's kind, mode and change time.
std::set<std::string> listing(const std::filesystem::path& dir) {
  std::set<std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    struct stat st;
    ::lstat(e.path().c_str(), &st);
    out.insert(e.path().string() + " " + std::to_string(st.st_mode) + " " +
               std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec));
  }
  return out;
}

TEST(InstanceClaim, ALockFileInTheWayIsNamedAndNothingIsClaimed) {
  struct Case {
    const char* name;
    void (*block)(const std::filesystem::path& lock);
    int open_errno;  // the system's answer to opening it, where a test process cannot cause it
    int lock_errno;  // likewise for locking it
    const char* why;
    const char* what_to_do;
  };
  const Case cases[] = {
      {"a folder in its place",
       [](const std::filesystem::path& lock) { std::filesystem::create_directory(lock); }, 0, 0,
       "is in the way: it is a folder", "Move that folder away or remove it."},
      {"a link in its place",
       [](const std::filesystem::path& lock) {
         std::filesystem::create_symlink(lock.parent_path().parent_path() / "elsewhere", lock);
       },
       0, 0, "is in the way: it is a link", "Remove the link."},
      {"a file of another user", [](const std::filesystem::path&) {}, EACCES, 0,
       "is in the way: it belongs to another user or may not be opened", "sudo chown "},
      {"a disk without locks", [](const std::filesystem::path&) {}, 0, ENOLCK,
       "is in the way: it cannot be locked on this disk", "Keep the data folder on a local disk"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::path dir = fresh_dir();
    std::filesystem::path lock = dir / "instance.lock";
    c.block(lock);
    std::set<std::string> before = listing(dir);
    fail_instance_lock_for_testing(c.open_errno, c.lock_errno);
    InstanceClaim claim = InstanceClaim::claim(dir, 500ms);
    fail_instance_lock_for_testing(0, 0);
    EXPECT_EQ(claim.state(), State::kUnavailable);
    EXPECT_EQ(claim.raise_fd(), -1);
    EXPECT_NE(claim.problem().find(lock.string() + " " + c.why), std::string::npos)
        << claim.problem();
    EXPECT_NE(claim.problem().find(c.what_to_do), std::string::npos) << claim.problem();
    EXPECT_FALSE(std::filesystem::exists(dir / "instance.sock"));
    if (c.lock_errno == 0) {
      EXPECT_EQ(listing(dir), before);
    }
    std::filesystem::remove_all(dir.parent_path());
  }
}

TEST(InstanceClaim, SecondClaimInTheSameProcessIsRefusedAndAFreedFolderIsTakenAgain) {
  std::filesystem::path dir = fresh_dir();
  {
    InstanceClaim first = InstanceClaim::claim(dir, 0ms);
    ASSERT_EQ(first.state(), State::kOurs);
    std::atomic<bool> stop{false};
    std::atomic<int> raised{0};
    std::thread window([&] {
      while (!stop)
        if (!first.answer_raise([&] { ++raised; })) std::this_thread::sleep_for(5ms);
    });
    InstanceClaim second = InstanceClaim::claim(dir, 1s);
    stop = true;
    window.join();
    EXPECT_EQ(second.state(), State::kOtherRaised);
    EXPECT_EQ(raised.load(), 1);
  }
  EXPECT_EQ(InstanceClaim::claim(dir, 0ms).state(), State::kOurs);
  std::filesystem::remove_all(dir.parent_path());
}

TEST(InstanceClaim, FolderPathLongerThanASocketAddress) {
  std::filesystem::path dir = fresh_dir(std::string(90, 'd') + "/" + std::string(40, 'e'));
  ASSERT_GT(dir.string().size(), 108u);
  InstanceClaim first = InstanceClaim::claim(dir, 0ms);
  ASSERT_EQ(first.state(), State::kOurs);
  ASSERT_GE(first.raise_fd(), 0);
  std::thread window([&] {
    for (int i = 0; i < 200 && !first.answer_raise([] {}); ++i) std::this_thread::sleep_for(5ms);
  });
  EXPECT_EQ(InstanceClaim::claim(dir, 1s).state(), State::kOtherRaised);
  window.join();
  std::filesystem::remove_all(dir.parent_path().parent_path());
}

}  // namespace
}  // namespace qm
