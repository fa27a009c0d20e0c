// ostrel-host in a server folder whose files are not what they should be, or that it may not
// write at all: logs that are a FIFO or a link, a folder on a read-only mount.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "host/tests/installed_host.h"
#include "platform/testing/temp_dir.h"
#include "tools/testing/simulator_process.h"

namespace host::testing {
namespace {

using namespace std::chrono_literals;
using radiosim::testing::SimulatorProcess;

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// A dump that shows the polled namespace, from its first item on.
bool IsDump(const std::string& out) { return out.rfind("ZFM1.RS_STATUS\t", 0) == 0; }

// A log of the server folder that is a FIFO nobody reads, or a link to a file elsewhere, is not
// written: registering and serving go on as if it were missing, and it is named once.
TEST(OstrelHostFolder, LogThatIsAFifoOrALinkIsNotWritten) {
  struct Row {
    const char* name;
    const char* marker;
    const char* marker_text;
    const char* file;
    bool fifo;  // else a link to a file elsewhere
  } rows[] = {
      {"trace file a FIFO", "DEBUG", "1", "QAR_LOG.TXT", true},
      {"trace file a link", "DEBUG", "1", "QAR_LOG.TXT", false},
      {"error log a FIFO", "SAVE_ERR", "", "Problem2.TXT", true},
      {"error log a link", "SAVE_ERR", "", "Problem2.TXT", false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    InstalledHost in;
    platform::testing::TempDir elsewhere;
    in.WriteIni();
    in.Write(r.marker, r.marker_text);
    const std::string path = in.Folder() + r.file;
    if (r.fifo) {
      ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    } else {
      elsewhere.Write("theirs.txt", "theirs\n");
      std::filesystem::create_symlink(elsewhere / "theirs.txt", path);
    }
    SimulatorProcess sim(in.Folder(), {"--radio-delay", "0"});
    ASSERT_TRUE(sim.Start()) << sim.Error();
    const Output reg = in.Run({"-REGSERVER"});
    EXPECT_EQ(reg.exit_code, 0) << reg.err;
    const Output o = in.Run({"--dump-after", "1"});
    EXPECT_EQ(o.exit_code, 0) << o.err;
    EXPECT_TRUE(IsDump(o.out)) << o.out.substr(0, 200);
    const std::string kind = r.fifo ? "a FIFO" : "a link";
    if (std::string(r.file) == "Problem2.TXT") {
      // The log cannot take its own line: the debugger output, stderr here, does.
      for (const Output* run : {&reg, &o}) EXPECT_EQ(Count(run->err, path + " is " + kind + ", not written\n"), 1u) << run->err;
    } else {
      EXPECT_TRUE(Contains(in.Read("Problem2.TXT"), ">WriteDebugLog: " + path + " is " + kind + ", not written<"))
          << in.Read("Problem2.TXT");
    }
    if (!r.fifo) {
      EXPECT_EQ(elsewhere.Read("theirs.txt"), "theirs\n");
    }
  }
}

// Name, size and modification time of every entry of a folder.
std::map<std::string, std::pair<off_t, std::chrono::nanoseconds>> Listing(const std::string& folder) {
  std::map<std::string, std::pair<off_t, std::chrono::nanoseconds>> out;
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    struct stat st {};
    if (::lstat(e.path().c_str(), &st) != 0) continue;
    out[e.path().filename()] = {st.st_size, std::chrono::seconds(st.st_mtim.tv_sec) +
                                                std::chrono::nanoseconds(st.st_mtim.tv_nsec)};
  }
  return out;
}

// A server folder on a read-only mount (a medium, a share mounted so) is served as any other:
// what the server would write there (its logs, the station states) is lost without a word, and
// still only one host serves it.
TEST(OstrelHostFolder, ReadOnlyFolderIsServedWithItsWritesLost) {
  struct Row {
    const char* name;
    bool lock_file;  // the folder holds ostrel-host.lock from an earlier run
  } rows[] = {{"with the lock file of an earlier run", true}, {"without a lock file", false}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    InstalledHost in;
    in.WriteIni();
    in.Write("SAVE_ERR", "");
    in.Write("DEBUG", "1");
    in.Write("Ostrel.PAR", "[OPTIONEN]\r\nPERMANENTDATEN=1\r\n");
    SimulatorProcess sim(in.Folder(), {"--radio-delay", "0"});
    ASSERT_TRUE(sim.Start()) << sim.Error();
    ASSERT_EQ(in.Run({"-REGSERVER"}).exit_code, 0);
    // A run while the folder was writable leaves its logs and station states behind.
    const Output before = in.Run({"--dump-after", "1"});
    ASSERT_EQ(before.exit_code, 0) << before.err;
    ASSERT_TRUE(std::filesystem::exists(in.Folder() + "Ostrel.STS"));
    if (!r.lock_file) std::filesystem::remove(in.Folder() + "ostrel-host.lock");
    const auto listing = Listing(in.Folder());

    const std::vector<std::string> read_only{READ_ONLY_FOLDER, in.Folder()};
    const Output o = in.Run({"--dump-after", "1"}, read_only);
    if (o.exit_code == 125) GTEST_SKIP() << "no read-only mount on this system: " << o.err;
    EXPECT_EQ(o.exit_code, 0) << o.err;
    EXPECT_TRUE(IsDump(o.out)) << o.out.substr(0, 200);
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(Listing(in.Folder()), listing);

    // One host at a time, also here.
    Output first;
    std::thread serving([&] { first = in.Run({"--dump-after", "120"}, read_only); });
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!in.RunningPid() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(in.RunningPid());
    const Output second = in.Run({"--dump-after", "0"}, read_only);
    EXPECT_EQ(second.exit_code, 1);
    EXPECT_TRUE(Contains(second.err, "another host already serves the server folder " + in.Folder())) << second.err;
    in.Terminate();
    serving.join();
    EXPECT_EQ(first.exit_code, 0) << first.err;
    EXPECT_EQ(Listing(in.Folder()), listing);
  }
}

}  // namespace
}  // namespace host::testing
