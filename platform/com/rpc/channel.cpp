/*
 * Builds the gRPC pieces the transport uses. It makes TLS credentials for servers, which require a
 * client certificate and verify it against the configured authority, and for clients. It makes
 * channels with a short reconnect back-off and 64 MiB message limits, and sets builder options for
 * pings, handshakes and connections accepted from descriptors. ShutDown bounds a server's shutdown
 * by cutting listener connections after a delay, and ChannelReady waits for a channel to connect.
 * PrepareRemote fills the RemoteSecurity that MakeChannel uses for a remote target, and
 * RemoteFailure turns a failed first call into an HRESULT with a text naming the computer.
 */
#include "platform/com/rpc/channel.h"

#include <grpcpp/generic/async_generic_service.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace platform::com::rpc {

namespace {

// Case-insensitive substring test. The text is a copy and is lowered, but the words are not, so
// each word must already be in lower case to match. The result is true when any word occurs, and
// false for an empty list.
bool Mentions(std::string text, std::initializer_list<const char*> words) {
  // The lambda takes unsigned char so that bytes above 127 reach std::tolower as non-negative
  // values, which it requires.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return std::any_of(words.begin(), words.end(), [&](const char* w) { return text.find(w) != std::string::npos; });
}

}  // namespace

std::shared_ptr<grpc::ServerCredentials> ServerTlsCredentials(const TlsMaterial& tls) {
  // Every client must show a certificate, and it is verified against pem_root_certs (the
  // authority); a connection without one is refused.
  grpc::SslServerCredentialsOptions options(GRPC_SSL_REQUEST_AND_REQUIRE_CLIENT_CERTIFICATE_AND_VERIFY);
  options.pem_root_certs = tls.authority;
  // The one key and certificate pair the server presents to each client.
  options.pem_key_cert_pairs.push_back({tls.key, tls.certificate});
  return grpc::SslServerCredentials(options);
}

std::shared_ptr<grpc::ChannelCredentials> ClientTlsCredentials(const TlsMaterial& tls) {
  // The client checks the server's certificate against the same authority and offers its own key
  // and chain.
  grpc::SslCredentialsOptions options;
  options.pem_root_certs = tls.authority;
  options.pem_private_key = tls.key;
  options.pem_cert_chain = tls.certificate;
  return grpc::SslCredentials(options);
}

std::shared_ptr<grpc::Channel> MakeChannel(const std::string& target, const RemoteSecurity* security) {
  grpc::ChannelArguments args;
  // A restarted server is found within a few tens of milliseconds, not after the default
  // back-off of seconds. (The "minimum" back-off is left alone: gRPC takes it as the time one
  // connection attempt may last, and a loaded machine needs more than a few milliseconds.)
  args.SetInt(GRPC_ARG_INITIAL_RECONNECT_BACKOFF_MS, 20);
  args.SetInt(GRPC_ARG_MAX_RECONNECT_BACKOFF_MS, 100);
  // 64 << 20 is 64 MiB each way, above gRPC's default receive limit of 4 MiB.
  args.SetMaxReceiveMessageSize(64 << 20);
  args.SetMaxSendMessageSize(64 << 20);
  // Without security the channel is plain, but it keeps the same back-off and size limits.
  if (!security) return grpc::CreateCustomChannel(target, grpc::InsecureChannelCredentials(), args);
  // The certificate must name the computer the user asked for, whatever address it maps to.
  args.SetSslTargetNameOverride(security->computer_name);
  return grpc::CreateCustomChannel(target, security->credentials, args);
}

