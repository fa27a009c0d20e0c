// What a proxy tells of the connection to the process that serves its object: whether that
// server answers now, and each change of it. Objects of this process offer no such interface:
// nothing stands between them and their caller.
#pragma once

#include <functional>

#include "platform/com/opc_types.h"
#include "platform/com/unknown.h"

namespace platform::com {

enum class ConnectionState {
  // Calls go through.
  kAnswering,
  // The server has not answered for a moment (stopped, hung, out of reach): calls fail at once,
  // and the connection is kept for when it answers again.
  kNotAnswering,
  // The connection is gone for good: the server ended or closed it.
  kEnded,
};

class IConnectionState : public virtual IUnknown {
 public:
  static constexpr IID kIid{0x98A80D84, 0x16B5, 0x4BA3, {0x8B, 0x34, 0x5A, 0x82, 0x49, 0xD9, 0x1D, 0x6E}};
  virtual ConnectionState State() = 0;
  // on_change runs on the proxy's apartment at each change, in order and never inside a call;
  // kEnded comes once and last, and not when the client lets go of the connection itself.
  virtual void Watch(std::function<void(ConnectionState)> on_change) = 0;
  // The server's status as the proxy last found it out, without waiting on the server (a status
  // poll must not hold its caller); RPC_E_TIMEOUT while the server does not answer,
  // RPC_E_DISCONNECTED once the connection has ended.
  virtual HRESULT WatchedStatus(OPCSERVERSTATUS* status) = 0;
};

inline constexpr const IID& IID_IConnectionState = IConnectionState::kIid;

}  // namespace platform::com
