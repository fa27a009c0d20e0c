#include "server/driver/units.h"

#include <unistd.h>

#include "server/driver/driver_context.h"
#include "server/driver/utilities.h"
#include "support/error_log.h"
#include "support/ini_reader.h"

namespace driver {

// Order matters: the log comes first so every later unit can log, and writes its end line last.
std::unique_ptr<TDriverContext> StartServerUnits() {
  support::StartErrorLog(support::LogBuild::Server);
  support::StartIniReader(support::IniBuild::Server);
  if (auto log = support::Log(); log->Debug()) log->SetMaxProblemSize(4000000);
  auto ctx = std::make_unique<TDriverContext>(GetServerPath());
  if (!ctx->ServerDir.empty() && ::chdir(ctx->ServerDir.c_str()) != 0)
    WriteLog("Pfad: chdir failed >" + ctx->ServerDir + "<");
  ctx->WriteDebugLog(false, "Start OPC-Server V070226");
  support::Log()->SetProgramName(kProgramName);  // so the end line names the server
  return ctx;
}

void StopServerUnits(std::unique_ptr<TDriverContext> ctx) {
  if (ctx) ctx->WriteDebugLog(false, "Stop  OPC-Server V070226");
  ctx.reset();
  support::StopIniReader();
  support::StopErrorLog();
}

}  // namespace driver
