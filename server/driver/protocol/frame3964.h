// The framing of the 3964R line procedure, free of I/O: the frame of a telegram, the CRC
// variant of station requests, the partner's replies, a frame body read byte by byte and the
// checks of a received body. TCustomFunk moves these bytes over the serial port.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace driver {

inline constexpr char kSTX = 0x02;
inline constexpr char kETX = 0x03;
inline constexpr char kDLE = 0x10;
inline constexpr char kNAK = 0x15;
// A telegram, an answer and a received frame body hold at most this many bytes.
inline constexpr size_t kMaxTelegram = 255;

// XOR of all bytes.
uint8_t BlockCheck(std::string_view bytes);

// The frame that follows the STX/DLE handshake: every DLE of the telegram sent twice, then
// DLE, ETX and the block check byte over all of it (a doubled DLE cancels out).
std::string BuildFrame(std::string_view tel);

// CRC variant of a station request: when the telegram is longer than 2 bytes, starts with
// 0x60 and its second byte is not 0, the first byte becomes 0x61 and the CRC-16 over the
// changed telegram is appended, low byte first. Returns whether the telegram changed.
bool ApplyCrcVariant(std::string& tel);

// Result of sending a telegram: the partner's reply to our STX, then to the frame. The numbers
// are the ones the log lines show.
enum class TSendeErg : int32_t {
  Ok = 0,              // the frame acknowledged with DLE
  NoReplyToStx = -1,
  StxConflict = 1,     // the partner sent STX too; the caller gives way with NAK
  NakToStx = 2,
  OtherToStx = 3,      // another byte, or a DLE with a line error; the caller pauses
  NoReplyToFrame = -2,
  NakToFrame = 4,
  OtherToFrame = 5,    // as OtherToStx
};

// Result of the partner's reply (at most one byte) to our STX: Ok for DLE (go on with the frame),
// NoReplyToStx, StxConflict, NakToStx or OtherToStx.
TSendeErg StxReplyResult(std::string_view reply, bool lineError);
// Result of the reply to the frame: Ok, NoReplyToFrame, NakToFrame or OtherToFrame.
TSendeErg FrameReplyResult(std::string_view reply, bool lineError);

// Result of receiving a frame; the numbers are the ones the log lines show.
enum class TLeseErg : int32_t {
  Ok = 0,         // a good frame, its payload taken
  Nothing = -1,   // nothing came within the wait
  NotStx = 1,     // the first byte was no STX (NAK sent, receive queue purged)
  NoBody = -2,    // nothing after our DLE
  TooShort = 2,   // a body shorter than 4 bytes
  NoEtx = 3,      // no DLE ETX before the block check byte
  BadCheck = 4,   // a wrong block check byte, or a wrong CRC of an 0xE1 answer
};
// A frame body came but was damaged: it goes to the trace file.
inline bool Damaged(TLeseErg e) { return e == TLeseErg::TooShort || e == TLeseErg::NoEtx || e == TLeseErg::BadCheck; }

// The body of a received frame after our DLE, fed one byte at a time: a DLE pair stays a
// pair, DLE ETX is followed by the block check byte, which completes the frame.
class TFrameBody {
 public:
  explicit TFrameBody(size_t maxLen = kMaxTelegram) : max_len_(maxLen < kMaxTelegram ? maxLen : kMaxTelegram) {}
  // Appends the byte; false once the frame is complete. A body that would pass maxLen bytes
  // throws std::length_error and keeps what it had. A DLE pair takes one place: the doubling is
  // the line's coding of one byte, so an answer's room does not depend on its values.
  bool Add(char b);
  const std::string& Data() const { return data_; }

 private:
  size_t max_len_;
  size_t places_ = 0;  // bytes of the body with each pair counted once
  std::string data_;
  bool after_dle_ = false;
  bool bcc_next_ = false;
};

struct TFrameCheck {
  TLeseErg result = TLeseErg::Ok;  // Ok, NoBody, TooShort, NoEtx or BadCheck
  std::string answer;   // the payload of a good frame
};

// The checks of a received body: NoBody when empty, TooShort, NoEtx, BadCheck (also for a wrong
// CRC of an answer starting 0xE1).
// A good frame gives its payload with DLE pairs made single and, for 0xE1, the CRC removed.
TFrameCheck CheckFrame(std::string_view body);

// Each byte as two upper-case hex digits and a blank, cut at 255 characters.
std::string StrToHex(std::string_view s);

}  // namespace driver
