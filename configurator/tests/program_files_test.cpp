// The program Brindel itself, started in a folder whose files are not what they should be.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "platform/single_instance.h"
#include "platform/testing/scoped_env.h"
#include "platform/testing/temp_dir.h"

namespace {

// Whether process pid holds a flock on the file at path (as /proc/locks lists them).
bool HoldsLock(pid_t pid, const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  const std::string inode = ":" + std::to_string(st.st_ino) + " ";
  std::ifstream locks("/proc/locks");
  for (std::string line; std::getline(locks, line);) {
    if (line.find(" FLOCK ") != std::string::npos && line.find(" " + std::to_string(pid) + " ") != std::string::npos &&
        line.find(inode) != std::string::npos)
      return true;
  }
  return false;
}

// With SAVE_ERR, an error log that is a FIFO nobody reads: the program starts (it comes as far
// as taking its single-instance lock, which it does after starting its log) and says once on
// stderr that it does not write there.
TEST(BrindelProgram, StartsWhereItsErrorLogIsAFifo) {
  platform::testing::TempDir dir, run, out;
  dir.Write("SAVE_ERR", "");
  ASSERT_EQ(::mkfifo((dir / "Problem2.TXT").c_str(), 0600), 0);
  platform::testing::ScopedEnv runtime("XDG_RUNTIME_DIR", run.Path().c_str());
  const std::string lock = platform::SingleInstanceGuard::LockFile("Qar-FM_KONF");
  const std::string err = out / "stderr";
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (chdir(dir.Path().c_str()) != 0) _exit(126);
    const int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || dup2(fd, 2) < 0) _exit(126);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    execl(BRINDEL_PROGRAM, BRINDEL_PROGRAM, static_cast<char*>(nullptr));
    _exit(127);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  bool started = false, ended = false;
  int status = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    if ((started = HoldsLock(pid, lock))) break;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      ended = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (!ended) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  EXPECT_TRUE(started) << (ended ? "the program ended by itself, status " + std::to_string(status)
                                 : std::string("the program did not start"));
  const std::string said = out.Read("stderr");
  const std::string line = "Problem2.TXT is a FIFO, not written\n";
  EXPECT_NE(said.find(line), std::string::npos) << said;
  EXPECT_EQ(said.find(line), said.rfind(line)) << "said once: " << said;
}

}  // namespace
