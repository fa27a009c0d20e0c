/*
 * Loads Ostrel.PAR and Ostrel.INI into a driver context. TLoader::Load first checks that the INI
 * file exists and opens as a regular file, then creates the station list and reads the options. It
 * then reads the central modem, which becomes index 0, and the outstation lines. Next it reads
 * each station's "+" section and system registers, then each outstation's channel section, and
 * last the station states. The order is needed: the MODUS read with the central modem decides the
 * system register names. Failures inside become EFML with a code; CreateFML turns any exception
 * into its returned code, and LoadNetwork records that code as the context's fatal error.
 */
#include "server/driver/model/config_loader.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <utility>

#include "platform/files.h"
#include "server/driver/driver_context.h"
#include "server/driver/error_codes.h"
#include "server/driver/model/fml.h"
#include "server/driver/model/options.h"
#include "server/driver/model/station_state.h"
#include "server/driver/model/sys_regs.h"
#include "server/driver/utilities.h"
#include "support/error_log.h"
#include "support/ini_reader.h"
#include "support/log_text.h"

namespace driver {

namespace {

using support::IntStr;

constexpr int kText = 255;
// Bounds for the Faktor and Offset of a channel line.
constexpr double kRealLimit = 9999999.9;
// A factor of 40000 or an offset of -40000 therefore makes the channel a float register.
constexpr int32_t kLargestInteger = 32767;  // larger factors or offsets make a float register

bool Trace(int32_t bit) { return support::TestDbgFlag(bit); }
// Per-register trace lines need both debug flags 1 and 8.
bool TraceDetail() { return support::TestDbgFlag(1) && support::TestDbgFlag(8); }

// Runs f; any failure inside becomes an EFML with the given code.
template <class F>
auto Guarded(const TDriverContext& ctx, int32_t code, F&& f) {
  // An EFML thrown inside f is itself a std::exception, so it is replaced by one carrying this
  // call's code.
  try {
    return f();
  } catch (const std::exception&) {
    throw EFML(ctx, code);
  }
}

// Closes a block read however its loop ends.
class BlockGuard {
 public:
  // The block is closed at scope exit even when an EFML escapes the read loop, for example on an
  // unknown channel type.
  explicit BlockGuard(support::IniReader& ini) : ini_(ini) { ini_.OPEN_INI_BLOCK(); }
  ~BlockGuard() { ini_.CLOSE_INI_BLOCK(); }
  BlockGuard(const BlockGuard&) = delete;
  BlockGuard& operator=(const BlockGuard&) = delete;

 private:
  support::IniReader& ini_;
};

// The key of a line (KANAL=, TYP=) is ignored.
void DropKey(std::string& line) {
  auto eq = line.find('=');
  // Only the text up to the first '=' is removed: "KANAL=AE,Temp" becomes "AE,Temp"; a line
  // without '=' is kept whole.
  if (eq != std::string::npos) line.erase(0, eq + 1);
}

// The relays in radio order, then the station itself, padded with zero bytes; an Adr3
// without Adr2 is ignored.
std::string MakeAdrPath(int32_t adr1, int32_t adr2, int32_t adr3) {
  // Adr1 7 behind relay 3 gives the bytes 3,7,0,0, which is 2 hops; at most three bytes are used,
  // so a zero byte always ends the path.
  std::string path;
  if (adr2 > 0) path += char(adr2);
  if (adr2 > 0 && adr3 > 0) path += char(adr3);
  path += char(adr1);
  path.resize(4, '\0');
  return path;
}

bool IsWhole(double v) { return std::floor(v) == v; }

// Group of a channel kind, compared exactly; -1 for an unknown kind.
int32_t GroupOfKind(const std::string& kind) {
  // The match is case-sensitive: "ae" gives -1, which makes ReadChannels throw
  // kErrUnknownChannelType.
  if (kind == "AE" || kind == "RE") return kGroupAE;
  if (kind == "BE") return kGroupBE;
  if (kind == "AA" || kind == "RA") return kGroupAA;
  if (kind == "BA") return kGroupBA;
  return -1;
}

// The word registers carry the binary inputs, then the binary outputs, 16 to a word.
void NameWords(TFuMo& st) {
  // With 20 binary inputs there are 2 words, DIN0-15 and DIN16-31; the output words follow them,
  // and both together are capped at kRsWordCount. A name for a system record that does not exist
  // lands on SpareWert.
  const int32_t w = std::min(kRsWordCount, BitWordCount(st.RegCount(kGroupBE)));
  for (int32_t k = 0; k < w; ++k)
    st.GetWert(kGroupSystem, kRsFirstWord + k).Name = "DIN" + IntStr(16 * k) + "-" + IntStr(16 * k + 15);
  const int32_t v = std::min(kRsWordCount - w, BitWordCount(st.RegCount(kGroupBA)));
  for (int32_t k = 0; k < v; ++k)
    st.GetWert(kGroupSystem, kRsFirstWord + w + k).Name = "&DOUT" + IntStr(16 * k) + "-" + IntStr(16 * k + 15);
}

// One load of the configuration into a context, with an INI reader of its own: loading leaves
// the server's reader as it was.
class TLoader {
 public:
  // TLoader holds the context it fills and an INI reader of its own, and it is used for one Load.
  explicit TLoader(TDriverContext& ctx) : ctx_(ctx) {}
  void Load();

