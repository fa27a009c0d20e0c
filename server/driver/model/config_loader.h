// Loading of the server's configuration: the options of Ostrel.PAR and Ostrel.INI, the
// central modem, the outstations with their "+" sections, system registers and channels,
// and, with PERMANENTDATEN, the station states. Builds the station list of a driver context.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "server/driver/model/fumo.h"

namespace driver {

class TDriverContext;

// Builds ctx.FML and ctx.Options from the files in ctx.ServerDir. 0 on success, else a negative
// error code (logged). On failure FML keeps what was built.
int32_t CreateFML(TDriverContext& ctx);

// A driver context on the server folder with its configuration loaded: CreateFML's result is its
// FatalErrorCode (0 when it loaded).
std::unique_ptr<TDriverContext> LoadNetwork(std::string serverDir);

// The station's channel section in Ostrel.INI: "ADR" and its address in at least three digits
// (ADR007); the central modem's is ADR0-1. Its "+" section has this name followed by "+".
std::string ChannelSection(const TFuMo& station);

}  // namespace driver
