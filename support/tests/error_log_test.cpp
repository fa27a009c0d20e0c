/*
 * Tests the error log through its public calls. Each test writes marker files into a temporary
 * folder, starts a log there with a manual clock, and reads Problem2.TXT back line by line. The
 * tests cover which markers switch the file, the debugger output, the flag word and the size
 * limit. They also cover line layout, repeat counting, failing disks and folders, refusing
 * anything but a regular file, cutting huge entries, rotation, start and end lines, client builds,
 * threads, and nesting of the program's own log.
 */
#include "support/error_log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/debug_output.h"
#include "platform/testing/temp_dir.h"

namespace support {
namespace {

using namespace std::chrono_literals;
using platform::testing::TempDir;

// 10.12.2026 10:25:00.000 UTC (the tests run with TZ=UTC).
const platform::Clock::TimePoint kStart{std::chrono::seconds{1796898300}};

class ErrorLogTest : public ::testing::Test {
 protected:
  // The clock is set before Startup so that the start-up lines already carry manual-clock stamps.
  void Start(ErrorLog& log) {
    log.SetClock(&clock);
    log.Startup(dir.Path());
  }
  // Splits on CR LF; any text after the last CR LF is dropped, so a partly written line never
  // appears.
  std::vector<std::string> Lines(const std::string& file = "Problem2.TXT") const {
    std::vector<std::string> lines;
    std::string all = dir.Read(file);
    for (size_t p = 0, e; (e = all.find("\r\n", p)) != std::string::npos; p = e + 2)
      lines.push_back(all.substr(p, e - p));
    return lines;
  }
  // The logged texts, without stamp and separators.
  std::vector<std::string> Texts(const std::string& file = "Problem2.TXT") const {
    std::vector<std::string> texts;
    for (const auto& line : Lines(file)) {
      // The text starts after the first '>', so the stamp and marker before it are dropped; the
      // last character must be the closing '<'.
      auto open = line.find('>');
      EXPECT_NE(open, std::string::npos) << line;
      EXPECT_EQ(line.back(), '<') << line;
      texts.push_back(line.substr(open + 1, line.size() - open - 2));
    }
    return texts;
  }
  // Drops the blank line and the restart line that Startup writes, so tests compare only their own
  // entries.
  std::vector<std::string> TextsAfterRestart() const {
    auto t = Texts();
    return t.size() >= 2 ? std::vector<std::string>(t.begin() + 2, t.end()) : t;
  }

