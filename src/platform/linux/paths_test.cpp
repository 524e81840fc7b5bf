#include "platform/paths.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace qm {
namespace {

TEST(AppDataDir, FollowsXdgDataHomeElseHome) {
  ::setenv("XDG_DATA_HOME", "/tmp/xdg-test", 1);
  EXPECT_EQ(app_data_dir("com.quillmarch.pos")->string(), "/tmp/xdg-test/com.quillmarch.pos");
  ::setenv("XDG_DATA_HOME", "relative/ignored", 1);
  ::setenv("HOME", "/home/cashier", 1);
  EXPECT_EQ(app_data_dir("com.quillmarch.pos")->string(),
            "/home/cashier/.local/share/com.quillmarch.pos");
  ::unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(app_data_dir("id")->string(), "/home/cashier/.local/share/id");
}

mode_t mode_of(const std::filesystem::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 07777;
}

// A first start under a common umask: the folder and what is written into it afterwards (as the
// web view writes its storage: files 0666 and folders 0777 before the umask) are private.
TEST(PrivateStart, FolderAndEverythingWrittenIntoItAreOwnerOnly) {
  struct Case {
    const char* name;
    bool folder_exists;  // left 0755 by an earlier start
  };
  for (const Case& c : {Case{"first start", false}, Case{"folder left wide", true}}) {
    SCOPED_TRACE(c.name);
    char templ[] = "/tmp/qm-private-XXXXXX";
    std::filesystem::path home = ::mkdtemp(templ);
    std::filesystem::path dir = home / "share" / "com.quillmarch.pos";
    if (c.folder_exists) {
      std::filesystem::create_directories(dir);
      ::chmod(dir.c_str(), 0755);
    }
    // In a child: the umask is the whole process's.
    pid_t pid = ::fork();
    if (pid == 0) {
      ::umask(022);
      ::setenv("XDG_DATA_HOME", (home / "share").c_str(), 1);
      keep_new_files_private();
      if (!private_app_data_dir("com.quillmarch.pos")) ::_exit(2);
      int fd = ::open((dir / "localstorage.sqlite3").c_str(), O_CREAT | O_WRONLY, 0666);
      if (fd < 0 || ::mkdir((dir / "webview").c_str(), 0777) != 0) ::_exit(3);
      ::close(fd);
      ::_exit(0);
    }
    int status = -1;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(mode_of(dir), 0700u);
    EXPECT_EQ(mode_of(dir / "localstorage.sqlite3"), 0600u);
    EXPECT_EQ(mode_of(dir / "webview"), 0700u);
    std::filesystem::remove_all(home);
  }
}

}  // namespace
}  // namespace qm
