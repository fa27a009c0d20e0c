// Channels and credentials of the transport: plain on this computer's Unix-domain sockets,
// mutual TLS over TCP to other computers (each side shows a certificate the configured
// authority signed; a client also checks that the server's certificate names the computer it
// asked for). Internal to the transport, its service and its servers.
#pragma once

#include <grpcpp/grpcpp.h>

#include <chrono>
#include <initializer_list>
#include <memory>
#include <string>

#include "platform/com/hresult.h"
#include "platform/com/rpc/remote_config.h"
#include "platform/com/rpc/socket_listener.h"

namespace platform::com::rpc {

// How a client reaches another computer: its credentials and the name its certificate must
// carry.
struct RemoteSecurity {
  std::shared_ptr<grpc::ChannelCredentials> credentials;
  std::string computer_name;
};

std::shared_ptr<grpc::ServerCredentials> ServerTlsCredentials(const TlsMaterial& tls);
std::shared_ptr<grpc::ChannelCredentials> ClientTlsCredentials(const TlsMaterial& tls);

// How a client finds out, without a call of its own, that its server does not answer (stopped,
// hung, its computer out of reach): its connection's watch asks the server for its status every
// kWatchIntervalMs and counts it as not answering while an answer is kNoAnswerMs late. (A
// server that is merely slow, on a machine loaded with other work, must not count: a second
// was seen to pass.) A stall does not end the connection: the server's answer takes it up
// again. Only the other side's closing ends it, or on TCP the system's giving up on a computer
// that no longer acknowledges.
inline constexpr int kWatchIntervalMs = 250;
inline constexpr int kNoAnswerMs = 3000;
// How often a client that waits for its server to run again tries to connect.
inline constexpr int kAwaitIntervalMs = 1000;

// Pings of the transport itself, which clients of this system no longer send: a server still
// takes them at this rate (PermitClientPings).
inline constexpr int kKeepaliveTimeMs = 1000;

// A channel to target; plain without security.
std::shared_ptr<grpc::Channel> MakeChannel(const std::string& target, const RemoteSecurity* security = nullptr);

// Lets a server take pings from its clients: by default gRPC takes pings more often than every
// few minutes, on a connection that carries nothing else, for misbehaviour and closes it.
void PermitClientPings(grpc::ServerBuilder& builder);

// Closes a peer that has not finished its TLS handshake, and sent its HTTP/2 settings, within a
// few seconds: each one holds a descriptor, and the transport's own limit is minutes.
void LimitHandshakes(grpc::ServerBuilder& builder);

// The way a server's TLS connections come in from a listener of its own (the transport's own
// listener gives up for good the first time file descriptors run out). Added to the builder
// before the server is built; it must live as long as the server.
std::unique_ptr<grpc::experimental::ExternalConnectionAcceptor> AddTlsAcceptor(grpc::ServerBuilder& builder,
                                                                               const TlsMaterial& tls);
// Whether the transport takes certificate and key for a server (they belong together). It
// looks at them only where it listens on a port itself, so this listens a moment on a free
// port of the loopback address.
bool TlsMaterialServes(const TlsMaterial& tls);
// Hands a connection's descriptor in.
void HandOver(grpc::experimental::ExternalConnectionAcceptor* acceptor, int fd);

// Shuts the server down: calls in progress have `grace` to end. The shutdown waits, whatever its
// deadline, for a write to a client that stopped reading (its process stopped, its computer
// gone) as long as the connection lives, so the listeners' connections still open `cut_after`
// from now are ended.
void ShutDown(grpc::Server& server, std::chrono::milliseconds grace, std::initializer_list<SocketListener*> listeners,
              std::chrono::milliseconds cut_after);

// Waits (real time, bounded) for the channel to connect; gives up at once when the endpoint
// refuses, so a dead server's left-over record costs no waiting.
bool ChannelReady(grpc::Channel* channel, std::chrono::milliseconds wait);

// The code for a failed first call to another computer: E_ACCESSDENIED when the other side
// would not take our certificate or we would not take its, RPC_E_TIMEOUT when it did not answer
// in time, RPC_S_SERVER_UNAVAILABLE otherwise. *error gets a text that names the computer.
HRESULT RemoteFailure(const grpc::Status& status, const std::string& computer, const std::string& target,
                      std::string* error);

// What a client needs to call another computer, from the remote-access configuration: the
// service's address and the security. Fails (RPC_S_SERVER_UNAVAILABLE or E_ACCESSDENIED, with a
// text) when the configuration or this computer's certificate cannot be read: never plain TCP.
HRESULT PrepareRemote(const std::string& config_file, const std::string& computer, HostPort* service,
                      RemoteSecurity* security, std::string* error);

}  // namespace platform::com::rpc
