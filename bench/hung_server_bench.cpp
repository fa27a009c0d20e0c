// What a stall of the host does to the client programs, beside the same time with a healthy
// host: ostrel-host serves the simulated network to Lumaro (logging, main window and the station
// window of Pumpe) and then to Feddra (an item in its inspector); it gets SIGSTOP for the stall's
// length and SIGCONT after it, or keeps running. Each program's timers run as in the program
// (status poll once a second, the station window's one-second timer), so a status call that
// waits for the hung host holds up that program's loop, as it does in the program; a click is
// posted to the loop every 50 ms, and an output of Pumpe clicked once in the middle.
//
// Per program and host: the longest time the window's thread spent in one of its handlers (the
// longest wait on the host), the longest a posted click waited before it was handled, the seconds
// from the stop until the window shows the loss, and from SIGCONT until it shows a new value of
// the station and (Lumaro) writes its station log again.
//
//   bench_hung_server [RUNS [STALL_SECONDS]]   (1 and 10 when not given; at most 90 s a wait)

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/explorer_no_dialogs.h"
#include "explorer/main_model.h"
#include "host/tests/installed_host.h"
#include "opcclient/kopl.h"
#include "platform/testing/recording_messages.h"
#include "platform/testing/temp_dir.h"
#include "tools/testing/simulator_process.h"
#include "visualisation/main_core.h"

namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;
namespace com = platform::com;

constexpr auto kLimit = 90s;

double Seconds(Steady::duration d) { return std::chrono::duration<double>(d).count(); }
double Millis(Steady::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

class StationWindow final : public lumaro::IStationWindow {
 public:
  StationWindow(const lumaro::Context& c, const lumaro::TMemIni& ini, const lumaro::StationParams& p)
      : core(c, ini, p, true) {}
  void ShowWindow() override {}
  lumaro::TStationCore core;
};

using bench::NoDialogs;

// The host of one run, serving the simulated network.
struct Host {
  host::testing::InstalledHost in;
  std::unique_ptr<radiosim::testing::SimulatorProcess> sim;
  std::optional<host::testing::ScopedStop> stopped;

  bool Start() {
    in.WriteIni();
    if (in.Run({"-REGSERVER"}).exit_code != 0) return false;
    sim = std::make_unique<radiosim::testing::SimulatorProcess>(in.Folder(),
                                                                std::vector<std::string>{"--radio-delay", "0"});
    return sim->Start();
  }
  bool Stop() {
    auto pid = in.RunningPid();
    if (!pid) return false;
    stopped.emplace(*pid);
    return stopped->Stopped();
  }
  bool Jump(int raw) { return sim->Command("jump Pumpe 0 " + std::to_string(raw)).rfind("ok", 0) == 0; }
};

// Clicks posted to the program's loop from another thread, every 50 ms: how long each waited.
class Clicks {
 public:
  explicit Clicks(com::Apartment& apartment) : apartment_(apartment), thread_([this] { Run(); }) {}
  ~Clicks() {
    stop_ = true;
    thread_.join();
  }
  double LongestWaitMs() {
    std::lock_guard lock(state_->mutex);
    return state_->longest;
  }

 private:
  struct State {
    std::mutex mutex;
    double longest = 0;
  };
  void Run() {
    while (!stop_) {
      const auto posted = Steady::now();
      apartment_.Post([state = state_, posted] {
        std::lock_guard lock(state->mutex);
        state->longest = std::max(state->longest, Millis(Steady::now() - posted));
      });
      std::this_thread::sleep_for(50ms);
    }
  }
  com::Apartment& apartment_;
  std::shared_ptr<State> state_ = std::make_shared<State>();
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

struct Figures {
  double held_ms = 0;        // longest time in one handler of the window's thread
  double click_wait_ms = 0;  // longest wait of a posted click
  double lost_s = -1;        // from the stop until the loss shows
  double values_s = -1;      // from SIGCONT until a new value shows
  double log_s = -1;         // from SIGCONT until a new log line (Lumaro)
};

// The program's loop with its one-second timer for `length`, then until every condition held
// (or the limit passed): the handlers timed, and the seconds from `start` until each condition
// first held after its moment (-1: never).
struct Loop {
  com::Apartment& apartment;
  std::function<void()> timer;
  double held_ms = 0;

  void Handle(const std::function<void()>& fn) {
    const auto begin = Steady::now();
    fn();
    held_ms = std::max(held_ms, Millis(Steady::now() - begin));
  }
  // Runs until done() held or the time is up; true when done() held.
  bool Until(const std::function<bool()>& done, Steady::time_point until, Steady::time_point* next_tick) {
    for (;;) {
      if (done && done()) return true;
      if (Steady::now() >= until) return false;
      const auto wait_until = std::min(until, *next_tick);
      while (Steady::now() < wait_until) {
        const auto begin = Steady::now();
        apartment.WaitAndRun(std::chrono::duration_cast<std::chrono::milliseconds>(wait_until - begin) + 1ms);
        if (done && done()) return true;
      }
      if (Steady::now() >= *next_tick) {
        Handle(timer);
        *next_tick += 1s;
      }
    }
  }
};

std::string Text(double v, const char* unit) {
  char buf[48];
  if (v < 0) {
    std::snprintf(buf, sizeof buf, "> %.0f s", Seconds(kLimit));
  } else {
    std::snprintf(buf, sizeof buf, "%.*f %s", std::string(unit) == "ms" ? 0 : 1, v, unit);
  }
  return buf;
}

size_t LogLines(const std::string& folder) {
  size_t n = 0;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().rfind("Stationslog-Pumpe-", 0) != 0) continue;
    std::ifstream in(it->path(), std::ios::binary);
    std::string line;
    while (std::getline(in, line)) ++n;
  }
  return n;
}