void PermitClientPings(grpc::ServerBuilder& builder) {
  // Pings are taken even while no call is open on the connection.
  builder.AddChannelArgument(GRPC_ARG_KEEPALIVE_PERMIT_WITHOUT_CALLS, 1);
  // A ping counts as too early only when it comes within half of kKeepaliveTimeMs, that is 500 ms,
  // of the last one.
  builder.AddChannelArgument(GRPC_ARG_HTTP2_MIN_RECV_PING_INTERVAL_WITHOUT_DATA_MS, kKeepaliveTimeMs / 2);
  // Zero strikes here means gRPC never closes a connection for pings that come too often.
  builder.AddChannelArgument(GRPC_ARG_HTTP2_MAX_PING_STRIKES, 0);
}

void LimitHandshakes(grpc::ServerBuilder& builder) {
  builder.AddChannelArgument(GRPC_ARG_SERVER_HANDSHAKE_TIMEOUT_MS, 5000);
}

std::unique_ptr<grpc::experimental::ExternalConnectionAcceptor> AddTlsAcceptor(grpc::ServerBuilder& builder,
                                                                               const TlsMaterial& tls) {
  // FROM_FD: connections come in as descriptors passed to HandOver, and each gets the server TLS
  // credentials.
  return builder.experimental().AddExternalConnectionAcceptor(
      grpc::ServerBuilder::experimental_type::ExternalConnectionType::FROM_FD, ServerTlsCredentials(tls));
}

bool TlsMaterialServes(const TlsMaterial& tls) {
  grpc::ServerBuilder builder;
  int port = 0;
  // Port 0 asks the system for a free port. gRPC writes the port it bound into `port` at
  // BuildAndStart and leaves it 0 when it could not add the port.
  builder.AddListeningPort("127.0.0.1:0", ServerTlsCredentials(tls), &port);
  grpc::CallbackGenericService nothing;  // a server serves something
  builder.RegisterCallbackGenericService(&nothing);
  std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
  // A build that failed gives null, and the material counts as refused.
  if (!server) return false;
  // A deadline of now: nothing is waited for, and the server is destroyed on return.
  server->Shutdown(std::chrono::system_clock::now());
  // Even a server that started must have bound its TLS port for the material to count.
  return port > 0;
}

void HandOver(grpc::experimental::ExternalConnectionAcceptor* acceptor, int fd) {
  grpc::experimental::ExternalConnectionAcceptor::NewConnectionParameters connection;
  // Only the descriptor is set; the other connection parameters keep their defaults.
  connection.fd = fd;
  acceptor->HandleNewConnection(&connection);
}

void ShutDown(grpc::Server& server, std::chrono::milliseconds grace, std::initializer_list<SocketListener*> listeners,
              std::chrono::milliseconds cut_after) {
  // A helper thread waits until cut_at for the shutdown to finish. If it has not finished by then,
  // the thread ends the connections of every listener given, skipping null entries, so a shutdown
  // held by an unread write can return. Example: with grace 2 s and cut_after 5 s, calls have 2 s,
  // and any connection still open at 5 s is cut.
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
  // Taken on the steady clock so that a change of the system time does not move the cut. Grace is
  // on the system clock because Shutdown takes a system_clock deadline.
  const auto cut_at = std::chrono::steady_clock::now() + cut_after;
  std::thread cutter([&] {
    std::unique_lock lock(mutex);
    // The predicate form returns true when done was set before cut_at; the shutdown finished in
    // time and nothing is cut.
    if (cv.wait_until(lock, cut_at, [&] { return done; })) return;
    // Unlocked before cutting: the main thread needs the mutex to set done while EndConnections
    // runs.
    lock.unlock();
    for (SocketListener* l : listeners)
      if (l) l->EndConnections();
  });
  // Blocks until every call has ended, or has been cancelled after the grace deadline.
  server.Shutdown(std::chrono::system_clock::now() + grace);
  {
    std::lock_guard lock(mutex);
    // done is set under the mutex so that the cutter cannot test it and then miss the
    // notification.
    done = true;
  }
  cv.notify_all();
  // Joined before returning, because the cutter refers to this frame's locals.
  cutter.join();
}

