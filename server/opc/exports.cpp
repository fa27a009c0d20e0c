// The server's life for the host: the start-up record at load, the configuration at
// SOXpSInitialize, the namespace at SOXpSBuildDANameSpace, the driver thread at SOXpSStart, the
// request batches at SOXpSHandleDARequests, and the teardown at SOXpSStop. All five work on the
// one state of the library; what they call below is handed its driver context.
#include "server/opc/exports.h"

#include <exception>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <utility>

#include "platform/cp1252.h"
#include "platform/no_destroy.h"
#include "server/driver/error_codes.h"
#include "server/driver/model/config_loader.h"
#include "server/driver/utilities.h"
#include "server/opc/debug_window.h"
#include "server/opc/log_codes.h"
#include "server/opc/name_space.h"
#include "server/opc/requests.h"
#include "support/error_log.h"
#include "support/log_text.h"

namespace opc {

namespace {

using driver::WriteLog;
using platform::toolkit::TServerInitData;

constexpr int32_t kHostTraceLevels = 0x10000003;
constexpr const char* kServerName = "Qar OPC DA Server for Radiomodems";

// The exports unit's state, from the library's load to its unload.
struct TServer {
  explicit TServer(std::unique_ptr<driver::TDriverContext> ctx) : Driver(std::move(ctx)), DebugSource(*Driver) {}

  std::unique_ptr<driver::TDriverContext> Driver;
  TServerInitData InitData{};
  std::string TraceFile1, TraceFile2;  // what the start-up record points to
  std::unique_ptr<driver::TDriverThread> TreiberThread;
  void* DebugWindow = nullptr;
  // The window reads it until it has closed, which FreeAll waits for.
  TDriverDebugSource DebugSource;
};

// Made when the library is loaded, so every export finds it; none is there only before the
// unit's start-up and after its shutdown, when the exports do nothing.
constinit platform::NoDestroy<std::unique_ptr<TServer>> server_storage;
constinit std::unique_ptr<TServer>& server = server_storage.value;

std::unique_ptr<driver::TDriverThread> MakeDriverThread(driver::TDriverContext& ctx, int32_t modus) {
  if (modus == 0) return driver::TModbus::Create(ctx);
  if (modus == 1 || modus == 2) return driver::tMOP::Create(ctx);
  return nullptr;
}
constinit DriverThreadFactory thread_factory = MakeDriverThread;

void FillServerInitData(TServer& s) {
  TServerInitData& d = s.InitData;
  d = TServerInitData{};
  d.ClassId = *platform::com::GuidFromString(driver::kServerClsid);
  d.ProgId = "Qar.OPC_DA_Server_RM.1";
  d.VersionIndependentProgId = "Qar.OPC_DA_Server_RM";
  d.ServerName = kServerName;
  d.UpdateRate = 2000;
  d.ExtraText1 = d.ExtraText2 = d.ExtraText3 = "";
  d.MajorVersion = 1;
  d.MinorVersion = 1;
  d.BuildNumber = 0;
  d.VendorInfo = "Qar OPC DA Server V070226";
  d.DebugMode = support::Log()->Debug() ? 1 : 0;
  d.Description = kServerName;
  d.Flags = 101;
  d.ExtraText4 = d.ExtraText5 = d.ExtraText6 = "";
  s.TraceFile1 = s.Driver->ServerDir + "PROBLEM8.txt";
  s.TraceFile2 = s.Driver->ServerDir + "PROBLEM9.txt";
  d.TraceFile1 = s.TraceFile1.c_str();
  d.TraceFile2 = s.TraceFile2.c_str();
  d.TraceFileSize = 50000;
  d.TraceLevel1 = 0;
  d.TraceLevel2 = 0;
}

// The thread, the window and the station list, in this order; logs what it frees.
void FreeAll(TServer& s, bool log) {
  if (s.TreiberThread) {
    s.TreiberThread->Terminate();
    s.TreiberThread->WaitFor();
    // The window may still refresh until it is closed below; it must not read the protocol
    // object that is freed now.
    s.DebugSource.SetProtocol(nullptr);
    if (log) WriteLog("SOXpSStop: Terminate TreiberThread OK");
    s.TreiberThread.reset();
    if (log) WriteLog("SOXpSStop: Free TreiberThread OK");
  }
  if (s.DebugWindow) {
    CloseDebugWindow(s.DebugWindow);
    s.DebugWindow = nullptr;
  }
  std::unique_ptr<driver::TFML> fml;
  {
    // Taken out under the lock: a request still in flight then finds no station list.
    std::unique_lock lock(s.Driver->RegisterLock);
    fml = std::move(s.Driver->FML);
  }
  if (fml) {
    fml.reset();
    if (log) WriteLog("SOXpSStop: Free FML (inkl. aller FuMo) OK");
  }
}

void ReportFailure(const driver::TDriverContext& ctx) {
  const int32_t code = ctx.FatalErrorCode;
  // The user is told the cause: the first error, not what later steps recorded because of it.
  driver::TFatalError shown = ctx.FirstFatalError();
  if (shown.Code == 0) shown = {code, ctx.FailItemName()};
  std::string text = driver::GetErrorMsg(ctx.ServerDir, shown.Code);
  if (!shown.Item.empty()) text += "\r" + shown.Item;
  const std::string box = "OPC-Server could not be started!\r" + text;
  // Without a display the box returns at once; its text then goes to the log as well.
  if (!QarMessageBox("Error", box.c_str())) WriteLog(box);
  WriteLog("SOXpSStart: FALSE; FatalError=-$" + NegHex2(code));
}

void Initialize(TServer& s) {
  driver::TDriverContext& ctx = *s.Driver;
  WriteLog("SOXpSInitialize: Start; Version=070226");
  const std::string arg = platform::UpperCase1252(QarHostFirstArgument());
  if (arg != "-REGSERVER" && arg != "-UNREGSERVER") ctx.RecordFatalError(driver::CreateFML(ctx));
  if (support::TestDbgFlag(16)) {
    s.InitData.TraceLevel1 = kHostTraceLevels;
    s.InitData.TraceLevel2 = kHostTraceLevels;
  }
  WriteLog("SOXpSInitialize: iFatalError=-$" + NegHex2(ctx.FatalErrorCode) + ")");
}

int32_t Start(TServer& s) {
  driver::TDriverContext& ctx = *s.Driver;
  bool started = false;
  const int32_t modus = ctx.Options.MODUS;
  if (ctx.FatalErrorCode != 0) {
    WriteLog("SOXpSStart: FatalError=-$" + NegHex2(ctx.FatalErrorCode));
  } else if (support::Log()->Demo()) {
    started = true;
  } else {
    WriteLog("SOXpSStart: Modus=" + support::IntStr(modus));
    s.TreiberThread = thread_factory(ctx, modus);
    if (s.TreiberThread) {
      started = true;
      try {
        s.TreiberThread->Resume();
      } catch (...) {
        started = false;
      }
    }
  }
  if (started && support::TestDbgFlag(128)) {
    driver::TCustomFunk* protocol = nullptr;
    if ((modus == 1 || modus == 2) && dynamic_cast<driver::tMOP*>(s.TreiberThread.get()))
      protocol = s.TreiberThread->Funk();
    s.DebugSource.SetProtocol(protocol);
    s.DebugWindow = OpenDebugWindow(s.DebugSource);
  }
  if (started)
    WriteLog("SOXpSStart: OPC-Server erfolgreich gestartet!");
  else
    ReportFailure(ctx);
  return started ? 1 : 0;
}

}  // namespace

void StartExportsUnit(std::unique_ptr<driver::TDriverContext> driver) {
  server = std::make_unique<TServer>(std::move(driver));
  FillServerInitData(*server);
}

std::unique_ptr<driver::TDriverContext> StopExportsUnit() {
  if (!server) return nullptr;
  // A host that unloads without SOXpSStop must not leave the driver thread running in code
  // that is about to go away.
  FreeAll(*server, false);
  std::unique_ptr<driver::TDriverContext> driver = std::move(server->Driver);
  server.reset();
  return driver;
}

TServerInitData& ServerInitData() { return server->InitData; }

driver::TDriverContext& DriverContext() { return *server->Driver; }

void SetDriverThreadFactory(DriverThreadFactory factory) { thread_factory = factory ? factory : MakeDriverThread; }

driver::TDriverThread* TreiberThread() { return server ? server->TreiberThread.get() : nullptr; }

void* DebugWindow() { return server ? server->DebugWindow : nullptr; }

}  // namespace opc