  TempDir dir;
  platform::ManualClock clock{kStart};
};

// One case: the marker files to create (name to content) and the switches, flag word and size
// limit they must give.
struct MarkerRow {
  const char* name;
  std::map<std::string, std::string> files;
  bool demo, debug, log_on, dbg_output;
  int32_t dbg_flag, max_size;
};

class MarkerMatrix : public ErrorLogTest, public ::testing::WithParamInterface<MarkerRow> {};

// Only an expected log_on creates the file, holding the blank line, the restart line and then the
// probe. The debugger sink receives something exactly when dbg_output is expected, and its last
// text is the probe.
TEST_P(MarkerMatrix, Switches) {
  const auto& row = GetParam();
  for (const auto& [name, content] : row.files) dir.Write(name, content);
  std::vector<std::string> debugger;
  platform::SetDebugOutputSink([&](std::string_view t) { debugger.emplace_back(t); });
  ErrorLog log;
  Start(log);
  log.Message("probe");
  platform::SetDebugOutputSink(nullptr);

  EXPECT_EQ(log.Demo(), row.demo);
  EXPECT_EQ(log.Debug(), row.debug);
  EXPECT_EQ(log.LogOn(), row.log_on);
  EXPECT_EQ(log.DbgOutput(), row.dbg_output);
  EXPECT_EQ(log.DbgFlag(), row.dbg_flag);
  EXPECT_EQ(log.MaxProblemSize(), row.max_size);
  if (row.log_on) {
    char flag[8];
    // The restart line shows the flag word's low byte as two hex digits: 1024 shows 00 and 5 shows
    // 05.
    std::snprintf(flag, sizeof flag, "%02X", unsigned(row.dbg_flag & 0xFF));
    EXPECT_EQ(Texts(), (std::vector<std::string>{" ", "[Neustart Tarmo-32 PC-Programm , DbgFlag=$" +
                                                           std::string(flag) + "]",
                                                  "probe"}));
  } else {
    EXPECT_FALSE(dir.Exists("Problem2.TXT"));
  }
  EXPECT_EQ(!debugger.empty(), row.dbg_output);
  if (row.dbg_output) {
    EXPECT_EQ(debugger.back(), "probe");
  }
}

// DEMO alone logs nothing, and DEBUG holding 0 switches nothing unless SAVE_ERR exists. A nonzero
// or unreadable DEBUG raises the limit to 200000 and sets the flag word: "x" reads as 1, " 5 7" as
// 5 and -3 as 3. With 1024, entries go to the debugger instead of the file. DEBUG1 or DebugSPS
// alone switch the file on, and marker names match regardless of case.
INSTANTIATE_TEST_SUITE_P(
    ErrorLog, MarkerMatrix,
    ::testing::Values(
        MarkerRow{"NoMarker", {}, false, false, false, false, 0, 100000},
        MarkerRow{"DemoOnly", {{"DEMO", ""}}, true, false, false, false, 0, 100000},
        MarkerRow{"DebugZero", {{"DEBUG", "0"}}, false, false, false, false, 0, 100000},
        MarkerRow{"DebugZeroSaveErr", {{"DEBUG", "0"}, {"SAVE_ERR", ""}}, false, false, true, false, 0, 100000},
        MarkerRow{"DebugOne", {{"DEBUG", "1\r\n"}}, false, true, true, false, 1, 200000},
        MarkerRow{"Debug1024", {{"DEBUG", "1024"}}, false, true, false, true, 1024, 200000},
        MarkerRow{"DebugNotANumber", {{"DEBUG", "x"}}, false, true, true, false, 1, 200000},
        MarkerRow{"DebugLowerCaseName", {{"debug", " 5 7"}}, false, true, true, false, 5, 200000},
        MarkerRow{"DebugNegative", {{"DEBUG", "-3"}}, false, true, true, false, 3, 200000},
        MarkerRow{"Debug1Only", {{"DEBUG1", ""}}, false, false, true, false, 0, 200000},
        MarkerRow{"DebugSpsOnly", {{"DebugSPS", ""}}, false, false, true, false, 0, 200000},
        MarkerRow{"SaveErrOnly", {{"save_err", ""}}, false, false, true, false, 0, 100000}),
    [](const auto& info) { return std::string(info.param.name); });

// DEBUG1 keeps the flag word at the DEBUG file's 3 after start-up, so SetDbgFlag(0) changes
// nothing.
TEST_F(ErrorLogTest, Debug1LocksTheFlagWordAfterStartUp) {
  dir.Write("DEBUG", "3");
  dir.Write("DEBUG1", "");
  ErrorLog log;
  Start(log);
  log.SetDbgFlag(0);
  EXPECT_EQ(log.DbgFlag(), 3);
  EXPECT_TRUE(log.TestDbgFlag(2));
}

// Without DEBUG1 every SetDbgFlag recomputes the switches: 0 turns the file off, 2048 turns on
// debugger output but not the file, and 8 turns the file on. TestDbgFlag(9) shares bit 8 with the
// word, while 7 shares no bit.
TEST_F(ErrorLogTest, SetDbgFlagRecomputesSwitchesWithoutDebug1) {
  dir.Write("DEBUG", "3");
  ErrorLog log;
  Start(log);
  log.SetDbgFlag(0);
  EXPECT_FALSE(log.LogOn());
  log.SetDbgFlag(2048);
  EXPECT_TRUE(log.DbgOutput());
  EXPECT_FALSE(log.LogOn());
  log.SetDbgFlag(8);
  EXPECT_TRUE(log.LogOn());
  EXPECT_TRUE(log.TestDbgFlag(9));
  EXPECT_FALSE(log.TestDbgFlag(7));
}

// Each line has the date and time, a dash, the hundredths rounded from milliseconds, a blank, the
// marker, and the text between '>' and '<'. 374 ms gives 37; 1995 ms gives hundredths 100 without
// carrying into the next second. Control characters become {code}, except CR, which becomes '|'.
TEST_F(ErrorLogTest, LineLayout) {
  dir.Write("SAVE_ERR", "");
  ErrorLog log;
  Start(log);
  struct Row {
    std::chrono::milliseconds at;
    const char* text;
    const char* line;
  } rows[] = {
      {374ms, "FML: CreateFML START", "10.12.2026 10:25:00-37  >FML: CreateFML START<"},
      {1995ms, "b", "10.12.2026 10:25:01-100  >b<"},  // rounded to the nearest hundredth
      {2004ms, "a\nb\tc\rd\x01", "10.12.2026 10:25:02-00  >a{10}b{9}c|d{1}<"},
      {3000ms, "Gr\xFC\xDF" "e", "10.12.2026 10:25:03-00  >Gr\xFC\xDF" "e<"},  // bytes pass unchanged
  };
  for (const auto& r : rows) {
    clock.Set(kStart + r.at);
    log.Message(r.text);
    EXPECT_EQ(Lines().back(), r.line);
  }
  // The marker takes the place of the second blank before '>'.
  log.SetLineMarker('*');
  log.Message("marked");
  EXPECT_NE(Lines().back().find(" *>marked<"), std::string::npos);
}

// Repeats of the last text are counted, and the count is written as its own line once a different
// text arrives: three A's then B give A, a count of 2, then B.
TEST_F(ErrorLogTest, RepeatsWithinTheWindowAreCounted) {
  dir.Write("SAVE_ERR", "");
  ErrorLog log;
  Start(log);
  for (int i = 0; i < 3; ++i) {
    log.Message("A");
    clock.Advance(10s);
  }
  log.Message("B");
  EXPECT_EQ(TextsAfterRestart(), (std::vector<std::string>{"A", "[2* Wiederholung]", "B"}));
}

// A repeat 240 s after the first is still counted; one 300 s after the first ends the count and is
// written again.
TEST_F(ErrorLogTest, RepeatAfterTheWindowIsWrittenAgain) {
  dir.Write("SAVE_ERR", "");
  ErrorLog log;
  Start(log);
  log.Message("A");
  clock.Advance(240s);
  log.Message("A");  // still inside: 240 s count
  clock.Advance(60s);
  log.Message("A");  // 300 s after the first
  EXPECT_EQ(TextsAfterRestart(), (std::vector<std::string>{"A", "[1* Wiederholung]", "A"}));
}

TEST_F(ErrorLogTest, RepeatCountingOffWritesEveryLine) {
  dir.Write("SAVE_ERR", "");
  ErrorLog log;
  Start(log);
  log.SetRepeatCounting(false);
  log.Message("A");
  log.Message("A");
  EXPECT_EQ(TextsAfterRestart(), (std::vector<std::string>{"A", "A"}));
}

// The counter is 16 bits wide: at 65535 the count line is written and counting starts over, so
// 65537 repeats give 65535 and then 2.
TEST_F(ErrorLogTest, RepeatCounterSummarisesInsteadOfOverflowing) {
  dir.Write("SAVE_ERR", "");
  ErrorLog log;
  Start(log);
  log.Message("A");
  for (int i = 0; i < 65535 + 2; ++i) ASSERT_NO_THROW(log.Message("A"));
  log.Message("B");
  EXPECT_EQ(TextsAfterRestart(),
            (std::vector<std::string>{"A", "[65535* Wiederholung]", "[2* Wiederholung]", "B"}));
}

// With 8192 or 200000 bytes free nothing is written; 200001 bytes free is written, and so is the
// negative answer -1.
TEST_F(ErrorLogTest, FullDiskStopsLogging) {
  dir.Write("SAVE_ERR", "");
  ErrorLog log;
  int64_t free = 8192;
  log.SetFreeSpace([&](const std::string&) { return free; });
  Start(log);
  struct Row {
    int64_t free;
    bool written;
  } rows[] = {{8192, false}, {200000, false}, {200001, true}, {-1, true}};
  int n = 0;
  for (const auto& r : rows) {
    free = r.free;
    std::string text = "line " + std::to_string(n++);
    log.Message(text);
    auto texts = Texts();
    EXPECT_EQ(!texts.empty() && texts.back() == text, r.written) << r.free;
  }
}

// With the folder removed after start-up each write fails; the entry is lost without an exception
// and no file appears again.
TEST_F(ErrorLogTest, UnwritableFolderLosesEntriesQuietly) {
  ErrorLog log;
  log.SetClock(&clock);
  dir.Write("SAVE_ERR", "");
  log.Startup(dir.Path());
  std::filesystem::remove_all(dir.Path());
  EXPECT_NO_THROW(log.Message("lost"));
  EXPECT_FALSE(dir.Exists("Problem2.TXT"));
}

// Whatever stands in place of Problem2.TXT that is no regular file of the folder's own is not
// written, nor waited for: a FIFO (here with a reader, which would take every line), a folder,
// a link to a file elsewhere or to none. The debugger output says so once.
TEST_F(ErrorLogTest, OnlyARegularFileOfItsOwnIsWritten) {
  struct Row {
    const char* name;
    // make builds the object at Problem2.TXT's path, and kind is the word the single debugger line
    // must use.
    std::function<void(const std::string& log, const std::string& elsewhere)> make;
    const char* kind;
    bool target;  // the link's target exists
  } rows[] = {
      {"a FIFO", [](const auto& log, const auto&) { ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0); }, "a FIFO", false},
      {"a folder", [](const auto& log, const auto&) { std::filesystem::create_directory(log); }, "a folder", false},
      {"a link to a file elsewhere",
       [](const auto& log, const auto& elsewhere) {
         platform::testing::WriteFile(elsewhere, "theirs\n");
         std::filesystem::create_symlink(elsewhere, log);
       },
       "a link", true},
      {"a link to no file", [](const auto& log, const auto& elsewhere) { std::filesystem::create_symlink(elsewhere, log); },
       "a link", false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    TempDir folder, other;
    folder.Write("SAVE_ERR", "");
    const std::string path = folder / "Problem2.TXT";
    r.make(path, other / "target.txt");
    struct stat st {};
    // For a FIFO the read end is opened without blocking, so the read below can show whether any
    // byte reached it.
    const int reader = ::lstat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)
                           ? ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)
                           : -1;
    std::vector<std::string> debugger;
    platform::SetDebugOutputSink([&](std::string_view t) { debugger.emplace_back(t); });
    ErrorLog log;
    log.SetClock(&clock);
    log.Startup(folder.Path());
    log.Message("one");
    log.Message("two");
    platform::SetDebugOutputSink(nullptr);
    // Two entries give only one debugger line, so the refusal is reported once per log.
    EXPECT_EQ(debugger, std::vector<std::string>{path + " is " + r.kind + ", not written\n"});
    if (reader >= 0) {
      char got[64];
      EXPECT_LE(::read(reader, got, sizeof got), 0) << "the FIFO was written";
      ::close(reader);
    }
    // An existing target keeps its content, and a missing one is not created.
    EXPECT_EQ(other.Exists("target.txt"), r.target);
    if (r.target) {
      EXPECT_EQ(other.Read("target.txt"), "theirs\n");
    }
    // A refused file never rotates either.
    EXPECT_FALSE(folder.Exists("Problem1.TXT"));
  }
}

