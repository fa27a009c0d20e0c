// The host's batches of reads and writes against the register image of a driver context.
#pragma once

#include <cstdint>

#include "platform/toolkit/toolkit_host.h"
#include "server/driver/driver_context.h"

namespace opc {

// Works each record of the batch (operation kRequestRead or kRequestWrite) and sets its State,
// Quality and Result. Nothing thrown inside leaves it: a failure ends the batch with a log line.
void HandleDARequests(driver::TDriverContext& ctx, int32_t operation, int32_t count,
                      platform::toolkit::TDARequest* records);

}  // namespace opc
