// Reads and writes under the time-out rules, and the recovery of a lost device, on the fake
// device's virtual clock.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/temp_dir.h"
#include "serial/com_port.h"
#include "serial/fake_backend.h"
#include "serial/stop_event.h"
#include "serial/tests/expect_com_error.h"
#include "serial/tests/fake_port.h"
#include "support/error_log.h"

namespace serial {
namespace {

using testing::FakePortTest;

// One scripted arrival: bytes handed to Receive, arriving at millisecond offset at from the start
// of the row.
struct Arrival {
  std::string bytes;
  uint32_t at;
};

// Each row sets the three read time-outs, scripts arrivals, reads count bytes and checks the text
// and the virtual time spent. Traced: "multiplier per byte" waits 10 × 5 + 100 = 150 ms. In
// "interval ends a pause", b comes at 110 and c not until 140, a 30 ms gap over the 20 ms
// interval, so the read ends at 110 + 20 = 130 with "ab". In "interval with a total", the gaps
// stay at 15 ms, so the 60 ms total ends the read with "abcd".
TEST_F(FakePortTest, ReadFollowsTheTimeoutRules) {
  struct Row {
    const char* name;
    int32_t interval, multiplier, constant;
    std::vector<Arrival> script;
    int32_t count;
    std::string want;
    uint32_t elapsed;
  } rows[] = {
      {"defaults, nothing there: at once", -1, 0, 0, {}, 5, "", 0},
      {"defaults take what is there", -1, 0, 0, {{"abc", 0}, {"d", 10}}, 5, "abc", 0},
      {"defaults take no more than asked", -1, 0, 0, {{"abcdef", 0}}, 4, "abcd", 0},
      {"constant T waits T", -1, 0, 200, {}, 5, "", 200},
      {"constant returns when all came", -1, 0, 200, {{"ab", 20}, {"cde", 50}}, 5, "abcde", 50},
      {"constant stops at T with a part", -1, 0, 200, {{"ab", 50}, {"cde", 250}}, 5, "ab", 200},
      {"byte exactly at T still counts", -1, 0, 200, {{"a", 200}}, 1, "a", 200},
      {"multiplier per byte", -1, 10, 100, {}, 5, "", 150},
      {"interval ends a pause between bytes", 20, 0, 0, {{"a", 100}, {"b", 110}, {"c", 140}}, 5, "ab", 130},
      {"interval with a total as the limit", 20, 0, 60, {{"a", 10}, {"b", 25}, {"c", 40}, {"d", 55}}, 9, "abcd", 60},
      {"first byte only: returns with it", -1, -1, 300, {{"a", 120}, {"b", 150}}, 5, "a", 120},
      {"first byte only: waits the constant", -1, -1, 300, {}, 5, "", 300},
      {"first byte only: more already there", -1, -1, 300, {{"abc", 40}}, 5, "abc", 40},
      {"no time-outs: waits for all", 0, 0, 0, {{"a", 500}, {"bc", 1000}}, 3, "abc", 1000},
  };
  port.Open();
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // Drops whatever the previous row's 10-second advance delivered, so each row starts with an
    // empty queue.
    port.PurgeQueues(true, true);
    port.Timeouts().SetReadInterval(r.interval);
    port.Timeouts().SetReadTotalMultiplier(r.multiplier);
    port.Timeouts().SetReadTotalConstant(r.constant);
    // afterMs counts from the current virtual time, and nothing moves the clock before start is
    // taken, so the script's times are offsets from start.
    for (const auto& a : r.script) dev->Receive(a.bytes, a.at);
    const uint32_t start = Now();
    EXPECT_EQ(ReadText(r.count), r.want);
    // Only the fake's waits move the virtual clock, so this difference is exactly the time the
    // read waited.
    EXPECT_EQ(Now() - start, r.elapsed);
    dev->VirtualClock().Advance(std::chrono::seconds(10));  // let the rest arrive, then drop it
  }
}

TEST_F(FakePortTest, DiscardNullDropsZeroBytesAndKeepsReading) {
  port.SetDiscardNull(true);
  port.Timeouts().SetReadTotalConstant(100);
  port.Open();
  // The zero bytes take no part in the count of 3: after a and b, the read still needs c, which
  // comes at 30 ms.
  dev->Receive(std::string("a\0b", 3));
  dev->Receive(std::string("\0c", 2), 30);
  EXPECT_EQ(ReadText(3), "abc");
  // The read ends when its third kept byte arrives, at 30 ms, well inside the 100 ms constant.
  EXPECT_EQ(Now(), 30u);
}

TEST_F(FakePortTest, ErrorCharacterReplacesBadBytesWhenAsked) {
  port.Parity().SetCheck(true);
  port.Parity().SetReplace(true);
  port.Parity().SetReplaceChar('?');
  port.Open();
  dev->Receive("a");
  // x arrives with a parity error and is read as the replacement character '?'; the flag comes
  // back from ReadLineErrors.
  dev->ReceiveWithError('x', kCeRxParity);
  dev->Receive("b");
  EXPECT_EQ(ReadText(5), "a?b");
  EXPECT_EQ(port.ReadLineErrors(), TComErrors{errRxParity});
}

// A write returns when its bytes have left the line, at the rate and framing set; a line that
// cannot carry them within the write time-outs ends the write there, with the count that left.
TEST_F(FakePortTest, WriteReturnsWhenItsBytesHaveLeftTheLine) {
  struct Row {
    const char* name;
    TBaudRate baud;
    TParityBits parity;
    int32_t multiplier, constant;
    bool blocked;
    int32_t count;
    int32_t written;
    uint32_t elapsed;
  } rows[] = {
      {"175 bytes at 9600 8E1", br9600, prEven, 100, 1000, false, 175, 175, 201},
      {"19 bytes at 1200 8E1", br1200, prEven, 100, 1000, false, 19, 19, 175},
      {"5 bytes at 9600 8N1", br9600, prNone, 100, 1000, false, 5, 5, 6},
      {"line held off: the time-outs end the write", br9600, prNone, 100, 1000, true, 5, 0, 100 * 5 + 1000},
      {"line held off, constant only", br9600, prNone, 0, 40, true, 1, 0, 40},
      {"line slower than the time-outs", br1200, prEven, 0, 100, false, 19, 10, 100},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // Each row reopens the port, so the state applied at Open carries the row's rate and parity,
    // and the fake times the line by that state.
    port.Close();
    port.SetBaudRate(r.baud);
    port.Parity().SetBits(r.parity);
    port.Timeouts().SetWriteTotalMultiplier(r.multiplier);
    port.Timeouts().SetWriteTotalConstant(r.constant);
    port.Open();
    // Set after Open, so the blocked rows start with nothing able to leave.
    dev->BlockOutput(r.blocked);
    const std::string frame(size_t(r.count), 'x');
    const uint32_t start = Now();
    // Elapsed time is the rounded-up line time. For example, 175 bytes at 8E1 are 11 bits each:
    // 1925 bits / 9600 = 200.5 ms, so 201. For "line slower than the time-outs", each byte takes
    // 11 / 1200 = 9.17 ms. Ten bytes leave by 91.7 ms, and the eleventh would finish at 100.8 ms,
    // past the 100 ms limit, so the write returns 10.
    EXPECT_EQ(port.Write(frame.data(), r.count), r.written);
    EXPECT_EQ(Now() - start, r.elapsed);
    // Releases the line and lets ten seconds pass, so any byte still queued would leave before
    // TakeWritten checks.
    dev->BlockOutput(false);
    dev->VirtualClock().Advance(std::chrono::seconds(10));
    EXPECT_EQ(dev->TakeWritten(), frame.substr(0, size_t(r.written))) << "what did not leave never goes";
  }
}

TEST_F(FakePortTest, ScriptedAnswerToAWrite) {
  dev->SetWriteHandler([](FakeComBackend& d, std::string_view bytes) {
    // The handler runs once the byte has left, at 2 ms, and schedules the answer 15 ms after that.
    if (bytes == "\x02") d.Receive("\x10", 15);
  });
  port.Timeouts().SetReadTotalConstant(100);
  port.Open();
  ASSERT_EQ(port.Write("\x02", 1), 1);
  EXPECT_EQ(Now(), 2u) << "one character at 9600 8N1, 1.04 ms";
  EXPECT_EQ(ReadText(1), "\x10");
  EXPECT_EQ(Now(), 2u + 15) << "the answer comes 15 ms after the byte has left the line";
}

// A pulled adapter: reads keep their time-out instead of returning at once, one reopen is
// tried per read, and a re-plugged device works with its settings and lines restored.
TEST_F(FakePortTest, LostDeviceWaitsOutReadsAndRecovers) {
  port.SetBaudRate(br19200);
  port.Timeouts().SetReadTotalConstant(500);
  port.Open();
  port.SetDtrLine(true);
  port.SetRtsLine(true);
  TDeviceControl state = dev->State();

  dev->Unplug();
  // Calls before any read noticed the loss: none fails, the new rate waits for the device.
  EXPECT_NO_THROW(port.PurgeQueues(true, true));
  EXPECT_NO_THROW(port.SetBaudRate(br38400));
  state.BaudRate = 38400;
  EXPECT_EQ(port.ReadLineSignals(), TModemSignals{});
  // With the device unplugged, each read tries one reopen, fails and still waits out its full 500
  // ms constant instead of returning early.
  for (int i = 1; i <= 3; ++i) {
    const uint32_t start = Now();
    EXPECT_EQ(ReadText(4), "");
    EXPECT_EQ(Now() - start, 500u) << "read " << i;
  }
  EXPECT_EQ(port.Write("abc", 3), 0);
  EXPECT_EQ(port.ReadLineErrors(), TComErrors{errIO});
  EXPECT_EQ(port.ReadLineErrors(), TComErrors{}) << "reported once";
  EXPECT_NO_THROW(port.SetDtrLine(true)) << "status calls keep working while the device is away";
  EXPECT_EQ(port.ReadLineSignals(), TModemSignals{});
  // Three failed reads and a failed write produce a single log line for the loss.
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0], "ComPort /dev/ttyS0: device lost (Input/output error)");
  EXPECT_EQ(dev->OpenCount(), 1);
  EXPECT_EQ(port.DeviceHandle(), -1) << "no device is open";

  dev->Plug();
  // From now on, any write is answered with "ok" 5 ms after its last byte leaves.
  dev->SetWriteHandler([](FakeComBackend& d, std::string_view) { d.Receive("ok", 5); });
  const uint32_t start = Now();
  // The reopen succeeds, but nothing is queued, so the read still spends its whole 500 ms.
  EXPECT_EQ(ReadText(4), "") << "the reopen happens inside this read";
  EXPECT_EQ(Now() - start, 500u);
  EXPECT_EQ(dev->OpenCount(), 2);
  EXPECT_EQ(dev->State(), state);
  EXPECT_TRUE(dev->Dtr() && dev->Rts());
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1], "ComPort /dev/ttyS0: device reopened");
  EXPECT_EQ(port.DeviceHandle(), dev->Handle()) << "the descriptor of the reopened device";

  ASSERT_EQ(port.Write("?", 1), 1);
  EXPECT_EQ(ReadText(2), "ok");
  EXPECT_TRUE(port.Connected());
  EXPECT_EQ(log.size(), 2u);
}

