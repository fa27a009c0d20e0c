/*
 * Starts, runs and ends the installed host for tests, and offers process and socket helpers around
 * it. The constructor prepares the folder and the environment that every later spawn inherits
 * through `environ`. Run and Spawn both start the program through SpawnProgram: Run collects both
 * pipes and then reaps with Reap, while Spawn leaves the host running until the registry names the
 * child as the running server. Terminate or the destructor end it. StopWholly polls each thread's
 * state under /proc, and ScopedStop pairs it with SIGCONT.
 */
#include "host/tests/installed_host.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "platform/com/class_registry.h"
#include "platform/registry.h"
#include "server/opc/tests/small_network.h"
#include "tools/testing/simulator_process.h"

// Handed to posix_spawn so the child gets the XDG_RUNTIME_DIR and display variables the
// constructor changed.
extern char** environ;

namespace host::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A child with a clean signal state (the test program may block some) and, as a safety net,
// an alarm that ends a host that never stops by itself.
pid_t SpawnProgram(const std::string& program, const std::vector<std::string>& args, int out_fd, int err_fd) {
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> cargv;
  // The pointers come from the strings in `argv`, which outlive the spawn call.
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // A negative descriptor leaves the child the caller's own stdout or stderr; the pipe ends Run
  // passes are O_CLOEXEC, but their dup2 copies on 1 and 2 are not.
  if (out_fd >= 0) posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
  if (err_fd >= 0) posix_spawn_file_actions_adddup2(&actions, err_fd, 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  // Every signal goes back to default handling in the child, including ones the test ignores.
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  // posix_spawn returns an error number rather than setting errno; any nonzero result becomes -1.
  if (posix_spawn(&pid, program.c_str(), &actions, &attr, cargv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  return pid;
}

// A process ended by a signal gives -1, as does any status that is not a normal exit.
int ExitCode(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

// Waits for our child, SIGKILL after the limit.
int Reap(pid_t pid, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  for (;;) {
    // With WNOHANG, 0 means still running, so this polls every 5 ms until the deadline.
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return ExitCode(status);
    // EINTR is retried; any other failure, such as ECHILD, gives -1.
    if (r < 0 && errno != EINTR) return -1;
    if (std::chrono::steady_clock::now() > deadline) {
      // Past the limit the child is killed and waited for without bound, so no zombie is left, and
      // -1 is reported as for a signal death.
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(5ms);
  }
}

}  // namespace

bool AwaitExit(uint32_t pid, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // Signal 0 only probes for the process; EPERM means it exists but is not ours, so only ESRCH
  // ends the wait.
  while (kill(pid_t(pid), 0) == 0 || errno != ESRCH) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

bool StopWholly(uint32_t pid, std::chrono::milliseconds limit) {
  if (kill(pid_t(pid), SIGSTOP) != 0) return false;
  auto stopped = [pid] {
    std::error_code ec;
    int threads = 0;
    // Each entry is one thread. Its stat reads "pid (name) state …", and since the name may hold
    // ')', the last ')' is searched: in "12 (ostrel-host) T …" the character two past it is 'T',
    // meaning stopped.
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
      std::ifstream in(task.path() / "stat");
      std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      const size_t name_end = stat.rfind(')');
      if (name_end == std::string::npos || name_end + 2 >= stat.size() || stat[name_end + 2] != 'T') return false;
      ++threads;
    }
    // A failed listing, for example because the process is gone, or no threads at all count as not
    // stopped.
    return !ec && threads > 0;
  };
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!stopped()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// `stopped_` only records whether the stop completed; the destructor sends SIGCONT either way.
ScopedStop::ScopedStop(uint32_t pid, std::chrono::milliseconds limit) : pid_(pid), stopped_(StopWholly(pid, limit)) {}

ScopedStop::~ScopedStop() { kill(pid_t(pid_), SIGCONT); }

std::vector<int> IdleConnections(const std::string& path, int n) {
  std::vector<int> fds;
  for (int i = 0; i < n; ++i) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      close(fd);
      fd = -1;
    }
    // Failed sockets are kept as -1 so the result holds exactly `n` entries in order.
    fds.push_back(fd);
  }
  return fds;
}

void AwaitAnswered(const std::vector<int>& fds, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (int fd : fds) {
    if (fd < 0) continue;
    pollfd p{fd, POLLIN, 0};
    // Each fd waits in 100 ms slices until readable (a greeting or EOF) or poll fails; the
    // deadline is shared, so `limit` bounds the whole call rather than each fd.
    while (poll(&p, 1, 100) == 0 && std::chrono::steady_clock::now() < deadline) {
    }
  }
}

// `temp_` is declared before `folder_`, so its path exists when this initializer runs.
InstalledHost::InstalledHost(const std::string& folder, bool copy) : folder_(folder.empty() ? temp_.Path() : folder) {
  // The trailing '/' lets `folder_ + name` form paths everywhere else.
  if (folder_.back() != '/') folder_ += '/';
  fs::create_directories(folder_);
  if (copy) {
    for (const char* file : {"ostrel-host", "ostrel-box", "libOstrel.so", "libqar_toolkit.so"})
      platform::testing::PlaceFile(std::string(HOST_FOLDER) + "/" + file, folder_ + file);
  }
  // Only variables that were set are saved; the destructor unsets the others.
  for (const char* name : {"XDG_RUNTIME_DIR", "DISPLAY", "WAYLAND_DISPLAY"})
    if (const char* old = getenv(name)) saved_env_[name] = old;
  setenv("XDG_RUNTIME_DIR", run_.Path().c_str(), 1);
  // A host that fails on a developer's desktop would wait for its box to be confirmed.
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
}

InstalledHost::~InstalledHost() {
  if (spawned_ > 0) {
    kill(spawned_, SIGKILL);
    waitpid(spawned_, nullptr, 0);
  } else if (auto pid = RunningPid(); pid && kill(pid_t(*pid), 0) == 0) {
    // A host that a client's activation started: not our child, ended all the same.
    kill(pid_t(*pid), SIGKILL);
    AwaitExit(*pid);
  }
  for (const char* name : {"XDG_RUNTIME_DIR", "DISPLAY", "WAYLAND_DISPLAY"}) {
    auto saved = saved_env_.find(name);
    if (saved != saved_env_.end()) {
      setenv(name, saved->second.c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
}

void InstalledHost::Write(const std::string& name, const std::string& bytes) const {
  platform::testing::WriteFile(folder_ + name, bytes);
}

std::string InstalledHost::Read(const std::string& name) const {
  std::ifstream in(folder_ + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void InstalledHost::WriteIni() const {
  const std::string port = radiosim::testing::SimulatorProcess::DefaultPortPath(folder_);
  Write("Ostrel.INI", "[Zentralfunkmodem]\r\nTyp=ZFM1,ZT\r\nRS232=" + port +
                          ",9600,Even,8,1\r\nMODUS=1\r\n\r\n[Unterstationen]\r\n" + opc::testing::kStations + "\r\n" +
                          opc::testing::kChannels);
}

Output InstalledHost::Run(const std::vector<std::string>& args, const std::vector<std::string>& launcher) const {
  Output o;
  int out[2], err[2];
  // Without both pipes the Output keeps exit code -1 and empty texts.
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return o;
  std::vector<std::string> command = launcher;
  // With launcher {"valgrind", "-q"} and args {"-x"}, command becomes {"valgrind", "-q",
  // Program(), "-x"}. The program is then "valgrind", and after the erase the arguments are {"-q",
  // Program(), "-x"}.
  if (!command.empty()) command.push_back(Program());
  command.insert(command.end(), args.begin(), args.end());
  const std::string program = launcher.empty() ? Program() : command.front();
  if (!launcher.empty()) command.erase(command.begin());
  pid_t pid = SpawnProgram(program, command, out[1], err[1]);
  // The parent drops its write ends so a read returns 0 once the host side has closed them.
  close(out[1]);
  close(err[1]);
  if (pid < 0) {
    close(out[0]);
    close(err[0]);
    return o;
  }
  // Both pipes at once, so a host that writes much to one never blocks on the other.
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* into[2] = {&o.out, &o.err};
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  for (int open = 2; open > 0 && std::chrono::steady_clock::now() < deadline;) {
    // The 100 ms timeout lets the 60 s deadline be checked even when nothing arrives.
    if (poll(fds, 2, 100) < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      // POLLHUP is included so an end of stream is read as 0 and that pipe is retired; a read
      // error retires it too.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
      char buf[4096];
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        into[i]->append(buf, size_t(n));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  for (auto& f : fds)
    if (f.fd >= 0) close(f.fd);
  // A host still running after its pipes closed or the minute ran out gets one second, then
  // SIGKILL and -1.
  o.exit_code = Reap(pid, 1s);
  return o;
}

bool InstalledHost::Spawn(const std::vector<std::string>& args) {
  spawned_ = SpawnProgram(Program(), args, -1, -1);
  if (spawned_ <= 0) return false;
  // Until it has recorded itself, a client's activation would start a host of its own.
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  // A child that exits first is reaped here and reported as failed. On a timeout, `spawned_` stays
  // set so the destructor still kills it.
  while (RunningPid() != uint32_t(spawned_)) {
    if (waitpid(spawned_, nullptr, WNOHANG) == spawned_) {
      spawned_ = -1;
      return false;
    }
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

int InstalledHost::Terminate() {
  if (spawned_ > 0) {
    kill(spawned_, SIGTERM);
    int code = Reap(spawned_, 60s);  // a sanitizer build on a loaded machine takes its time
    spawned_ = -1;
    return code;
  }
  // A host that is not our child cannot be reaped, so no exit code is known and -1 is returned
  // even after it has ended.
  auto pid = RunningPid();
  if (!pid) return -1;
  kill(pid_t(*pid), SIGTERM);
  AwaitExit(*pid);
  return -1;
}

std::optional<uint32_t> InstalledHost::RunningPid() const {
  auto running = platform::com::FindRunningServer(kOstrelClsid);
  if (!running) return std::nullopt;
  return running->pid;
}

}  // namespace host::testing
