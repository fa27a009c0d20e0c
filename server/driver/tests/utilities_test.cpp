/*
 * Tests the driver helpers: the CRC-16, the word and BCD conversions, the debug-flag tests, the
 * server folder read from the registered LocalServer32 command line, and the way
 * TDriverContext::WriteDebugLog treats QAR_LOG.TXT. The trace tests start and stop the error log
 * around their writes. Whether a DEBUG marker exists at StartErrorLog decides if the trace file
 * may be created at all.
 */
#include "server/driver/utilities.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <thread>

#include "platform/registry.h"
#include "platform/testing/temp_dir.h"
#include "server/driver/driver_context.h"
#include "support/error_log.h"

namespace driver {
namespace {

using platform::testing::TempDir;

TEST(Utilities, CalcCRC16CheckValues) {
  struct Row {
    std::string bytes;
    uint16_t crc;
  } rows[] = {{"", 0xFFFF}, {"123456789", 0x4B37}, {"abc", 0x5749}, {std::string("\x01\x03\x00\x00\x00\x01", 6), 0x0A84}};
  for (const auto& r : rows) EXPECT_EQ(CalcCRC16(r.bytes), r.crc) << r.bytes;
}

TEST(Utilities, WordAndBcdConversions) {
  // The high byte comes first.
  EXPECT_EQ(WordToStr2(0x0102), std::string("\x01\x02", 2));
  EXPECT_EQ(WordToStr2(0xFF00), std::string("\xFF\x00", 2));
  struct Row {
    int32_t in, out;
  } rows[] = {{0x59, 59}, {0x159, 59}, {0x1A, 20}, {0, 0}, {0xFF, 165}};
  for (const auto& r : rows) EXPECT_EQ(BCDToInt(r.in), r.out) << r.in;
  EXPECT_EQ(Max(-1, -5), -1);
}

TEST(Utilities, IsDbgFlagNeedsEveryBit) {
  TempDir dir;
  dir.Write("DEBUG", "9");
  support::StartErrorLog(support::LogBuild::Server, dir.Path());
  struct Row {
    int32_t flag, mask;
    bool all, any;
  } rows[] = {{9, 9, true, true}, {11, 9, true, true}, {8, 9, false, true}, {2, 9, false, false}};
  for (const auto& r : rows) {
    // The flag set here replaces the one read from the DEBUG file, so each row tests only its own
    // value.
    support::SetDbgFlag(r.flag);
    EXPECT_EQ(IsDbgFlag(r.mask), r.all) << r.flag;
    EXPECT_EQ(support::TestDbgFlag(r.mask), r.any) << r.flag;
  }
  support::StopErrorLog();
}

// The driver thread asks for its trace flags while the server's units start and stop the log:
// a log freed under the reader shows under the sanitizers.
TEST(Utilities, IsDbgFlagWhileTheLogStartsAndStops) {
  TempDir dir;
  dir.Write("DEBUG", "9");
  std::atomic<bool> done{false};
  std::thread reader([&] {
    while (!done) (void)IsDbgFlag(9);
  });
  // Many start/stop pairs give the reader repeated chances to read in the window between freeing
  // and rebuilding the log.
  for (int i = 0; i < 500; ++i) {
    support::StartErrorLog(support::LogBuild::Server, dir.Path());
    support::StopErrorLog();
  }
  done = true;
  reader.join();
}

class ServerPathTest : public ::testing::Test {
 protected:
  const std::string key = std::string(platform::kClassesRoot) + "\\CLSID\\" + kServerClsid + "\\LocalServer32";
  TempDir dir;
  // The previous QAR_REGISTRY value is saved for TearDown, and a missing one is saved as empty.
  std::string saved = getenv("QAR_REGISTRY") ? getenv("QAR_REGISTRY") : "";
  // This points the registry at a file in the temp folder, so GetServerPath reads only this test's
  // keys.
  void SetUp() override { setenv("QAR_REGISTRY", (dir / "registry").c_str(), 1); }
  void TearDown() override { setenv("QAR_REGISTRY", saved.c_str(), 1); }
};

TEST_F(ServerPathTest, FolderOfTheRegisteredHost) {
  platform::Registry reg(dir / "registry");
  struct Row {
    const char* value;
    const char* folder;
  } rows[] = {{"/opt/prog/host", "/opt/prog/"}, {"host", ""}, {"/host", "/"}, {"/opt/prog/", "/opt/prog/"},
              {"\"/opt/my prog/host\"", "/opt/my prog/"}, {"\"/opt/my prog/host", "/opt/my prog/"}};
  for (const auto& r : rows) {
    ASSERT_TRUE(reg.SetValue(key, "", std::string(r.value)));
    // The folder runs up to and including the last '/', and is empty when there is none. A leading
    // quote is dropped whether or not it is closed.
    EXPECT_EQ(GetServerPath(), r.folder) << r.value;
  }
}

TEST_F(ServerPathTest, MissingKeyGivesEmptyFolder) { EXPECT_EQ(GetServerPath(), ""); }

TEST(Utilities, TraceFileOnlyCreatedWhileDebugging) {
  TempDir dir;
  TDriverContext ctx(dir.Path());
  support::StartErrorLog(support::LogBuild::Server, dir.Path());  // no DEBUG marker
  // Without the DEBUG marker at log start, nothing is written and no file is made.
  ctx.WriteDebugLog(false, "not created");
  EXPECT_FALSE(dir.Exists("QAR_LOG.TXT"));
  support::StopErrorLog();

  dir.Write("DEBUG", "1");
  support::StartErrorLog(support::LogBuild::Server, dir.Path());
  ctx.WriteDebugLog(true, "AB\r");  // a hex request creating the file is written plain
  ctx.WriteDebugLog(true, "AB\r");
  ctx.WriteDebugLog(false, "plain");
  support::StopErrorLog();

  std::string trace = dir.Read("QAR_LOG.TXT");
  std::vector<std::string> tails;
  // Each line ends in CR LF and has a 19-character prefix followed by ": " before its text.
  for (size_t p = 0, e; (e = trace.find("\r\n", p)) != std::string::npos; p = e + 2) {
    std::string line = trace.substr(p, e - p);
    ASSERT_EQ(line.size() > 21 && line.substr(19, 2) == ": ", true) << line;
    tails.push_back(line.substr(21));
  }
  // Only the hex write that creates the file is stored plain. Once the file exists, the same bytes
  // appear as spaced hex with a trailing space.
  EXPECT_EQ(tails, (std::vector<std::string>{"AB\r", "41 42 0D ", "plain"}));
}

// The trace file is written only where it is a regular file of the folder's own: a FIFO (here
// with a reader, which would take every line), a folder, a link to a file elsewhere or to none
// is left alone, and the error log says so once.
TEST(Utilities, TraceFileIsOnlyARegularFileOfItsOwn) {
  struct Row {
    const char* name;
    std::function<void(const std::string& trace, const std::string& elsewhere)> make;
    const char* kind;
    bool target;  // the link's target exists
  } rows[] = {
      {"a FIFO", [](const auto& trace, const auto&) { ASSERT_EQ(::mkfifo(trace.c_str(), 0600), 0); }, "a FIFO",
       false},
      {"a folder", [](const auto& trace, const auto&) { std::filesystem::create_directory(trace); }, "a folder",
       false},
      {"a link to a file elsewhere",
       [](const auto& trace, const auto& elsewhere) {
         platform::testing::WriteFile(elsewhere, "theirs\n");
         std::filesystem::create_symlink(elsewhere, trace);
       },
       "a link", true},
      {"a link to no file",
       [](const auto& trace, const auto& elsewhere) { std::filesystem::create_symlink(elsewhere, trace); }, "a link",
       false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    TempDir dir, other;
    dir.Write("DEBUG", "1");
    const std::string path = dir / "QAR_LOG.TXT";
    r.make(path, other / "target.txt");
    // lstat does not follow links, so the FIFO check looks at the path itself.
    struct stat st {};
    // Opening the read end non-blocking gives the FIFO a reader without waiting for a writer.
    const int reader = ::lstat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)
                           ? ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)
                           : -1;
    TDriverContext ctx(dir.Path());
    support::StartErrorLog(support::LogBuild::Server, dir.Path());
    ctx.WriteDebugLog(false, "one");
    ctx.WriteDebugLog(true, "two");
    support::StopErrorLog();
    if (reader >= 0) {
      char got[64];
      // Both 0 and -1 mean no line reached the FIFO.
      EXPECT_LE(::read(reader, got, sizeof got), 0) << "the FIFO was written";
      ::close(reader);
    }
    // A dangling link must stay dangling, and an existing target must keep its content.
    EXPECT_EQ(other.Exists("target.txt"), r.target);
    if (r.target) {
      EXPECT_EQ(other.Read("target.txt"), "theirs\n");
    }
    const std::string log = dir.Read("Problem2.TXT");
    const std::string line = ">WriteDebugLog: " + path + " is " + r.kind + ", not written<";
    ASSERT_NE(log.find(line), std::string::npos) << log;
    // Two writes must give one report, so a second search after the first hit must fail.
    EXPECT_EQ(log.find(line, log.find(line) + 1), std::string::npos) << "logged once: " << log;
  }
}

}  // namespace
}  // namespace driver
