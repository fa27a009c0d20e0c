// The client side of the transport: creating a server object in another process, by CLSID
// or ProgID as COM activation does, and the proxies that implement the OPC interfaces over
// the connection.
//
// Activation looks the class up in the registry. A running server has recorded its endpoint
// there; when none is running (or the record is stale), the class's LocalServer32 program is
// started with "-Embedding" and waited for, up to start_timeout_ms on the given clock.
//
// On another computer, that computer's OPC service does the same with its own registry and
// names the port where the server takes calls from other computers; the client then connects
// there. Both connections use the TLS of the remote-access configuration (remote_config.h).
// A ProgID is resolved on this computer: another computer's server is named by its CLSID.
//
// Callbacks to the sinks a client advises reach it on its apartment, in the order the server
// sent them, and never inside a call. While the apartment's loop is held up, ordinary data
// changes for one sink that wait there merge into one (item by item, the latest value and
// quality winning); every other callback waits as it came. When the server goes away, every
// later call on its proxies returns RPC_E_DISCONNECTED at once and no further callback arrives.
// When the client lets go of all its proxies the connection closes, and the server removes the
// client's groups.
//
// A server that stops answering (stopped, hung, out of reach) keeps its connection: the
// connection's watch (channel.h) finds it within kNoAnswerMs, gives up the calls that wait for
// it (RPC_E_TIMEOUT) and fails every call at once, unsent, until the server answers again; then
// the client carries on where it stood, its groups and advises as they were. A server proxy
// tells this through IConnectionState (connection_state.h), which also gives the status the
// watch got last, so that a status poll never waits on its server.
//
// The connection holds an advised sink until Unadvise (or until it closes); a sink that holds
// the server's proxies strongly keeps the connection open.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/clock.h"
#include "platform/com/apartment.h"
#include "platform/com/guid.h"
#include "platform/com/hresult.h"
#include "platform/com/rpc/remote_config.h"
#include "platform/com/unknown.h"
#include "platform/registry.h"

namespace platform::com::rpc {

struct ActivationOptions {
  Apartment* apartment = nullptr;  // MainApartment() when null
  platform::Clock* clock = nullptr;  // DefaultClock() when null: measures the start-up wait
  uint32_t start_timeout_ms = 10000;
  // The time one call may take while its server answers the connection's watch.
  uint32_t call_timeout_ms = 30000;
  // False: only a server that runs already is connected to, its program is never started (on
  // another computer, its OPC service starts none either).
  bool start_program = true;
  // Blank or this computer's own name (any case): this computer. Any other name: that
  // computer, through its OPC service.
  std::string computer_name;
  std::string registry_file = platform::Registry::DefaultFile();
  std::string remote_config_file = DefaultRemoteConfigFile();
};

// Creates a server object of the class; *out answers the interfaces the server offers.
// Failures: REGDB_E_CLASSNOTREG (class not registered), CO_E_APPNOTFOUND (its program cannot
// be started), CO_E_SERVER_EXEC_FAILURE (the program did not come up in time or ended),
// RPC_E_DISCONNECTED (the server refused or went away); for another computer also
// RPC_S_SERVER_UNAVAILABLE (not reachable, or remote access not configured here) and
// E_ACCESSDENIED (a certificate missing here or not accepted). error_text says which and why.
HRESULT CreateServer(const CLSID& clsid, const ActivationOptions& options, std::shared_ptr<IUnknown>* out,
                     std::string* error_text = nullptr);
// The same by name: a ProgID, or a CLSID text in braces (CO_E_CLASSSTRING when it is neither).
HRESULT CreateServerByName(const std::string& name, const ActivationOptions& options,
                           std::shared_ptr<IUnknown>* out, std::string* error_text = nullptr);
// Connects to a server at a known endpoint ("unix:<path>"), without the registry.
HRESULT ConnectServer(const std::string& target, const CLSID& clsid, const ActivationOptions& options,
                      std::shared_ptr<IUnknown>* out, std::string* error_text = nullptr);

// Waits for the server of the class to run (again), never starting it: tries to connect every
// kAwaitIntervalMs on a thread of its own, and on the first success runs on_back with the new
// server object on the apartment. The wait ends when the returned object goes (which waits for
// an attempt under way, at most about kAwaitIntervalMs); on_back never runs after that.
std::shared_ptr<void> AwaitServer(const CLSID& clsid, const ActivationOptions& options,
                                  std::function<void(std::shared_ptr<IUnknown>)> on_back);

// True for a blank name and for this computer's own name, compared ignoring case.
bool IsLocalComputer(const std::string& computer_name);
// The same against a given host name: blank, equal ignoring case, or a short name ("plant1") and
// a full name that begins with it ("plant1.example.com"), either way round.
bool NamesThisComputer(const std::string& computer_name, const std::string& host_name);

}  // namespace platform::com::rpc
