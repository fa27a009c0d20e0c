/*
 * Finds a running server for a class or starts its LocalServer32 program, and hands each candidate
 * to the caller's attempt callback, which connects and reports an HRESULT. A recorded server is
 * tried first; RPC_E_DISCONNECTED from it means the record is stale, and then the program is
 * spawned with "-Embedding" in a session of its own. A detached reaper thread waits for that child
 * and publishes its exit through atomics in a shared StartedProgram. Meanwhile the caller's thread
 * polls the registry every 20 ms for a new record, until an attempt succeeds, fails otherwise, the
 * program ends or the timeout passes.
 */
#include "platform/com/rpc/local_activation.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

// Passed to posix_spawn so that the server program inherits this process's environment.
extern char** environ;

namespace platform::com::rpc {

namespace {

// The server program, started detached in its own session; a reaper thread collects its exit.
struct StartedProgram {
  // The reaper stores status before setting exited, so a reader that sees exited true also reads
  // the final status.
  std::atomic<bool> exited{false};
  std::atomic<int> status{0};
};

HRESULT StartProgram(const std::string& command, std::shared_ptr<StartedProgram>* started, std::string* error) {
  std::vector<std::string> args = SplitCommandLine(command);
  if (args.empty()) {
    *error = "the server's LocalServer32 command is empty";
    return CO_E_APPNOTFOUND;
  }
  args.push_back("-Embedding");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  pid_t pid = 0;
  // posix_spawn does not search PATH, so the command's first word must be a path; it returns the
  // error number itself, hence strerror(rc) below.
  int rc = posix_spawn(&pid, argv[0], nullptr, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    *error = "cannot start the server program " + args[0] + ": " + std::strerror(rc);
    return CO_E_APPNOTFOUND;
  }
  auto program = std::make_shared<StartedProgram>();
  // The thread holds its own reference, so StartedProgram outlives this call however long the
  // server runs, and waitpid keeps the child from staying a zombie.
  std::thread([program, pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    program->status = status;
    program->exited = true;
  }).detach();
  *started = program;
  return S_OK;
}

// For example a program that calls exit(3) gives "ended with exit code 3".
std::string ExitText(int status) {
  if (WIFEXITED(status)) return "ended with exit code " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "was ended by signal " + std::to_string(WTERMSIG(status));
  return "ended";
}

}  // namespace

HRESULT FindOrStartServer(const CLSID& clsid, const platform::Registry& reg, platform::Clock& clock,
                          uint32_t timeout_ms, const TryServer& attempt, std::string* error) {
  const std::string clsid_text = GuidToString(clsid);
  std::string why;
  std::optional<RunningServer> running = FindRunningServer(clsid, reg);
  if (running) {
    HRESULT hr = attempt(*running, &why);
    if (SUCCEEDED(hr)) return hr;
    // Only RPC_E_DISCONNECTED marks the record as stale; any other failure, such as an access
    // error, is final and is returned with the attempt's text.
    if (hr != RPC_E_DISCONNECTED) {
      *error = why;
      return hr;
    }
  }

  std::optional<std::string> command = LocalServerCommand(clsid, reg);
  if (!command) {
    // A record existed but nothing can be started, so the report is an unanswering server rather
    // than an unregistered class.
    if (running) {
      *error = "server " + clsid_text + " does not answer: " + why;
      return RPC_E_DISCONNECTED;
    }
    *error = "class " + clsid_text + " is not registered (no LocalServer32 in " + reg.File() + ")";
    return REGDB_E_CLASSNOTREG;
  }
  std::shared_ptr<StartedProgram> program;
  if (HRESULT hr = StartProgram(*command, &program, error); FAILED(hr)) return hr;

  const uint32_t start = clock.TickMs();
  // Records still carrying the stale server's pid are skipped until the new program writes its
  // own; 0 means that no record was found before.
  const uint32_t stale_pid = running ? running->pid : 0;
  for (;;) {
    std::optional<RunningServer> now = FindRunningServer(clsid, reg);
    if (now && now->pid != stale_pid) {
      HRESULT hr = attempt(*now, &why);
      if (SUCCEEDED(hr)) return hr;
      if (hr != RPC_E_DISCONNECTED) {
        *error = why;
        return hr;
      }
    }
    if (program->exited) {
      *error = "server program for " + clsid_text + " (" + *command + ") " + ExitText(program->status) +
               " before it served";
      // It may have ended because the recorded server serves its folder and was only slow to
      // answer the first time: that one is tried again now, not waited for.
      std::optional<RunningServer> recorded = FindRunningServer(clsid, reg);
      if (!recorded) return CO_E_SERVER_EXEC_FAILURE;
      HRESULT hr = attempt(*recorded, &why);
      if (SUCCEEDED(hr)) return hr;
      if (hr != RPC_E_DISCONNECTED) {
        *error = why;
        return hr;
      }
      *error += ", and the server recorded as running (process " + std::to_string(recorded->pid) +
                ") does not answer: " + why;
      return CO_E_SERVER_EXEC_FAILURE;
    }
    // Unsigned subtraction holds across a tick wrap: start 4294967290 and now 10 give 16 ms.
    if (clock.TickMs() - start >= timeout_ms) {
      *error = "server program for " + clsid_text + " (" + *command + ") did not start serving within " +
               std::to_string(timeout_ms) + " ms";
      return CO_E_SERVER_EXEC_FAILURE;
    }
    // With the default 10000 ms the registry is read about 500 times, and each read may run an
    // attempt.
    clock.SleepMs(20);
  }
}

}  // namespace platform::com::rpc
