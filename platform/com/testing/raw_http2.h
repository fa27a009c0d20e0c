// For tests and benchmarks: a client that speaks HTTP/2 by hand on a server's Unix socket, as a
// careless or hostile program can: it opens calls whose answers it never lets the server send
// (a receive window of 0), may leave the server's settings unacknowledged, and reads only when
// asked to.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

namespace platform::com::testing {

class RawHttp2 {
 public:
  explicit RawHttp2(const std::string& socket_path) {
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socket_path.c_str());
    if (fd_ >= 0 && connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      close(fd_);
      fd_ = -1;
    }
  }
  ~RawHttp2() {
    if (fd_ >= 0) close(fd_);
  }
  RawHttp2(const RawHttp2&) = delete;
  RawHttp2& operator=(const RawHttp2&) = delete;

  bool Connected() const { return fd_ >= 0; }

  // The client preface and settings: the server may send no data on any call (its window is 0).
  bool Greet() {
    static const char kPreface[] = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
    const std::string window_zero = {0x00, 0x04, 0x00, 0x00, 0x00, 0x00};  // INITIAL_WINDOW_SIZE = 0
    return Send(std::string(kPreface, sizeof kPreface - 1)) && Send(Frame(kSettings, 0, 0, window_zero));
  }

  // Reads until the server's settings came, acknowledges them and returns the number of calls
  // it takes at once on a connection (0 when it names none, or sent none within the wait).
  uint32_t AcknowledgeSettings(std::chrono::milliseconds wait = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (!settings_seen_ && ReadFrame(deadline)) {
    }
    if (settings_seen_) Send(Frame(kSettings, kAck, 0, ""));
    return max_streams_;
  }

  // Opens one call of the method (e.g. "/qar.com.OpcServer/GetStatus") with the message, in the
  // session when one is named; false once the server no longer takes what is sent.
  bool Call(const std::string& method, const std::string& message = "", const std::string& session = "") {
    std::string block = Header(":method", "POST") + Header(":scheme", "http") + Header(":path", method) +
                        Header(":authority", "localhost") + Header("content-type", "application/grpc") +
                        Header("te", "trailers");
    if (!session.empty()) block += Header("qar-session", session);
    std::string data(1, '\0');  // not compressed
    for (int shift = 24; shift >= 0; shift -= 8) data += static_cast<char>((message.size() >> shift) & 0xFF);
    data += message;
    const uint32_t stream = next_stream_;
    next_stream_ += 2;
    return Send(Frame(kHeaders, kEndHeaders, stream, block) + Frame(kData, kEndStream, stream, data));
  }

  // Reads what the server sends until it ends the connection; false when it has not within the
  // wait.
  bool AwaitEnd(std::chrono::milliseconds wait = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (ReadFrame(deadline)) {
    }
    return ended_;
  }

  // Reads until the server has begun to answer n calls (sent their headers, which need no
  // room); false when it has not within the wait.
  bool AwaitAnswersBegun(size_t n, std::chrono::milliseconds wait = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (heads_ < n && ReadFrame(deadline)) {
    }
    return heads_ >= n;
  }

  // Calls the server refused one by one (RST_STREAM) so far, and whether it said GOAWAY.
  size_t Resets() const { return resets_; }
  bool GoAway() const { return goaway_; }

 private:
  static constexpr uint8_t kData = 0x0, kHeaders = 0x1, kReset = 0x3, kSettings = 0x4, kGoAway = 0x7;
  static constexpr uint8_t kAck = 0x1, kEndStream = 0x1, kEndHeaders = 0x4;

  static std::string Frame(uint8_t type, uint8_t flags, uint32_t stream, const std::string& payload) {
    std::string f;
    f += static_cast<char>((payload.size() >> 16) & 0xFF);
    f += static_cast<char>((payload.size() >> 8) & 0xFF);
    f += static_cast<char>(payload.size() & 0xFF);
    f += static_cast<char>(type);
    f += static_cast<char>(flags);
    for (int shift = 24; shift >= 0; shift -= 8) f += static_cast<char>((stream >> shift) & 0xFF);
    return f + payload;
  }
  // A literal header field, not indexed, without Huffman coding (names and values under 127).
  static std::string Header(const std::string& name, const std::string& value) {
    return std::string(1, '\0') + static_cast<char>(name.size()) + name + static_cast<char>(value.size()) + value;
  }

  bool Send(const std::string& bytes) {
    for (size_t sent = 0; sent < bytes.size();) {
      const ssize_t n = send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<size_t>(n);
    }
    return true;
  }
  // Reads n bytes into out; false at the end of the connection or of the wait.
  bool Read(size_t n, std::string* out, std::chrono::steady_clock::time_point deadline) {
    out->clear();
    while (out->size() < n) {
      using std::chrono::milliseconds;
      const auto left = std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(std::max<int64_t>(left.count(), 0))) <= 0) {
        if (left.count() <= 0) return false;
        continue;
      }
      char buf[16384];
      const ssize_t got = recv(fd_, buf, std::min(sizeof buf, n - out->size()), 0);
      if (got <= 0) {
        ended_ = true;
        return false;
      }
      out->append(buf, static_cast<size_t>(got));
    }
    return true;
  }
  bool ReadFrame(std::chrono::steady_clock::time_point deadline) {
    std::string head, payload;
    if (ended_ || !Read(9, &head, deadline)) return false;
    const auto byte = [&](size_t i) { return static_cast<uint8_t>(head[i]); };
    const size_t length = size_t{byte(0)} << 16 | size_t{byte(1)} << 8 | byte(2);
    if (!Read(length, &payload, deadline)) return false;
    if (byte(3) == kHeaders) ++heads_;
    if (byte(3) == kReset) ++resets_;
    if (byte(3) == kGoAway) goaway_ = true;
    if (byte(3) == kSettings && !(byte(4) & kAck)) {
      settings_seen_ = true;
      for (size_t at = 0; at + 6 <= payload.size(); at += 6) {
        const auto p = [&](size_t i) { return static_cast<uint8_t>(payload[at + i]); };
        if ((p(0) << 8 | p(1)) == 0x3)
          max_streams_ = uint32_t{p(2)} << 24 | uint32_t{p(3)} << 16 | uint32_t{p(4)} << 8 | p(5);
      }
    }
    return true;
  }

  int fd_ = -1;
  uint32_t next_stream_ = 1;
  bool settings_seen_ = false, ended_ = false, goaway_ = false;
  uint32_t max_streams_ = 0;
  size_t resets_ = 0, heads_ = 0;
};

}  // namespace platform::com::testing
