// A server folder of its own for each test and a driver context on it: its options at their
// initial values, no station list. The fixture names the context's parts as the driver does,
// so a test reads FML, Options and CreateFML() of the server under test.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/rw_lock.h"
#include "platform/testing/temp_dir.h"
#include "server/driver/driver_context.h"
#include "server/driver/model/config_loader.h"
#include "server/driver/model/fml.h"
#include "server/driver/model/options.h"
#include "server/driver/model/station_state.h"
#include "server/driver/utilities.h"
#include "support/error_log.h"

namespace driver::testing {

class ModelTest : public ::testing::Test {
 protected:
  void TearDown() override {
    FML.reset();
    if (log_started_) support::StopErrorLog();
    log_started_ = false;
  }

  // Ostrel.INI with MODUS, the station lines and any further sections, lines ended by CR LF.
  void WriteIni(const std::string& stations, const std::string& more = "", const std::string& zfm = "MODUS=1\r\n") {
    dir.Write("Ostrel.INI", "[Zentralfunkmodem]\r\nTyp=ZFM1,ZT\r\n" + zfm + "\r\n[Unterstationen]\r\n" + stations +
                                "\r\n" + more);
  }
  // Starts the error log in the test folder with the given debug flag word (-1: log on only).
  void StartLog(int32_t flag) {
    if (flag < 0)
      dir.Write("SAVE_ERR", "");
    else
      dir.Write("DEBUG", std::to_string(flag));
    StartQuietLog();
  }
  // Starts the error log in the test folder with no marker file written: logging is off but for
  // the forced lines. A derived TearDown that stops its threads first keeps them off a stopped log.
  void StartQuietLog() {
    support::StartErrorLog(support::LogBuild::Server, dir.Path());
    log_started_ = true;
  }
  std::string LogText() const { return dir.Read("Problem2.TXT"); }

  TFuMo& Station(int32_t i) { return FML->Items(i); }

  // The driver's operations on this context.
  int32_t CreateFML() { return driver::CreateFML(ctx); }
  void StationStates(bool save) { driver::StationStates(ctx, save); }
  int32_t Timeoutbestimmung(int32_t stationIndex, int32_t t) {
    return driver::Timeoutbestimmung(FML.get(), stationIndex, t);
  }
  std::string AdrText(int32_t stationIndex) const { return driver::AdrText(FML.get(), stationIndex); }
  void ResetOptions() { Options = TOptions{}; }

 public:
  platform::testing::TempDir dir;
  TDriverContext ctx{dir.Path()};
  std::unique_ptr<TFML>& FML = ctx.FML;
  TOptions& Options = ctx.Options;
  platform::RwLock& RegisterLock = ctx.RegisterLock;
  std::string& ServerDir = ctx.ServerDir;
  std::atomic<int32_t>& FatalErrorCode = ctx.FatalErrorCode;

 private:
  bool log_started_ = false;
};

}  // namespace driver::testing