 private:
  TFML& fml() { return *ctx_.FML; }
  std::unique_ptr<TFuMo> NewStation();
  TWert NewWert();
  int32_t Append(std::unique_ptr<TFuMo> station);
  void ReadCentralModem();
  void ReadStations();
  void ReadExtras(TFuMo& st);
  void CreateSystemRegisters(TFuMo& st, int32_t i);
  TWert ParseChannel(std::string& line, std::string& kind);
  void ReadChannels(TFuMo& st);

  TDriverContext& ctx_;
  support::IniReader ini_{support::IniBuild::Server};
};

std::unique_ptr<TFuMo> TLoader::NewStation() {
  return Guarded(ctx_, kErrStationNotCreated, [&] { return std::make_unique<TFuMo>(); });
}

TWert TLoader::NewWert() {
  return Guarded(ctx_, kErrChannelNotCreated, [&] {
    TWert w;
    InitWert(w);
    return w;
  });
}

int32_t TLoader::Append(std::unique_ptr<TFuMo> station) {
  return Guarded(ctx_, kErrAppendStation, [&] { return fml().Add(std::move(station)); });
}

void TLoader::ReadCentralModem() {
  ini_.Set_INI_Section("Zentralfunkmodem");
  // A failure while reading the Typ line becomes kErrReadLine; the line holds the station name,
  // then the type name.
  std::string line = Guarded(ctx_, kErrReadLine, [&] { return ini_.Read_Parameter("Typ"); });
  auto zfm = NewStation();
  zfm->Sort = 0;
  support::Get_StrParameter(line, kText, zfm->StationName);
  support::Get_StrParameter(line, kText, zfm->TypeName);
  zfm->AdrPath = std::string(4, '\0');
  // The central modem starts with 200 ms for every time-out index, and its Adr1 stays -1, which
  // gives the section name ADR0-1.
  zfm->Timeout.fill(200);
  if (Trace(8)) WriteLog("FML: CreateFML, ZFM=" + zfm->StationName);
  ctx_.Options.MODUS = ini_.Read_IntParameter("MODUS", 0, 2, -1);
  // A MODUS that reads as the default -1 aborts the load before the modem is appended, so the
  // station list stays empty.
  if (ctx_.Options.MODUS == -1) throw EFML(ctx_, kErrIniText);
  // The raw pointer is taken before the move, because the move empties zfm.
  TFuMo* raw = zfm.get();
  raw->StationIndex = Append(std::move(zfm));
}

void TLoader::ReadStations() {
  ini_.Set_INI_Section("Unterstationen");
  BlockGuard block(ini_);
  for (std::string line;;) {
    // An empty line ends the block; lines past the outstation limit are logged and skipped, but
    // reading goes on so that each of them is logged.
    ini_.INI_ZEILE(line);
    if (line.empty()) break;
    // Count() includes the central modem at index 0, hence the -1.
    if (fml().Count() - 1 >= kMaxOutstations) {
      WriteLog("FML: CreateFML, more than " + IntStr(kMaxOutstations) + " stations, not loaded: " + line);
      continue;
    }
    DropKey(line);
    auto st = NewStation();
    support::Get_StrParameter(line, kText, st->StationName);
    support::Get_StrParameter(line, kText, st->TypeName);
    st->Sort = support::Get_IntParameter(line, kText, 1, 3, 1);
    // An address of 0 (the default) counts as absent in MakeAdrPath.
    st->Adr1 = support::Get_IntParameter(line, kText, 1, 255, 0);
    st->Adr2 = support::Get_IntParameter(line, kText, 1, 255, 0);
    st->Adr3 = support::Get_IntParameter(line, kText, 1, 255, 0);
    st->AdrPath = MakeAdrPath(st->Adr1, st->Adr2, st->Adr3);
    if (Trace(8))
      WriteLog("FML: CreateFML: Name=" + st->StationName + ", Typ=" + st->TypeName + ", Sort=" + IntStr(st->Sort) +
               "Adr=" + IntStr(st->Adr1) + "/" + IntStr(st->Adr2) + "/" + IntStr(st->Adr3) +
               "Timeout=" + IntStr(st->Timeout[0]));
    TFuMo* raw = st.get();
    raw->StationIndex = Append(std::move(st));
  }
}

void TLoader::ReadExtras(TFuMo& st) {
  // For Adr1 7 this reads section "ADR007+"; it also runs for the central modem, which reads
  // "ADR0-1+".
  ini_.Set_INI_Section(ChannelSection(st) + "+");
  std::string info = ini_.Read_Parameter("INFO");
  // INFO gives the six Info values in turn; OPTION gives the online check flag and then the extra
  // wait.
  for (auto& v : st.Info) v = support::Get_IntParameter(info, kText, 0, 65535, 0);
  std::string option = ini_.Read_Parameter("OPTION");
  st.bOnlineCheck = support::Get_IntParameter(option, kText, 0, 1, 0) == 1;
  st.ExtraWait = support::Get_IntParameter(option, kText, 0, 9999, 0);
}

void TLoader::CreateSystemRegisters(TFuMo& st, int32_t i) {
  // For each group, registers are named by SysRegName with j counting up until it returns an empty
  // name.
  for (int32_t g = 0; g < kGroupCount; ++g) {
    for (int32_t j = 0;; ++j) {
      TWert w = NewWert();
      w.Name = SysRegName(st, i, g, j, ctx_.Options.MODUS);
      if (TraceDetail())
        WriteLog(" FML: Create: " + IntStr(i) + ":" + IntStr(g) + "." + IntStr(j) + "=" + w.Name);
      if (w.Name.empty()) break;
      // In the system group, a leading byte 0xA7 marks a float register; the mark is removed from
      // the name.
      if (g == kGroupSystem && w.Name[0] == '\xA7') {
        w.Name.erase(0, 1);
        w.bFloat = true;
      }
      st.AddWert(g, w);
    }
  }
}

TWert TLoader::ParseChannel(std::string& line, std::string& kind) {
  TWert w = NewWert();
  // The fields are read in order: kind, name, unit, factor, offset, decimals.
  support::Get_StrParameter(line, kText, kind);
  support::Get_StrParameter(line, kText, w.Name);
  support::Get_StrParameter(line, kText, w.Einheit);
  w.Faktor = support::Get_RealParameter(line, kText, -kRealLimit, kRealLimit, 1);
  w.Offset = support::Get_RealParameter(line, kText, -kRealLimit, kRealLimit, 0);
  w.NKs = support::Get_IntParameter(line, kText, 0, 5, 0);
  // Faktor 1 with Offset 0 needs no calculation, and neither does Faktor 0 whatever the offset;
  // Faktor 0.1 sets both bCalc and bFloat.
  w.bCalc = w.Faktor != 0 && (w.Offset != 0 || w.Faktor != 1);
  w.bFloat = !IsWhole(w.Faktor) || !IsWhole(w.Offset) || std::fabs(w.Faktor) > kLargestInteger ||
             std::fabs(w.Offset) > kLargestInteger;
  if (TraceDetail())
    WriteLog(" FML: CreateFML, " + kind + " Name=" + w.Name + " Einheit=" + w.Einheit +
             " Faktor=" + support::RealStr(3, w.Faktor) + " Ofs=" + support::RealStr(3, w.Offset) +
             " NKs=" + IntStr(w.NKs) + " bCalc=" + support::BoolToText(w.bCalc) +
             " bFloat=" + support::BoolToText(w.bFloat));
  return w;
}

void TLoader::ReadChannels(TFuMo& st) {
  const std::string section = ChannelSection(st);
  ini_.Set_INI_Section(section);
  if (Trace(8)) WriteLog("FML: CreateFML, " + section);
  BlockGuard block(ini_);
  // Remembers which groups have already logged the overflow, so each group logs it at most once.
  bool full[kGroupCount] = {};
  for (std::string line;;) {
    Guarded(ctx_, kErrReadLine, [&] { ini_.INI_ZEILE(line); });
    if (line.empty()) break;
    DropKey(line);
    std::string kind;
    TWert w = ParseChannel(line, kind);
    const int32_t g = GroupOfKind(kind);
    // An unknown kind aborts the whole load, not just this line.
    if (g < 0) throw EFML(ctx_, kErrUnknownChannelType);
    if (kind == "RE") st.bRE = true;
    if (st.RegCount(g) >= kMaxGroupRegisters) {
      if (!full[g])
        WriteLog("FML: CreateFML, " + section + ": more than " + IntStr(kMaxGroupRegisters) +
                 " channels in group " + IntStr(g) + ", the rest not loaded");
      full[g] = true;
      continue;
    }
    st.AddWert(g, w);
  }
  // The words are named after all channels are read, because their number depends on the final BE
  // and BA counts.
  NameWords(st);
}

void TLoader::Load() {
  const std::string ini = ctx_.ServerDir + "Ostrel.INI";
  const std::string found = platform::FindFileNoCase(ini);
  // An empty result means no file matched.
  if (found.empty()) {
    if (support::Log()->Debug()) WriteLog("* No Config: " + ini);
    throw EFML(ctx_, kErrConfigNotFound);
  }
  // What the reader could not read it would take for an empty file: a configuration without MODUS.
  std::string refused;
  // The file is opened only to check that it can be read as a regular file, and is closed right
  // away.
  const int fd = platform::OpenRegularFile(found, O_RDONLY, &refused);
  if (fd < 0) {
    // errno is saved at once, before the logging can change it.
    const int error = errno;
    WriteLog("* No Config: " + found +
             (refused.empty() ? " cannot be read (" + std::string(std::strerror(error)) + ")"
                              : " is " + refused + ", not read"));
    throw EFML(ctx_, kErrConfigNotFound);
  }
  ::close(fd);
  // The list is created before any reading, so on a later failure ctx.FML keeps the stations built
  // so far.
  Guarded(ctx_, kErrFmlNotCreated, [&] { ctx_.FML = std::make_unique<TFML>(); });
  ini_.Set_INI_File(ctx_.ServerDir + "Ostrel.PAR");
  // Options come first from Ostrel.PAR's OPTIONEN section, then from the Zentralfunkmodem section
  // of Ostrel.INI.
  ReadOptionen(ini_, ctx_.Options, "OPTIONEN");
  if (Trace(8)) WriteLog("FML: INI = " + ini);
  ini_.Set_INI_File(ini);
  ReadOptionen(ini_, ctx_.Options, "Zentralfunkmodem");
  ReadCentralModem();
  ReadStations();
  // This loop starts at 0, so the central modem also gets its extras and system registers.
  for (int32_t i = 0; i < fml().Count(); ++i) {
    TFuMo& st = fml().Items(i);
    if (Trace(8))
      WriteLog(" FML: Create: " + IntStr(i) + ":" + IntStr(st.Adr1) + "-" + IntStr(st.Adr2) + "-" + IntStr(st.Adr3));
    ReadExtras(st);
    CreateSystemRegisters(st, i);
  }
  // Channels are read only for outstations, from index 1.
  for (int32_t i = 1; i < fml().Count(); ++i) ReadChannels(fml().Items(i));
  // Runs last, once every station has all its registers.
  StationStates(ctx_, false);
}

}  // namespace

std::string ChannelSection(const TFuMo& station) {
  const std::string address = IntStr(station.Adr1);  // the central modem's -1 gives "0-1"
  // Adr1 7 gives "ADR007", 1234 gives "ADR1234", and -1 is padded to "ADR0-1".
  return "ADR" + (address.size() < 3 ? std::string(3 - address.size(), '0') : std::string()) + address;
}

int32_t CreateFML(TDriverContext& ctx) {
  int32_t result = 0;
  if (Trace(8)) WriteLog("FML: CreateFML START");
  try {
    TLoader(ctx).Load();
  } catch (const EFML& e) {
    WriteLog("FML: CreateFML, Exception=-$" + support::Hex2(uint32_t(-e.Code) & 0xFF) + ", " + e.what());
    result = e.Code;
  } catch (const std::exception& e) {
    WriteLog(std::string("FML: CreateFML, Exception=") + e.what());
    // Any other exception returns the fatal error already recorded in the context, or
    // kErrFmlGeneral when none is recorded.
    result = ctx.FatalErrorCode != 0 ? ctx.FatalErrorCode.load() : int32_t(kErrFmlGeneral);
  }
  if (Trace(8)) WriteLog("FML: CreateFML ENDE");
  return result;
}

std::unique_ptr<TDriverContext> LoadNetwork(std::string serverDir) {
  auto ctx = std::make_unique<TDriverContext>(std::move(serverDir));
  // On success 0 is recorded, so FatalErrorCode shows whether the load worked.
  ctx->RecordFatalError(CreateFML(*ctx));
  return ctx;
}

}  // namespace driver