// An entry is bounded, so that one huge text cannot rotate the log at once and push its
// history out.
TEST_F(ErrorLogTest, AHugeEntryIsCutAndKeepsTheHistory) {
  dir.Write("SAVE_ERR", "");
  dir.Write("Problem1.TXT", "history");
  ErrorLog log;
  Start(log);
  // Each NUL is escaped as the three characters {0}, so this text grows well beyond the bound
  // before it is cut.
  log.Message("INI: line 4 holds a NUL: " + std::string(1 << 20, '\0'));
  log.Message(std::string(1 << 20, 'x'));
  // Problem1.TXT keeps its text, so neither huge entry caused a rotation.
  EXPECT_EQ(dir.Read("Problem1.TXT"), "history");
  const auto texts = TextsAfterRestart();
  ASSERT_EQ(texts.size(), 2u);
  for (const std::string& text : texts) {
    EXPECT_LE(text.size(), 4096u);
    EXPECT_EQ(text.substr(text.size() - 3), "...");
  }
  EXPECT_EQ(texts[0].rfind("INI: line 4 holds a NUL: {0}{0}", 0), 0u);
  // The cut falls before a whole escape, so the text ends with {0} followed by the dots.
  EXPECT_EQ(texts[0].find("{0}..."), texts[0].size() - 6) << "no escape is cut in two";
}

