/*
 * Implements the 3964R framing without any I/O. BuildFrame doubles each DLE of a telegram and
 * closes it with DLE, ETX and an XOR block check, and ApplyCrcVariant turns a 0x60 station request
 * into its CRC form. The two reply classifiers map the partner's first byte to a TSendeErg. On the
 * receive side, TFrameBody collects a body byte by byte up to its block check, and CheckFrame then
 * checks that body, makes DLE pairs single and strips the framing (and, for an 0xE1 answer, the
 * CRC) to give the payload.
 */
#include "server/driver/protocol/frame3964.h"

#include <stdexcept>

#include "server/driver/utilities.h"
#include "support/log_text.h"

namespace driver {

uint8_t BlockCheck(std::string_view bytes) {
  uint8_t x = 0;
  for (unsigned char b : bytes) x ^= b;
  return x;
}

std::string BuildFrame(std::string_view tel) {
  std::string frame;
  frame.reserve(tel.size() * 2 + 3);
  for (char b : tel) {
    frame += b;
    if (b == kDLE) frame += kDLE;
  }
  frame += kDLE;
  frame += kETX;
  // The XOR runs over the doubled bytes, so a pair cancels out. For example, a telegram of 10 05
  // gives the frame 10 10 05 10 03, and its check byte is 05^10^03 = 0x16.
  frame += char(BlockCheck(frame));
  return frame;
}

bool ApplyCrcVariant(std::string& tel) {
  // Any telegram that fails these conditions is left untouched. The first byte is changed before
  // the CRC is computed, so the CRC covers the 0x61.
  if (tel.size() <= 2 || uint8_t(tel[0]) != 0x60 || tel[1] == 0) return false;
  tel[0] = char(0x61);
  uint16_t crc = CalcCRC16(tel);
  tel += char(crc & 0xFF);
  tel += char(crc >> 8);
  return true;
}

TSendeErg StxReplyResult(std::string_view reply, bool lineError) {
  if (reply.empty()) return TSendeErg::NoReplyToStx;
  // A DLE that arrives with a line error falls through to OtherToStx, because DLE is neither NAK
  // nor STX.
  if (reply[0] == kDLE && !lineError) return TSendeErg::Ok;
  if (reply[0] == kNAK) return TSendeErg::NakToStx;
  if (reply[0] == kSTX) return TSendeErg::StxConflict;
  return TSendeErg::OtherToStx;
}

TSendeErg FrameReplyResult(std::string_view reply, bool lineError) {
  if (reply.empty()) return TSendeErg::NoReplyToFrame;
  if (reply[0] == kDLE && !lineError) return TSendeErg::Ok;
  if (reply[0] == kNAK) return TSendeErg::NakToFrame;
  return TSendeErg::OtherToFrame;
}

bool TFrameBody::Add(char b) {
  // Only the second byte of a DLE pair is free. The ETX after a DLE and the block check byte each
  // take a place. With maxLen 3, the bytes 41 10 10 42 fit, because the pair counts once.
  const bool pairEnd = after_dle_ && b != kETX;
  if (!pairEnd && places_ >= max_len_) throw std::length_error("3964R: frame longer than 255 bytes");
  if (!pairEnd) ++places_;
  // Once DLE ETX has come, the next byte is the block check. It is stored, and false reports that
  // the frame is complete.
  if (bcc_next_) {
    data_ += b;
    return false;
  }
  if (after_dle_) {
    after_dle_ = false;
    if (b == kETX) {
      data_ += kETX;
      bcc_next_ = true;
    } else {
      // The second byte of a pair; whatever came, the pair stays DLE DLE and the block
      // check byte tells a damaged one.
      data_ += kDLE;
    }
    return true;
  }
  data_ += b;
  after_dle_ = b == kDLE;
  return true;
}

TFrameCheck CheckFrame(std::string_view body) {
  TFrameCheck check;
  const size_t n = body.size();
  if (n == 0) {
    check.result = TLeseErg::NoBody;
  } else if (n < 4) {
    check.result = TLeseErg::TooShort;
  } else if (body[n - 3] != kDLE || body[n - 2] != kETX) {
    check.result = TLeseErg::NoEtx;
  } else if (BlockCheck(body.substr(0, n - 1)) != uint8_t(body[n - 1])) {
    check.result = TLeseErg::BadCheck;
  }
  if (check.result != TLeseErg::Ok) return check;

  std::string s(body);
  // Only the payload is undoubled, not the closing DLE ETX.
  for (size_t p = 0; s.size() >= 4 && p < s.size() - 4; ++p)
    if (s[p] == kDLE && s[p + 1] == kDLE) s.erase(p + 1, 1);
  const size_t len = s.size();
  if (uint8_t(s[0]) != 0xE1) {
    // Drops the DLE, ETX and check byte at the end.
    check.answer = s.substr(0, len - 3);
    return check;
  }
  // An answer to a CRC request: a CRC that does not match is a damaged telegram, so none of
  // its data may reach the register image.
  if (len < 5) {
    check.result = TLeseErg::BadCheck;
    return check;
  }
  // In an 0xE1 answer the last five bytes are the CRC low byte, the CRC high byte, DLE, ETX and
  // the check byte. With len 10, the CRC covers bytes 0 to 4 and sits in bytes 5 and 6.
  const uint16_t crc = CalcCRC16(std::string_view(s).substr(0, len - 5));
  if (uint8_t(s[len - 5]) != (crc & 0xFF) || uint8_t(s[len - 4]) != (crc >> 8)) {
    check.result = TLeseErg::BadCheck;
    return check;
  }
  check.answer = s.substr(0, len - 5);
  return check;
}

std::string StrToHex(std::string_view s) {
  std::string hex;
  for (unsigned char b : s) {
    // Each byte takes three characters, so 85 bytes fill the 255 characters and any further bytes
    // are left out.
    if (hex.size() >= 255) break;
    hex += support::Hex2(b);
    hex += ' ';
  }
  if (hex.size() > 255) hex.resize(255);
  return hex;
}

}  // namespace driver
