// The program Brindel itself, started as a user starts it: in a folder that holds the marker
// file SAVE_ERR it writes its error log there, and a device-type file it cannot take whole
// does not end it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/testing/temp_dir.h"

namespace {

struct ProgramRun {
  std::string log;    // Problem2.TXT as it was when the wait ended
  bool logged = false;  // the log came to hold what was waited for
  bool ended = false;   // the program ended by itself
  int status = 0;
};

// Starts program offscreen in folder (its current folder, its runtime folder too, so that no
// other copy holds its single-instance guard) and waits until its error log holds text or it
// ends; a program still running is then killed.
ProgramRun RunUntilLogged(const std::string& program, const platform::testing::TempDir& folder, const std::string& text) {
  ProgramRun run;
  const pid_t pid = fork();
  if (pid < 0) {
    ADD_FAILURE() << "fork";
    return run;
  }
  if (pid == 0) {
    if (chdir(folder.Path().c_str()) != 0) _exit(126);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("XDG_RUNTIME_DIR", folder.Path().c_str(), 1);
    execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    run.log = folder.Read("Problem2.TXT");
    if (run.log.find(text) != std::string::npos) {
      run.logged = true;
      break;
    }
    if (waitpid(pid, &run.status, WNOHANG) == pid) {
      run.ended = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (!run.ended) {
    kill(pid, SIGKILL);
    waitpid(pid, &run.status, 0);
  }
  return run;
}

TEST(BrindelProgram, WritesItsErrorLogIntoTheCurrentFolderWhenSaveErrIsThere) {
  platform::testing::TempDir dir;
  dir.Write("SAVE_ERR", "");
  // The restart line comes at the start; the program then waits for its user.
  const ProgramRun run = RunUntilLogged(BRINDEL_PROGRAM, dir, "[Neustart Tarmo-32 PC-Programm");
  EXPECT_FALSE(run.ended) << "the program ended by itself, status " << run.status;
  EXPECT_NE(run.log.find(" > <\r\n"), std::string::npos) << run.log;
  EXPECT_NE(run.log.find(" >[Neustart Tarmo-32 PC-Programm , DbgFlag=$00]<\r\n"), std::string::npos) << run.log;
}

// A hex field of 2^31 or more in Brindel.FML is a malformed number like any other: the program
// reads on to the next section and stays up.
TEST(BrindelProgram, AHexFieldTooLargeInTheDeviceTypesDoesNotEndIt) {
  platform::testing::TempDir dir;
  platform::testing::PlaceFile(BRINDEL_PROGRAM, dir / "Brindel");
  for (const char* f : {"Brindel.TXT", "D.spr"}) platform::testing::PlaceFile(std::string(QAR_CONFIGURATOR_FILES) + f, dir / f);
  dir.Write("Brindel.FML",
            "[ZENTRALFUNKMODEM]\r\nTYP=MoP-Modem,0,0,0,0,0,0,1,0,2\r\n"
            "[UNTERSTATIONEN]\r\nTYP=RM-Kompakt,4,2,2,1,0,$80000000,9,2,11\r\n"
            "[ERWEITERUNGSMODULE]\r\nTYP=kein Modul,0,0,0,0,0,0,0,0,0\r\nTYP=DI-8,8,0,0,0,0,0,1,0,21\r\n");
  dir.Write("SAVE_ERR", "");
  dir.Write("DEBUG", "256");  // the reader's trace shows how far it came
  const ProgramRun run = RunUntilLogged(dir / "Brindel", dir, "INI_ZEILE: TYP=DI-8,");
  EXPECT_TRUE(run.logged) << run.log;
  EXPECT_FALSE(run.ended) << "the program ended by itself, status " << run.status << "\n" << run.log;
}

}  // namespace