using driver::WriteLog;

platform::toolkit::TServerInitData* SOXpSInitialize() {
  opc::TServer* s = opc::server.get();
  if (!s) return nullptr;
  try {
    opc::Initialize(*s);
  } catch (const std::exception& e) {
    WriteLog(std::string("SOXpSInitialize: Exception=") + e.what());
  } catch (...) {
  }
  return &s->InitData;
}

void SOXpSBuildDANameSpace(TCreateNode createNode, TCreateTag createTag, TCreateProperty createProperty) {
  opc::TServer* s = opc::server.get();
  if (!s) return;
  try {
    opc::TNameSpaceBuilder(*s->Driver, createNode, createTag, createProperty).Build();
  } catch (...) {
  }
}

int32_t SOXpSStart() {
  opc::TServer* s = opc::server.get();
  if (!s) return 0;
  try {
    return opc::Start(*s);
  } catch (const std::exception& e) {
    WriteLog(std::string("SOXpSStart: Exception=") + e.what());
  } catch (...) {
  }
  return 0;
}

void SOXpSHandleDARequests(int32_t operation, int32_t count, platform::toolkit::TDARequest* records) {
  opc::TServer* s = opc::server.get();
  if (s) opc::HandleDARequests(*s->Driver, operation, count, records);  // catches what it throws
}

void SOXpSStop() {
  opc::TServer* s = opc::server.get();
  if (!s) return;
  try {
    opc::FreeAll(*s, true);
  } catch (const std::exception& e) {
    WriteLog(std::string("SOXpSStop: Exception=") + e.what());
  } catch (...) {
  }
}
