// The start-up and shutdown of the server library's global state. One explicit sequence, run
// when the library is loaded, and its reverse when it is unloaded, so that no unit depends on
// the order of static initialisers across files.
#pragma once

#include <memory>

namespace driver {

class TDriverContext;

// In this order: the error log, the INI reader, the driver's state on the server folder that the
// registry names (made the current directory; the trace file's start line), the program name for
// the log's end line. The library's exports own the state returned.
std::unique_ptr<TDriverContext> StartServerUnits();
// The reverse: the trace file's stop line, the state freed, the INI reader, the error log.
void StopServerUnits(std::unique_ptr<TDriverContext> ctx);

}  // namespace driver