// GetState(true) makes an idle channel start connecting. The loop waits for each state change up
// to the deadline and returns false on TRANSIENT_FAILURE or SHUTDOWN, or when the deadline passes.
bool ChannelReady(grpc::Channel* channel, std::chrono::milliseconds wait) {
  auto deadline = std::chrono::system_clock::now() + wait;
  grpc_connectivity_state state = channel->GetState(true);
  while (state != GRPC_CHANNEL_READY) {
    if (state == GRPC_CHANNEL_TRANSIENT_FAILURE || state == GRPC_CHANNEL_SHUTDOWN) return false;
    if (!channel->WaitForStateChange(state, deadline)) return false;
    state = channel->GetState(true);
  }
  return true;
}

// Sorted first by status code, then by phrases in the message. A timeout comes first, then a
// certificate refused either way, then a connection closed right after it opened, and anything
// else counts as unreachable. Example: UNAVAILABLE with "SSL handshake failed" gives
// E_ACCESSDENIED and a text saying the two computers do not accept each other's certificates.
HRESULT RemoteFailure(const grpc::Status& status, const std::string& computer, const std::string& target,
                      std::string* error) {
  const std::string message = status.error_message();
  const std::string where = "computer " + computer + " (" + target + ")";
  const grpc::StatusCode code = status.error_code();
  if (code == grpc::StatusCode::DEADLINE_EXCEEDED) {
    *error = where + " did not answer in time";
    return RPC_E_TIMEOUT;
  }
  // A failed connection reports a refused handshake only in its text. Only phrases with a blank
  // count: the text also names the computer, and no computer name has one.
  const bool unavailable = code == grpc::StatusCode::UNAVAILABLE;
  // UNAUTHENTICATED counts by itself; the phrases count only together with UNAVAILABLE.
  if (code == grpc::StatusCode::UNAUTHENTICATED ||
      (unavailable && Mentions(message, {"handshake failed", "handshake read failed", "handshake write failed",
                                         "not in peer certificate", "certificate verify failed", " alert "}))) {
    *error = where + " and this computer do not accept each other's certificates: " + message;
    return E_ACCESSDENIED;
  }
  // When the other side refuses our certificate, TLS 1.3 lets it only close the connection right
  // after it was made.
  if (unavailable && Mentions(message, {"socket closed"})) {
    *error = where + " closed the connection at once: it does not accept this computer's certificate (" + message + ")";
    return E_ACCESSDENIED;
  }
  *error = "cannot reach " + where + ": " + message;
  return RPC_S_SERVER_UNAVAILABLE;
}

// The steps run in order: load the configuration, require that it exists, load this computer's TLS
// material, then find the service address. *security is written only after all of them succeed.
HRESULT PrepareRemote(const std::string& config_file, const std::string& computer, HostPort* service,
                      RemoteSecurity* security, std::string* error) {
  RemoteConfig config;
  // LoadRemoteConfig's own text stays in *error.
  if (!LoadRemoteConfig(config_file, &config, error)) return RPC_S_SERVER_UNAVAILABLE;
  // The configuration loaded but does not exist. The text tells apart no file being named from a
  // named file that is absent.
  if (!config.exists) {
    *error = "cannot reach computer " + computer + ": remote access is not configured (" +
             (config.file.empty() ? std::string("no configuration file") : config.file + " does not exist") + ")";
    return RPC_S_SERVER_UNAVAILABLE;
  }
  TlsMaterial tls;
  if (!LoadTlsMaterial(config, &tls, error)) {
    *error = "cannot reach computer " + computer + " without this computer's certificate: " + *error;
    return E_ACCESSDENIED;
  }
  if (!ServiceAddress(config, computer, service, error)) return RPC_S_SERVER_UNAVAILABLE;
  security->credentials = ClientTlsCredentials(tls);
  // The trimmed name is what MakeChannel sets as the TLS target name override.
  security->computer_name = TrimComputerName(computer);
  return S_OK;
}

}  // namespace platform::com::rpc