bool LumaroRun(bool stall, std::chrono::seconds length, Figures* f) {
  Host host;
  if (!host.Start()) return false;
  kopl::KoplServices services;
  services.build = kopl::KoplBuild::Visualisation;
  kopl::SetServices(std::move(services));
  platform::testing::TempDir current;
  current.Write("datenloggen", "");
  platform::testing::RecordingMessages messages;
  com::Apartment apartment;
  lumaro::Context context;
  context.messages = &messages;
  context.apartment = &apartment;
  context.program_dir = host.in.Folder();
  context.current_dir = current.Path();
  std::vector<std::unique_ptr<StationWindow>> windows;
  auto main = std::make_unique<lumaro::TOVMainCore>(context);
  main->CreateStationWindow = [&](lumaro::RStation&, const lumaro::StationParams& p) -> lumaro::IStationWindow* {
    windows.push_back(std::make_unique<StationWindow>(context, main->Ini(), p));
    windows.back()->core.Init();
    return windows.back().get();
  };
  bool ok = main->Start();
  main->ShowStation();
  ok = ok && !windows.empty();
  if (ok) {
    lumaro::TStationCore& pumpe = windows[0]->core;
    ok = apartment.RunUntil([&] { return pumpe.Label(lumaro::SLKomOK).colour == lumaro::LabelColour::Good; }, 30s);
    Loop loop{apartment, [&] {
                main->StatusTimer();
                for (auto& w : windows) {
                  if (w->core.TimerRunning()) w->core.TimerTick();
                }
              }};
    auto next_tick = Steady::now() + 1s;
    std::optional<Clicks> clicks;
    if (ok) clicks.emplace(apartment);
    const auto start = Steady::now();
    ok = ok && (!stall || host.Stop());
    if (ok) {
      auto lost = [&] { return main->Panel(2) == "nicht verbunden" && pumpe.ConnectionText() == "nicht verbunden"; };
      bool seen_lost = false;
      loop.Until(
          [&] {
            if (!seen_lost && stall && lost()) {
              seen_lost = true;
              f->lost_s = Seconds(Steady::now() - start);
            }
            return false;
          },
          start + length / 2, &next_tick);
      loop.Handle([&] { pumpe.Click(37, 204); });  // output 1, in the middle of the time
      loop.Until(
          [&] {
            if (!seen_lost && stall && lost()) {
              seen_lost = true;
              f->lost_s = Seconds(Steady::now() - start);
            }
            return false;
          },
          start + length, &next_tick);
      f->held_ms = loop.held_ms;
      f->click_wait_ms = clicks->LongestWaitMs();
      clicks.reset();
      // SIGCONT and a new value at the station: until the window shows it and logs again.
      host.stopped.reset();
      const auto resumed = Steady::now();
      const size_t lines = LogLines(host.in.Folder() + "Log");
      host.Jump(1111);
      bool shown = false;
      bool logged = false;
      loop.Until(
          [&] {
            if (!shown && pumpe.Analog(1).panel == "111.1") {
              shown = true;
              f->values_s = Seconds(Steady::now() - resumed);
            }
            if (!logged && shown && LogLines(host.in.Folder() + "Log") > lines) {
              logged = true;
              f->log_s = Seconds(Steady::now() - resumed);
            }
            return shown && logged;
          },
          resumed + kLimit, &next_tick);
    }
  }
  windows.clear();
  main.reset();
  kopl::SetServices({});
  return ok;
}