struct RotationRow {
  const char* name;
  bool p1, p0;
  const char* want_p0;  // content of Problem0.TXT afterwards ("" = absent)
};

class Rotation : public ErrorLogTest, public ::testing::WithParamInterface<RotationRow> {};

TEST_P(Rotation, MovesByName) {
  const auto& row = GetParam();
  dir.Write("SAVE_ERR", "");
  if (row.p1) dir.Write("Problem1.TXT", "one");
  if (row.p0) dir.Write("Problem0.TXT", "zero");
  ErrorLog log;
  Start(log);
  log.SetMaxProblemSize(150);
  log.Message(std::string(200, 'x'));
  EXPECT_FALSE(dir.Exists("Problem2.TXT"));
  EXPECT_NE(dir.Read("Problem1.TXT").find(std::string(200, 'x')), std::string::npos);
  EXPECT_EQ(dir.Exists("Problem0.TXT"), *row.want_p0 != 0);
  if (*row.want_p0) {
    EXPECT_EQ(dir.Read("Problem0.TXT"), row.want_p0);
  }
  log.Message("next");
  EXPECT_EQ(Texts(), std::vector<std::string>{"next"});
}

INSTANTIATE_TEST_SUITE_P(ErrorLog, Rotation,
                         ::testing::Values(RotationRow{"BothPresent", true, true, "zero"},
                                           RotationRow{"OnlyProblem1", true, false, "one"},
                                           RotationRow{"NonePresent", false, false, ""}),
                         [](const auto& info) { return std::string(info.param.name); });