TEST_F(FakePortTest, LostDeviceWithImmediateReadsDoesNotWait) {
  port.Open();
  dev->Unplug();
  EXPECT_EQ(ReadText(4), "");
  EXPECT_EQ(Now(), 0u);
  dev->Plug();
  // z is scripted before the port has reopened, so the reopening read finds none of it; y,
  // scripted after, is read.
  dev->Receive("z", 0);  // arrives on nothing: the device was away
  EXPECT_EQ(ReadText(4), "");
  dev->Receive("y");
  EXPECT_EQ(ReadText(4), "y");
  EXPECT_EQ(log.size(), 2u);
}

// A set abort event makes reads and writes return at once with nothing, also where they would
// wait out a time-out (a lost device) or wait without one (the device holds the reader).
TEST_F(FakePortTest, AbortEndsReadsAndWritesAtOnce) {
  TStopEvent abort;
  port.SetAbortEvent(&abort);
  port.Timeouts().SetReadTotalConstant(10'000);
  port.Open();
  // Makes the reader block for real, so the abort has to end a wait that the virtual clock cannot
  // end.
  dev->HoldReads(true);
  std::future<std::string> held = std::async(std::launch::async, [&] { return ReadText(4); });
  // Waits up to about five real seconds for the async read to enter the hold.
  for (int i = 0; i < 5000 && dev->WaitingReads() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(dev->WaitingReads(), 1);
  abort.Set();
  ASSERT_EQ(held.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "the held read was not ended";
  EXPECT_EQ(held.get(), "");
  dev->HoldReads(false);

  // The abort event stays set: the read returns empty at once even though "late" is due at 100 ms,
  // and the write sends nothing.
  dev->Receive("late", 100);
  EXPECT_EQ(ReadText(4), "");
  EXPECT_EQ(port.Write("abc", 3), 0);
  EXPECT_EQ(dev->Written(), "");
  dev->Unplug();
  EXPECT_EQ(ReadText(4), "") << "a lost device";
  EXPECT_EQ(Now(), 0u) << "a wait ran on the virtual clock";
}

TEST(PauseUnlessStopped, EndsWhenStoppedAndOtherwiseWaitsOnTheClock) {
  TStopEvent stop;
  platform::ManualClock manual;
  // The stop event is not set, so the pause runs its full 1500 ms on the manual clock and reports
  // false.
  EXPECT_FALSE(PauseUnlessStopped(manual, 1500, &stop));
  EXPECT_EQ(manual.TickMs(), 1500u);
  EXPECT_FALSE(PauseUnlessStopped(manual, 500, nullptr));
  EXPECT_EQ(manual.TickMs(), 2000u);
  // The real clock's pause of an hour, ended from another thread.
  platform::SystemClock real;
  // Set may come before the pause starts or while it runs; either way the pause returns true, and
  // the 30-second guard keeps a hang from stalling the test.
  std::future<bool> pause = std::async(std::launch::async, [&] { return PauseUnlessStopped(real, 3'600'000, &stop); });
  stop.Set();
  ASSERT_EQ(pause.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_TRUE(pause.get());
  // With stop already set, the pause returns true at once and the clock stays at 2000.
  EXPECT_TRUE(PauseUnlessStopped(manual, 1500, &stop));
  EXPECT_EQ(manual.TickMs(), 2000u);
}

// A port's own log goes to the program's error log, where these two lines are written even
// while logging is off.
TEST(PortLog, LossAndRecoveryReachTheErrorLogWhileLoggingIsOff) {
  platform::testing::TempDir dir;
  support::StartErrorLog(support::LogBuild::Server, dir.Path());
  ASSERT_FALSE(support::Log()->LogOn());
  auto dev = std::make_shared<FakeComBackend>();
  {
    TComPort port(dev);
    port.SetPort("ttyLogOff");  // a name of its own: an earlier test's line would count as a repeat
    port.Timeouts().SetReadTotalConstant(10);
    port.Open();
    char b;
    dev->Unplug();
    // An unplugged device makes the read return 0 after its 10 ms and write the loss line; the
    // next read, after Plug, reopens and writes the second line.
    EXPECT_EQ(port.Read(&b, 1), 0);
    dev->Plug();
    EXPECT_EQ(port.Read(&b, 1), 0);
  }
  // Stops the log before reading the file, so both lines are in it.
  support::StopErrorLog();
  const std::string text = dir.Read("Problem2.TXT");
  EXPECT_NE(text.find(">ComPort /dev/ttyLogOff: device lost (Input/output error)<"), std::string::npos) << text;
  EXPECT_NE(text.find(">ComPort /dev/ttyLogOff: device reopened<"), std::string::npos) << text;
}

TEST(ConfiguratorBuild, ReadsThroughTransferRecords) {
  using testing::ExpectComError;
  auto dev = std::make_shared<FakeComBackend>();
  TComPort port(dev, TComPortBuild::Configurator);
  port.SetEvents({});
  port.Timeouts().SetReadTotalConstant(100);
  port.Open();
  char b[4] = {};
  dev->Receive("abc", 30);
  EXPECT_EQ(port.Read(b, 3), 3);
  EXPECT_EQ(std::string(b, 3), "abc");

  // Without a transfer record, both calls fail with CError_InvalidAsync and the code -1.
  ExpectComError([&] { port.StartRead(b, 1, nullptr); }, CError_InvalidAsync, -1);
  ExpectComError([&] { port.WaitForTransfer(nullptr); }, CError_InvalidAsync, -1);
  PAsync record;
  CreateAsyncRecord(record);
  dev->Receive("xy", 10);
  EXPECT_EQ(port.StartRead(b, 2, record.get()), 0) << "under way";
  // WaitForTransfer returns the byte count of the read started on the record.
  EXPECT_EQ(port.WaitForTransfer(record.get()), 2);
  EXPECT_EQ(std::string(b, 2), "xy");

  // From here every read fails. StartRead itself raises nothing; the error comes from
  // WaitForTransfer, and a plain Read fails the same way.
  dev->FailWith(FakeOp::Read, EPROTO);
  port.StartRead(b, 2, record.get());
  ExpectComError([&] { port.WaitForTransfer(record.get()); }, CError_ReadFailed, EPROTO);
  ExpectComError([&] { port.Read(b, 2); }, CError_ReadFailed, EPROTO);
  FreeAsyncRecord(record);
  // FreeAsyncRecord also sets the caller's pointer to null.
  EXPECT_EQ(record, nullptr);
}

}  // namespace
}  // namespace serial
