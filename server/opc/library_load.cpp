// The server library's global state starts when the host loads the library and stops when it
// unloads it, through one explicit unit sequence. These hooks run outside the order of C++
// static initialisers, so every global the units touch is constant-initialised and never
// destroyed (constinit, platform::NoDestroy).
#include "server/driver/units.h"
#include "server/opc/exports.h"

namespace {

// The exports unit starts last (it takes the driver's state and fills the start-up record) and
// stops first, handing the state back, so the error log still writes its end line last.
__attribute__((constructor)) void OnLoad() { opc::StartExportsUnit(driver::StartServerUnits()); }

__attribute__((destructor)) void OnUnload() { driver::StopServerUnits(opc::StopExportsUnit()); }

}  // namespace
