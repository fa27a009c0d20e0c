/*
 * The serial side of the radio-modem driver: it opens the RS232 port and carries out the STX/DLE
 * handshake around every telegram. Create makes the port through a factory. In demo mode, or with
 * an empty factory, there is none and port_ stays null. Init then configures and opens that port
 * from the "RS232" parameter in the Zentralfunkmodem section of Ostrel.INI. SendeTelegramm and
 * LeseTelegramm both work on the shared Anfrage record: the send stamps SendeTick and sets
 * SendeErg, and the read fills Antwort, EmpfTel and LeseErg and measures AntwortMs against that
 * stamp.
 */
#include "server/driver/protocol/custom_funk.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <stdexcept>

#include "serial/com_port.h"
#include "serial/com_texts.h"
#include "server/driver/driver_context.h"
#include "server/driver/error_codes.h"
#include "server/driver/protocol/frame3964.h"
#include "server/driver/utilities.h"
#include "support/error_log.h"
#include "support/ini_reader.h"
#include "support/log_text.h"

namespace driver {

namespace {

// The partner's frame passes within this pause after an unexpected byte.
constexpr uint32_t kPauseMs = 1100;

// Error codes are negative, so this logs the low byte of the magnitude as two hex digits: code -5
// is logged as "-$05".
std::string NegHex(int32_t code) { return support::Hex2(uint32_t(-code) & 0xFF); }

// The setting a field of the RS232 key names. An empty field keeps the port's default; a text in
// no table (a typo) is refused, since taking the default for it would change the line unseen.
template <class T>
T Setting(const std::string& field, std::optional<T> (*parse)(std::string_view), T otherwise, const char* what) {
  if (field.empty()) return otherwise;
  if (std::optional<T> v = parse(field)) return *v;
  // Init catches this as a std::exception and returns kErrRs232Init, logging the step of the field
  // that failed.
  throw std::invalid_argument(std::string("RS232: unknown ") + what + " \"" + field + "\"");
}

}  // namespace

// The real clock and a TComPort factory, except in demo mode, where Create gets no factory and no
// port is made.
TCustomFunk::TCustomFunk(TDriverContext& ctx) : ctx_(ctx), clock_(platform::DefaultClock()) {
  const PortFactory tty = [] { return std::make_unique<serial::TComPort>(); };
  Create(support::Log()->Demo() ? nullptr : &tty);
}

TCustomFunk::TCustomFunk(TDriverContext& ctx, const PortFactory& factory, platform::Clock& clock)
    : ctx_(ctx), clock_(clock) {
  // An empty factory is passed on as null, with the same result as demo mode.
  Create(factory ? &factory : nullptr);
}

void TCustomFunk::Create(const PortFactory* factory) {
  if (support::TestDbgFlag(2)) WriteLog("CF: Create START");
  if (factory == nullptr) return;  // no hardware: no port, and the object stays as it is
  try {
    port_ = (*factory)();
    if (!port_) throw ECustomFunk(ctx_, kErrRs232Create);
    port_->SetAbortEvent(&stop_);
    AktFM = 0;
    if (support::TestDbgFlag(2)) WriteLog("CF: Create ENDE");
  } catch (const ECustomFunk& e) {
    port_.reset();
    WriteLog("CF: Create, Exception=-$" + NegHex(e.Code) + ", " + e.what());
    throw;
  } catch (const std::exception& e) {
    port_.reset();
    WriteLog(std::string("CF: Create, Exception=") + e.what());
    throw;
  }
}

TCustomFunk::~TCustomFunk() {
  if (support::TestDbgFlag(2)) WriteLog("CF: Destroy (vor RS232.Free)");
  port_.reset();
  if (support::TestDbgFlag(2)) WriteLog("CF: Destroy (vor Inherited)");
}

// Returns 0 when the port is open and connected, an ECustomFunk code, or kErrRs232Init for any
// other exception; step tells the log which stage failed.
int32_t TCustomFunk::Init(bool is3964r) {
  if (support::TestDbgFlag(2)) WriteLog("CF: Init START");
  int32_t step = 0;
  try {
    support::Set_INI_File(ctx_.ServerDir + "Ostrel.INI");
    support::Set_INI_Section("Zentralfunkmodem");
    std::string value = support::Read_Parameter("RS232");
    if (support::TestDbgFlag(2)) WriteLog("CF: Init RS232 \xF6" "ffnen (" + value + ")");
    if (!port_) throw ECustomFunk(ctx_, kErrRs232Create);
    serial::TComPort& port = *port_;
    std::string field;
    // Each call records the step and takes the next field of value into field, so the calls must
    // run in the key's field order: port, baud, parity, data bits, stop bits.
    auto next = [&](int32_t s) {
      step = s;
      support::Get_StrParameter(value, 255, field);
      return field;
    };
    // The port name is set as written, without a table check.
    port.SetPort(next(1));
    port.SetBaudRate(Setting(next(2), serial::ParseBaudRate, port.BaudRate(), "baud rate"));
    port.Parity().SetBits(Setting(next(3), serial::ParseParity, port.Parity().Bits(), "parity"));
    port.SetDataBits(Setting(next(4), serial::ParseDataBits, port.DataBits(), "data bits"));
    port.SetStopBits(Setting(next(5), serial::ParseStopBits, port.StopBits(), "stop bits"));
    step = 6;
    try {
      // A failure to open or to raise DTR or RTS is reported as kErrRs232Open, whatever the port
      // threw.
      port.Open();
      port.SetDtrLine(true);
      port.SetRtsLine(true);
    } catch (const std::exception&) {
      throw ECustomFunk(ctx_, kErrRs232Open);
    }
    step = 7;
    const std::string settings = port.Port() + "," + serial::BaudRateText(port.BaudRate()) + "," +
                                 serial::ParityText(port.Parity().Bits()) + "," +
                                 serial::DataBitsText(port.DataBits()) + "," + serial::StopBitsText(port.StopBits());
    if (!port.Connected()) {
      WriteLog("CF: Init, RS232 nicht erfolgreich! (" + settings + ")");
      throw ECustomFunk(ctx_, kErrRs232NoConnection);
    }
    if (support::TestDbgFlag(2)) WriteLog("CF: Init RS232 erfolgreich(" + settings + ")");
    // These are set only once a connected port exists. DOfs 9 is the 1-based position of the first
    // register byte in an answer, after its 8-byte header: an answer of 3 registers must be 8 + 6
    // = 14 bytes long.
    Is3964r = is3964r;
    DOfs = 9;
    if (support::TestDbgFlag(2)) WriteLog("CF: Init ENDE");
    return 0;
  } catch (const ECustomFunk& e) {
    WriteLog("CF: Init, Exception Zeile " + S(step) + "= (-$" + NegHex(e.Code) + ")=" + e.what());
    return e.Code;
  } catch (const std::exception& e) {
    WriteLog("CF: Init, Exception Zeile " + S(step) + "=" + e.what());
    return kErrRs232Init;
  }
}

void TCustomFunk::SetReadTimeout(int32_t ms) {
  // The timeout is changed only when it differs from the current one.
  if (port_->Timeouts().ReadTotalConstant() != ms) port_->Timeouts().SetReadTotalConstant(ms);
}

void TCustomFunk::SendStr(std::string_view data) {
  (void)port_->Write(data.data(), int32_t(data.size()));
  if (IsDbgFlag(128)) WriteLog(" CF: SendStr: " + StrToHex(data));
}

bool TCustomFunk::RecStr(std::string& data, int32_t maxLen, int32_t timeoutMs, int32_t count) {
  data.clear();
  SetReadTimeout(timeoutMs);
  char buffer[kMaxTelegram];
  // The clamp keeps the read inside the stack buffer: count 300 with maxLen 255 reads at most 255
  // bytes. The result is false only when the port reports line errors; data keeps whatever bytes
  // did arrive.
  count = std::clamp(count, 0, std::min(maxLen, int32_t(kMaxTelegram)));
  const int32_t n = std::clamp(port_->Read(buffer, count), 0, count);
  data.assign(buffer, size_t(n));
  const bool ok = !CheckRSError();
  if (IsDbgFlag(128)) WriteLog(" CF: RecStr: " + support::BoolToText(ok) + " Cnt=" + S(n) + ": " + StrToHex(data));
  return ok;
}

void TCustomFunk::RecStr3964(std::string& data, int32_t maxLen) {
  (void)port_->ReadLineErrors();
  SetReadTimeout(ctx_.Options.TIMEOUT);
  data.clear();
  TFrameBody body(size_t(std::max(maxLen, 0)));
  try {
    // Bytes are taken one at a time until a read returns nothing within TIMEOUT, a line error
    // shows, or Add refuses the byte.
    for (;;) {
      char b;
      if (port_->Read(&b, 1) != 1) break;
      // A byte that came with a line error ends the frame without being taken.
      if (CheckRSError()) break;
      if (!body.Add(b)) break;
    }
  } catch (const std::length_error&) {
    data = body.Data();
    throw;
  }
  data = body.Data();
  if (IsDbgFlag(128)) WriteLog(" CF: RecStr3964: " + StrToHex(data));
}

bool TCustomFunk::CheckRSError() {
  const uint32_t flags = port_->ReadErrorFlags();
  // Any nonzero flag counts as an error, including bits that have no name below.
  if (flags == 0) return false;
  std::string text = "RS-Err: " + std::to_string(flags) + "=";
  if (flags & 8) text += " FRAME";
  if (flags & 4) text += " P";
  if (flags & 2) text += " OVERRN";
  if (flags & 16) text += " BRK";
  ctx_.WriteDebugLog(false, text);
  return true;
}

TSendeErg TCustomFunk::SendeTelegramm() {
  TAnfrage& a = Anfrage;
  a.SendeTick = clock_.TickMs();
  std::string reply;
  // STX bids for the line, and a single reply byte decides the rest. On a conflict the driver
  // answers NAK; on another byte it pauses so the partner's frame can pass. Only an accepted bid
  // sends the frame, with the CRC variant applied when MOP2CRC is set.
  SendStr(std::string(1, kSTX));
  bool ok = RecStr(reply, int32_t(kMaxTelegram), ctx_.Options.TIMEOUT, 1);
  TSendeErg result = StxReplyResult(reply, !ok);
  if (result == TSendeErg::StxConflict) {
    SendStr(std::string(1, kNAK));
  } else if (result == TSendeErg::OtherToStx) {
    Pause(kPauseMs);
  } else if (result == TSendeErg::Ok) {
    if (ctx_.Options.MOP2CRC) ApplyCrcVariant(a.Tel);
    SendStr(BuildFrame(a.Tel));
    ok = RecStr(reply, int32_t(kMaxTelegram), ctx_.Options.TIMEOUT, 1);
    result = FrameReplyResult(reply, !ok);
    if (result == TSendeErg::OtherToFrame) Pause(kPauseMs);
  }

  a.SendeErg = result;
  // Counts repeats of the same result in a row: Ok, Ok, Ok gives 0, 1, 2, and any change resets it
  // to 0.
  SendErgCount = result == LastSendErg ? SendErgCount + 1 : 0;
  LastSendErg = result;
  const bool sent = result == TSendeErg::Ok;
  // SendeTick 0 tells LeseTelegramm that there is no send to measure the answer time from.
  if (!sent)
    a.SendeTick = 0;
  else if (a.AF == kAfModeMessage)
    a.AF = kAfNone;  // "*W1" has no answer
  if (!sent || IsDbgFlag(64)) WriteLog("SendeTelegramm: erg=" + S(int32_t(result)) + ": " + StrToHex(a.Tel));
  return result;
}

TLeseErg TCustomFunk::LeseTelegramm(int32_t timeoutMs) {
  TAnfrage& a = Anfrage;
  a.Antwort.clear();
  TLeseErg result = TLeseErg::Ok;
  std::string first, body;
  (void)RecStr(first, int32_t(kMaxTelegram), timeoutMs, 1);
  if (first.empty()) {
    result = TLeseErg::Nothing;
  } else if (first[0] != kSTX) {
    // A first byte other than STX is refused with NAK and the input queue is purged.
    SendStr(std::string(1, kNAK));
    port_->PurgeQueues(true, false);
    result = TLeseErg::NotStx;
  } else {
    SendStr(std::string(1, kDLE));
    RecStr3964(body, int32_t(kMaxTelegram));
    TFrameCheck check = CheckFrame(body);
    result = check.result;
    if (result == TLeseErg::Ok) {
      a.EmpfTel = body;
      a.Antwort = std::move(check.answer);
    }
    // The frame is acknowledged with DLE only when CheckFrame accepted it; a refused frame leaves
    // Antwort empty.
    SendStr(std::string(1, result == TLeseErg::Ok ? kDLE : kNAK));
  }

  a.LeseErg = result;
  const bool good = result == TLeseErg::Ok;
  // The tick difference is unsigned, so a wrap of the tick counter still gives the right time: a
  // send at tick 1000 answered at tick 1350 gives 350 ms.
  a.AntwortMs = good && a.SendeTick != 0 ? clock_.TickMs() - a.SendeTick : 0;
  if (Damaged(result)) {
    ctx_.WriteDebugLog(false, "Tel.defekt: Err=" + S(int32_t(result)));
    ctx_.WriteDebugLog(true, body);
  }
  if (!good || (IsDbgFlag(64) && !a.Antwort.empty()) || IsDbgFlag(1024))
    WriteLog("Lese Telegramm: erg=" + S(int32_t(result)) + ": " + StrToHex(a.Antwort));
  return result;
}

std::string TCustomFunk::StrToHex(std::string_view s) { return driver::StrToHex(s); }

}  // namespace driver
