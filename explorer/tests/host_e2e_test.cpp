// The explorer against ostrel-host and the radio-network simulator, where only a real host
// shows the fault: a host that stops answering while the explorer watches its items, and
// answers again.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>

#include "explorer/main_model.h"
#include "explorer/tests/explorer_fixture.h"
#include "host/tests/installed_host.h"
#include "opcclient/kopl_errors.h"
#include "tools/testing/simulator_process.h"

namespace explorer::testing {
namespace {

using namespace std::chrono_literals;
namespace com = platform::com;

// The host stalls (SIGSTOP) while the explorer watches an item: the explorer shows the loss
// without a status poll of its own, its rows as no longer current, keeps its timer, says that a
// write fails; once the host answers again (SIGCONT) it carries on by itself.
TEST(FeddraWithOstrelHost, AfterAStallOfTheHostTheExplorerCarriesOn) {
  host::testing::InstalledHost in;
  in.WriteIni();
  ASSERT_EQ(in.Run({"-REGSERVER"}).exit_code, 0);
  radiosim::testing::SimulatorProcess sim(in.Folder(), {"--radio-delay", "0"});
  ASSERT_TRUE(sim.Start()) << sim.Error();
  kopl::SetServices({});  // the transport's own activation

  platform::testing::TempDir dir;
  com::Apartment apartment;
  platform::ManualClock clock;
  ScriptedDialogs dialogs;
  platform::testing::RecordingMessages messages;
  TMainModel::Options o;
  o.settings_path = dir / "Feddra.ini";
  o.last_config = dir / "Feddra_LastConfig.opc";
  o.apartment = &apartment;
  o.clock = &clock;
  auto main = std::make_unique<TMainModel>(dialogs, messages, o);
  main->FormShow();
  main->SetServerText(host::testing::kOstrelProgId);
  main->Connect();
  ASSERT_TRUE(main->OPCServer().Active());
  ASSERT_FALSE(main->Explorer().Tree().Empty());
  main->Inspector().AddItemsToGroup("Default", {"ZFM1.Pumpe.Druck"});
  ASSERT_EQ(main->Inspector().RowCount(), 1);
  ASSERT_TRUE(apartment.RunUntil([&] { return main->Inspector().Row(0).Quality == "good"; }, 30s));
  main->TimerTick();
  ASSERT_EQ(main->Status().State, "running");

  const auto pid = in.RunningPid();
  ASSERT_TRUE(pid);
  std::optional<host::testing::ScopedStop> stop(std::in_place, *pid);
  ASSERT_TRUE(stop->Stopped()) << "the host does not stop";
  // Only the callback loop runs, no status poll: the connection finds out by itself.
  ASSERT_TRUE(apartment.RunUntil([&] { return main->Inspector().Row(0).Quality == "bad"; }, 60s))
      << "a stopped host still counts as connected";
  EXPECT_TRUE(main->OPCServer().Active());
  EXPECT_TRUE(main->Explorer().Tree().Empty());
  main->TimerTick();
  EXPECT_EQ(main->Status().Server, "not connected");
  EXPECT_TRUE(main->TimerEnabled());
  dialogs.input_query = [](const std::string&, const std::string&, std::string& v) {
    v = "1";
    return true;
  };
  EXPECT_THROW(main->Inspector().WriteValue(0, false), kopl::EOleSysError);  // the server did not answer

  stop.reset();  // SIGCONT
  ASSERT_TRUE(apartment.RunUntil([&] { return !main->OPCServer().Lost(); }, 60s))
      << "the explorer did not carry on after the stall";
  EXPECT_FALSE(main->Explorer().Tree().Empty());
  ASSERT_EQ(sim.Command("jump Pumpe 0 222").rfind("ok", 0), 0u);
  ASSERT_TRUE(apartment.RunUntil(
      [&] { return main->Inspector().Row(0).Value == "22.2" && main->Inspector().Row(0).Quality == "good"; }, 30s))
      << main->Inspector().Row(0).Value;
  main->TimerTick();
  EXPECT_EQ(main->Status().State, "running");
  main.reset();
}

}  // namespace
}  // namespace explorer::testing
