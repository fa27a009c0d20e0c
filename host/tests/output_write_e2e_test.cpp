// Writes to a station's outputs through the client library, ostrel-host and the simulator: a
// value the output cannot take is refused for its item and never reaches the station, and an
// output that took a value shows what the station holds.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <map>

#include "host/tests/installed_host.h"
#include "opcclient/kopl.h"
#include "platform/clock.h"
#include "tools/testing/simulator_process.h"

namespace host::testing {
namespace {

using namespace std::chrono_literals;
namespace com = platform::com;
using com::Variant;
using kopl::TKoplItem;
using kopl::TKoplItemList;
using kopl::TKoplServer;
using radiosim::testing::SimulatorProcess;

// The simulator's output words of Pumpe1: the binary output word, then Soll, SollI, Roh, Gross.
enum Word { kBinary, kSoll, kSollI, kRoh, kGross, kWords };

TEST(OstrelHostOutputs, AValueAnOutputCannotTakeIsRefusedAndAnOutputShowsWhatItHolds) {
  InstalledHost in;
  in.Write("Ostrel.INI", "[Zentralfunkmodem]\r\nTyp=ZFM1,ZT\r\nRS232=" + SimulatorProcess::DefaultPortPath(in.Folder()) +
                             ",9600,Even,8,1\r\nMODUS=1\r\n\r\n[Unterstationen]\r\nTYP=Pumpe1,RM3,1,12,0,0\r\n\r\n"
                             "[ADR012]\r\n"
                             "KANAL=AA,&Soll,l/s,0.1,5,1\r\n"
                             "KANAL=AA,SollI,,2,10,0\r\n"
                             "KANAL=AA,Roh,,1,0,0\r\n"
                             "KANAL=AA,Gross,,40000,0,0\r\n"
                             "KANAL=BA,Pumpe,,1,0,0\r\n\r\n");
  ASSERT_EQ(in.Run({"-REGSERVER"}).exit_code, 0);
  SimulatorProcess sim(in.Folder(), {"--radio-delay", "0"});
  ASSERT_TRUE(sim.Start()) << sim.Error();

  kopl::SetServices({});  // the transport's own activation
  com::Apartment apartment;
  platform::ManualClock clock;  // the connect delay passes without sleeping
  TKoplServer s(kopl::KoplBuild::Explorer);
  s.SetApartment(apartment);
  s.SetClock(&clock);
  s.SetServerName(kOstrelProgId);
  std::map<std::string, com::HRESULT> completed;
  auto complete = [&](TKoplServer*, TKoplItemList& l) {
    for (TKoplItem* i : l) completed[i->ItemID()] = i->ItemErrorCode;
  };
  s.OnWriteComplete = complete;
  s.OnWriteError = complete;
  auto await = [&](const std::function<bool()>& done) { return apartment.RunUntil(done, 60s); };

  kopl::TKoplGroup& g = s.OPCGroups().Add("Pumpe1");
  std::map<std::string, TKoplItem*> item;
  for (const char* name : {"Soll", "SollI", "Roh", "Pumpe"})
    item[name] = &g.OPCItems().Add(std::string("ZFM1.Pumpe1.") + name);
  s.SetActive(true);
  ASSERT_TRUE(s.Active());
  auto shows = [&](const char* name, const Variant& v) {
    return item[name]->Quality() == com::OPC_QUALITY_GOOD && item[name]->Value() == v;
  };
  ASSERT_TRUE(await([&] {
    for (auto& [name, i] : item)
      if (i->Quality() != com::OPC_QUALITY_GOOD) return false;
    return true;
  })) << "the outputs were never read";
  const std::vector<int> before = sim.Registers("Pumpe1", 2);
  ASSERT_EQ(before.size(), size_t(kWords));

  // Synchronous: one value beyond 16 bits, one taken and sent rounded half to even.
  item["Roh"]->WriteValue = Variant::I4(70000);
  item["SollI"]->WriteValue = Variant::I4(31);
  TKoplItemList sync;
  sync.Add(item["Roh"]);
  sync.Add(item["SollI"]);
  EXPECT_FALSE(g.SyncWriteItems(&sync));
  EXPECT_EQ(item["Roh"]->ItemErrorCode, com::OPC_E_RANGE);
  EXPECT_EQ(item["SollI"]->ItemErrorCode, 0);
  EXPECT_EQ(sync.ErrorReport("cannot write Items:"),
            "cannot write Items:\r\nZFM1.Pumpe1.Roh- The value was out of range.\r\n");
  ASSERT_TRUE(await([&] { return shows("SollI", Variant::I4(30)); })) << "SollI does not show what it holds";
  std::vector<int> regs = sim.Registers("Pumpe1", 2);
  ASSERT_EQ(regs.size(), size_t(kWords));
  EXPECT_EQ(regs[kSollI], 10);
  EXPECT_EQ(regs[kRoh], before[kRoh]) << "the refused value reached the station";

  // Asynchronous: not a number refused; a boolean switches the binary output on.
  item["Soll"]->WriteValue = Variant::R8(std::numeric_limits<double>::quiet_NaN());
  item["Pumpe"]->WriteValue = Variant::Bool(true);
  TKoplItemList async;
  async.Add(item["Soll"]);
  async.Add(item["Pumpe"]);
  ASSERT_TRUE(g.AsyncWriteItems(&async));
  ASSERT_TRUE(await([&] { return completed.size() == 2; })) << "the write never completed";
  EXPECT_EQ(completed["ZFM1.Pumpe1.Soll"], com::OPC_E_RANGE);
  EXPECT_EQ(completed["ZFM1.Pumpe1.Pumpe"], com::S_OK);
  ASSERT_TRUE(await([&] { return shows("Pumpe", Variant::I4(1)); })) << "Pumpe does not show its bit";
  regs = sim.Registers("Pumpe1", 2);
  ASSERT_EQ(regs.size(), size_t(kWords));
  EXPECT_EQ(regs[kBinary] & 1, 1);
  EXPECT_EQ(regs[kSoll], before[kSoll]) << "the refused value reached the station";

  s.SetActive(false);
}

}  // namespace
}  // namespace host::testing