// A Problem2.TXT already over the 200000 limit is not rotated by start-up's own lines, only by the
// first entry after them.
TEST_F(ErrorLogTest, NoRotationDuringStartUp) {
  dir.Write("DEBUG", "1");
  dir.Write("Problem2.TXT", std::string(300000, 'x') + "\r\n");
  ErrorLog log;
  Start(log);
  EXPECT_FALSE(dir.Exists("Problem1.TXT"));
  log.Message("now");
  EXPECT_TRUE(dir.Exists("Problem1.TXT"));
}

TEST_F(ErrorLogTest, EndLineOnShutdown) {
  ErrorLog log;
  log.SetProgramName("Prog");
  Start(log);
  log.Shutdown();
  EXPECT_FALSE(dir.Exists("Problem2.TXT"));  // logging off: nothing
  // The address appears as six hex digits, so 0x1234567 shows as 234567.
  log.Shutdown(217, 0x1234567, true);        // a run-time error forces the end line out
  EXPECT_EQ(Texts(), std::vector<std::string>{"[Ende PC-Programm Prog, RT 217 at 234567]"});
}

TEST_F(ErrorLogTest, ForcedEntryIsWrittenWhileLoggingIsOff) {
  ErrorLog log;
  Start(log);
  ASSERT_FALSE(log.LogOn());
  log.Message("quiet");
  log.Message("failure", true);
  log.Message("quiet again");
  EXPECT_EQ(Texts(), std::vector<std::string>{"failure"});
  EXPECT_FALSE(log.LogOn());  // forcing one entry switches nothing on
}

// In both client builds any marker switches the file on and the limit is 40000. Flag 1024 gives no
// debugger output, and the line marker and repeat switch are ignored. Texts are cut to 255
// characters before they are compared, so two 300-character texts count as one repeat.
TEST_F(ErrorLogTest, ClientBuildsDiffer) {
  for (LogBuild build : {LogBuild::Configurator, LogBuild::Visualisation}) {
    TempDir folder;
    folder.Write("DEBUG", "0");  // any marker switches the clients' log on
    ErrorLog log(build);
    log.SetClock(&clock);
    log.Startup(folder.Path());
    EXPECT_TRUE(log.LogOn());
    EXPECT_EQ(log.MaxProblemSize(), 40000);
    log.SetDbgFlag(1024);
    EXPECT_FALSE(log.DbgOutput());
    log.SetLineMarker('*');
    log.SetRepeatCounting(false);
    log.Message(std::string(300, 'y'));
    log.Message(std::string(300, 'y'));  // the same 255 characters: counted
    log.Message("z");
    std::string all = folder.Read("Problem2.TXT");
    EXPECT_NE(all.find(" >" + std::string(255, 'y') + "<\r\n"), std::string::npos);
    EXPECT_EQ(all.find(std::string(256, 'y')), std::string::npos);
    EXPECT_NE(all.find(" >[1* Wiederholung]<"), std::string::npos);
    // Client lines put a single blank before '>', never two.
    EXPECT_EQ(all.find("  >"), std::string::npos);
  }
}