bool FeddraRun(bool stall, std::chrono::seconds length, Figures* f) {
  Host host;
  if (!host.Start()) return false;
  kopl::SetServices({});
  platform::testing::TempDir dir;
  platform::testing::RecordingMessages messages;
  com::Apartment apartment;
  NoDialogs dialogs;
  explorer::TMainModel::Options o;
  o.settings_path = dir / "Feddra.ini";
  o.last_config = dir / "Feddra_LastConfig.opc";
  o.apartment = &apartment;
  auto main = std::make_unique<explorer::TMainModel>(dialogs, messages, o);
  main->FormShow();
  main->SetServerText(host::testing::kOstrelProgId);
  main->Connect();
  bool ok = main->OPCServer().Active();
  if (ok) {
    main->Inspector().AddItemsToGroup("Default", {"ZFM1.Pumpe.Druck"});
    ok = main->Inspector().RowCount() == 1 &&
         apartment.RunUntil([&] { return main->Inspector().Row(0).Quality == "good"; }, 30s);
    main->TimerTick();  // the status panel names the server
    ok = ok && main->Status().Server != "not connected";
  }
  if (ok) {
    Loop loop{apartment, [&] {
                if (main->TimerEnabled()) main->TimerTick();
              }};
    auto next_tick = Steady::now() + 1s;
    std::optional<Clicks> clicks(std::in_place, apartment);
    const auto start = Steady::now();
    ok = !stall || host.Stop();
    if (ok) {
      bool seen_lost = false;
      loop.Until(
          [&] {
            if (!seen_lost && stall && main->Status().Server == "not connected") {
              seen_lost = true;
              f->lost_s = Seconds(Steady::now() - start);
            }
            return false;
          },
          start + length, &next_tick);
      f->held_ms = loop.held_ms;
      f->click_wait_ms = clicks->LongestWaitMs();
      clicks.reset();
      host.stopped.reset();
      const auto resumed = Steady::now();
      host.Jump(2222);
      loop.Until(
          [&] {
            if (main->Inspector().Row(0).Value == "222.2" && main->Inspector().Row(0).Quality == "good") {
              f->values_s = Seconds(Steady::now() - resumed);
              return true;
            }
            return false;
          },
          resumed + kLimit, &next_tick);
    }
  }
  main.reset();
  return ok;
}

void Print(const char* program, const char* host, const Figures& f, bool lumaro) {
  const bool healthy = std::string(host) == "healthy";
  std::printf("%-7s %-8s %-16s %-18s %-10s %-16s %-16s\n", program, host, Text(f.held_ms, "ms").c_str(),
              Text(f.click_wait_ms, "ms").c_str(), healthy ? "-" : Text(f.lost_s, "s").c_str(),
              Text(f.values_s, "s").c_str(), lumaro ? Text(f.log_s, "s").c_str() : "-");
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 1;
  const auto length = std::chrono::seconds(argc > 2 ? std::atoi(argv[2]) : 10);
  // The host registers itself in a registry of this run's own, not the user's.
  platform::testing::TempDir registry;
  setenv("QAR_REGISTRY", (registry / "registry").c_str(), 1);
  std::printf("host stalled (SIGSTOP) for %lld s, or healthy for as long; then SIGCONT and a new value at the station\n",
              static_cast<long long>(length.count()));
  std::printf("%-7s %-8s %-16s %-18s %-10s %-16s %-16s\n", "program", "host", "longest handler", "longest click wait",
              "lost after", "new value after", "log line after");
  std::fflush(stdout);
  for (int run = 1; run <= runs; ++run) {
    for (bool stall : {false, true}) {
      const char* host = stall ? "stalled" : "healthy";
      Figures lumaro, feddra;
      try {
        if (!LumaroRun(stall, length, &lumaro) || !FeddraRun(stall, length, &feddra)) {
          std::fprintf(stderr, "run %d: the host or the clients did not come up\n", run);
          return 1;
        }
      } catch (const std::exception& e) {
        std::fprintf(stderr, "run %d: %s\n", run, e.what());
        return 1;
      }
      Print("Lumaro", host, lumaro, true);
      Print("Feddra", host, feddra, false);
    }
  }
  return 0;
}