// The flag word is the magnitude of the DEBUG file's number; the most negative one has none
// in 32 bits and gives the largest.
TEST_F(ErrorLogTest, MostNegativeDebugWordGivesTheLargestFlagWordInEveryBuild) {
  for (LogBuild build : {LogBuild::Server, LogBuild::Configurator, LogBuild::Visualisation}) {
    SCOPED_TRACE(int(build));
    TempDir folder;
    folder.Write("DEBUG", "-2147483648");
    ErrorLog log(build);
    log.SetClock(&clock);
    log.Startup(folder.Path());
    EXPECT_EQ(log.DbgFlag(), INT32_MAX);
  }
}

// Eight threads write 400 entries each. Adding up the written lines and the numbers in the count
// lines must give 3200, so no entry is lost or counted twice.
TEST_F(ErrorLogTest, ThreadsNeverInterleaveAndCountConsistently) {
  dir.Write("SAVE_ERR", "");
  ErrorLog log;
  Start(log);
  constexpr int kThreads = 8, kEach = 400;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&log, t] {
      for (int i = 0; i < kEach; ++i) log.Message(i % 4 == 0 ? "shared" : "thread " + std::to_string(t));
    });
  for (auto& th : threads) th.join();
  log.Message("end");

  int total = 0;
  for (const auto& text : TextsAfterRestart()) {
    int count = 0;
    if (std::sscanf(text.c_str(), "[%d* Wiederholung]", &count) == 1)
      total += count;
    else if (text != "end")
      ++total;
  }
  EXPECT_EQ(total, kThreads * kEach);
}

TEST_F(ErrorLogTest, ProgramLogStartsOnceForNestedStartUps) {
  dir.Write("SAVE_ERR", "");
  StartErrorLog(LogBuild::Server, dir.Path());
  StartErrorLog(LogBuild::Server, dir.Path());
  StopErrorLog();
  StopErrorLog();
  // The first text is the blank line start-up writes; two nested starts and stops give one restart
  // line and one end line.
  auto texts = Texts();
  ASSERT_EQ(texts.size(), 3u);
  EXPECT_EQ(texts[1], "[Neustart Tarmo-32 PC-Programm , DbgFlag=$00]");
  EXPECT_EQ(texts[2], "[Ende PC-Programm , RT 0 at 000000]");
}

// A thread that sets the flag word while the program's log starts sees it started, with its
// folder: its marker files are those of the folder, never of the current directory.
TEST_F(ErrorLogTest, FlagWordSetWhileTheProgramLogStarts) {
  dir.Write("SAVE_ERR", "");
  TempDir cwd;
  const std::filesystem::path saved = std::filesystem::current_path();
  // The current folder is an empty one, so a log that read its markers from it would have the file
  // switched off.
  std::filesystem::current_path(cwd.Path());
  std::atomic<bool> done{false};
  // This thread calls SetDbgFlag throughout every start and stop, yet each round must find the
  // file switched on by the given folder's SAVE_ERR.
  std::thread setter([&] {
    while (!done) SetDbgFlag(0);
  });
  for (int i = 0; i < 200; ++i) {
    StartErrorLog(LogBuild::Server, dir.Path());
    SetDbgFlag(0);
    EXPECT_TRUE(Log()->LogOn()) << "round " << i;
    StopErrorLog();
  }
  done = true;
  setter.join();
  std::filesystem::current_path(saved);
}

// What a thread does with the program's log after its stop leaves no file behind and nothing
// for the next start: the next start counts no repeat of a line logged in between.
TEST_F(ErrorLogTest, ProgramLogUsedAfterItsStopKeepsNothing) {
  TempDir cwd;
  const std::filesystem::path saved = std::filesystem::current_path();
  std::filesystem::current_path(cwd.Path());
  StartErrorLog(LogBuild::Server, dir.Path());
  StopErrorLog();
  // After the stop these calls reach a silent log of their own, so neither the entry nor flag 5
  // survives.
  LogMessageForced("late");
  SetDbgFlag(5);
  EXPECT_FALSE(TestDbgFlag(5));
  StartErrorLog(LogBuild::Server, dir.Path());
  EXPECT_FALSE(TestDbgFlag(5));
  // The next start writes nothing of its own because no marker exists. This forced entry is not
  // counted as a repeat and becomes the file's only text.
  LogMessageForced("late");
  StopErrorLog();
  std::filesystem::current_path(saved);
  EXPECT_EQ(Texts(), std::vector<std::string>{"late"});
  // Nothing was written to the current folder either.
  EXPECT_FALSE(cwd.Exists("Problem2.TXT"));
}

}  // namespace
}  // namespace support
