/*
 * Exercises configuration loading through the model fixture: each test writes Ostrel.INI, and some
 * also Ostrel.PAR or DEBUG, into a temporary server folder, runs CreateFML or LoadNetwork, and
 * checks the resulting stations, channels, register names, options, return codes or log lines.
 * Table tests load once per row, with SCOPED_TRACE naming the row on a failure and FML reset where
 * the next row needs a fresh start.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>

#include "platform/testing/fifo_watchdog.h"
#include "server/driver/error_codes.h"
#include "server/driver/model/tests/model_fixture.h"
#include "support/ini_reader.h"

namespace driver {
namespace {

class ConfigLoader : public testing::ModelTest {};

TEST_F(ConfigLoader, StationLines) {
  // Each row is one station line; the expectations show that text before '=' is dropped, blanks
  // around fields are trimmed, a sort of 0 or 4 becomes 1 and an address above 255 becomes 0.
  struct Row {
    const char* line;
    const char* name;
    const char* type;
    int32_t sort, adr1, adr2, adr3;
    // The path puts Adr2 and Adr3 before Adr1 and pads to four zero bytes: 12,3,0 gives 3,12,0,0
    // and 40,5,7 gives 5,7,40,0; with Adr2 zero, Adr3 is left out, so 40,0,7 gives 40,0,0,0.
    std::string path;
  } rows[] = {
      {"TYP=Pumpe1,RM3,0,12,3,0", "Pumpe1", "RM3", 1, 12, 3, 0, std::string("\x03\x0C\0\0", 4)},
      {"TYP=S,T,1,40,5,7", "S", "T", 1, 40, 5, 7, std::string("\x05\x07\x28\0", 4)},
      {"TYP=S,T,1,40,0,7", "S", "T", 1, 40, 0, 7, std::string("\x28\0\0\0", 4)},
      {"TYP = Brunnen Nord , T , 3 , 255", "Brunnen Nord", "T", 3, 255, 0, 0, std::string("\xFF\0\0\0", 4)},
      {"S,T,2,300,256", "S", "T", 2, 0, 0, 0, std::string(4, '\0')},
      {"S=1,T,4", "1", "T", 1, 0, 0, 0, std::string(4, '\0')},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.line);
    WriteIni(r.line + std::string("\r\n"));
    ASSERT_EQ(CreateFML(), 0);
    // One outstation line gives two entries: the central modem at index 0 and the station at 1.
    ASSERT_EQ(FML->Count(), 2);
    TFuMo& st = Station(1);
    EXPECT_EQ(st.StationName, r.name);
    EXPECT_EQ(st.TypeName, r.type);
    EXPECT_EQ(st.Sort, r.sort);
    EXPECT_EQ(st.Adr1, r.adr1);
    EXPECT_EQ(st.Adr2, r.adr2);
    EXPECT_EQ(st.Adr3, r.adr3);
    EXPECT_EQ(st.GetAdrPath(), r.path);
    EXPECT_EQ(st.StationIndex, 1);
  }
}

TEST_F(ConfigLoader, CentralModemAndStationOrder) {
  // The comment line is skipped; stations keep file order after the central modem.
  WriteIni("TYP=A,T1,1,1\r\nTYP=B,T2,2,2,1\r\n; a comment\r\nTYP=C,T3,3,3\r\n");
  ASSERT_EQ(CreateFML(), 0);
  ASSERT_EQ(FML->Count(), 4);
  TFuMo& zfm = Station(0);
  EXPECT_EQ(zfm.StationName, "ZFM1");
  EXPECT_EQ(zfm.TypeName, "ZT");
  // The central modem has address -1, an all-zero path and six timeouts of 200; an outstation has
  // six zero timeouts.
  EXPECT_EQ(zfm.Adr1, -1);
  EXPECT_EQ(zfm.GetAdrPath(), std::string(4, '\0'));
  EXPECT_EQ(zfm.Timeout, (std::array<int32_t, 6>{200, 200, 200, 200, 200, 200}));
  EXPECT_EQ(Station(1).Timeout, (std::array<int32_t, 6>{}));
  const char* names[] = {"ZFM1", "A", "B", "C"};
  for (int32_t i = 0; i < 4; ++i) {
    EXPECT_EQ(Station(i).StationName, names[i]);
    EXPECT_EQ(Station(i).StationIndex, i);
  }
  EXPECT_EQ(Options.MODUS, 1);
}

TEST_F(ConfigLoader, NoStationSectionGivesTheCentralModemAlone) {
  dir.Write("ostrel.ini", "[Zentralfunkmodem]\r\nTyp=Z,T\r\nMODUS=0\r\n");  // found whatever its case
  ASSERT_EQ(CreateFML(), 0);
  // Without an Unterstationen section there is no error, only the central modem.
  EXPECT_EQ(FML->Count(), 1);
  EXPECT_EQ(Options.MODUS, 0);
}

TEST_F(ConfigLoader, ChannelLines) {
  struct Row {
    const char* line;
    // Kinds map to groups: AE and RE to 1, BE to 2, AA and RA to 3, BA to 4; only RE sets the
    // station's bRE.
    int32_t group;
    const char* name;
    const char* unit;
    // The last row has no KANAL= key; its factor 99999999 and the offset x fall back to 1 and 0
    // while NKs 2 stays.
    double faktor, offset;
    int32_t nks;
    // bCalc and bFloat as the rows fix them: factor 1 with offset 0, or factor 0 with offset 5,
    // calculates nothing; factor 40000, offset -40000 or 2.5 make a float while factor 32767 stays
    // integral; NKs 7 reads as 0.
    bool calc, isFloat, re;
  } rows[] = {
      {"KANAL=AE,Druck,bar,0.1,0,1", 1, "Druck", "bar", 0.1, 0, 1, true, true, false},
      {"KANAL=AE,Pegel,%,1,0,0", 1, "Pegel", "%", 1, 0, 0, false, false, false},
      {"KANAL=AA,X,,40000,0,0", 3, "X", "", 40000, 0, 0, true, true, false},
      {"KANAL=AA,X,,32767,0,0", 3, "X", "", 32767, 0, 0, true, false, false},
      {"KANAL=AE,Y,,0,5,0", 1, "Y", "", 0, 5, 0, false, false, false},
      {"KANAL=AE,Y,,1,-40000,0", 1, "Y", "", 1, -40000, 0, true, true, false},
      {"KANAL=AE,Y,,1,2.5,0", 1, "Y", "", 1, 2.5, 0, true, true, false},
      {"KANAL=AE,Z,m,2,0,7", 1, "Z", "m", 2, 0, 0, true, false, false},
      {"KANAL=RE,Zaehler,,1,0,0", 1, "Zaehler", "", 1, 0, 0, false, false, true},
      {"KANAL=RA,Soll,,1,0,3", 3, "Soll", "", 1, 0, 3, false, false, false},
      {"KANAL=BE,&Tuer", 2, "&Tuer", "", 1, 0, 0, false, false, false},
      {"BA , Pumpe , , 99999999, x, 2", 4, "Pumpe", "", 1, 0, 2, false, false, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.line);
    WriteIni("TYP=S,T,1,7\r\n", "[ADR007]\r\n" + std::string(r.line) + "\r\n");
    ASSERT_EQ(CreateFML(), 0);
    TFuMo& st = Station(1);
    ASSERT_EQ(st.RegCount(r.group), 1);
    const TWert& w = st.GetWert(r.group, 0);
    EXPECT_EQ(w.Name, r.name);
    EXPECT_EQ(w.Einheit, r.unit);
    EXPECT_DOUBLE_EQ(w.Faktor, r.faktor);
    EXPECT_DOUBLE_EQ(w.Offset, r.offset);
    EXPECT_EQ(w.NKs, r.nks);
    EXPECT_EQ(w.bCalc, r.calc);
    EXPECT_EQ(w.bFloat, r.isFloat);
    // Every freshly loaded channel starts with quality 8.
    EXPECT_EQ(w.Quality, 8);
    EXPECT_EQ(st.bRE, r.re);
  }
}

TEST_F(ConfigLoader, ChannelsKeepTheirOrderWithinAGroup) {
  // RE lands in group 1 after the AE before it and RA in group 3 after the AA, so a, c and d, e
  // keep file order.
  WriteIni("TYP=S,T,1,7\r\n", "[ADR007]\r\nKANAL=AE,a\r\nKANAL=BE,b\r\nKANAL=RE,c\r\nKANAL=AA,d\r\nKANAL=RA,e\r\n");
  ASSERT_EQ(CreateFML(), 0);
  TFuMo& st = Station(1);
  EXPECT_EQ(st.GetWert(1, 0).Name, "a");
  EXPECT_EQ(st.GetWert(1, 1).Name, "c");
  EXPECT_EQ(st.GetWert(2, 0).Name, "b");
  EXPECT_EQ(st.GetWert(3, 0).Name, "d");
  EXPECT_EQ(st.GetWert(3, 1).Name, "e");
}

TEST_F(ConfigLoader, RegisterCountsPerModeAndInfo) {
  struct Row {
    int32_t modus;
    const char* info;
    // Central group 0 has 1 register, 3 in mode 2, and group 5 has 15, 44 or 56 by mode; an
    // outstation has 13 system registers and 8 parameters in mode 0, else 36, or 37 when Info[0]
    // has the bit 8, as with INFO=9,1.
    int32_t zfm0, zfm5, st0, st5, info0;
  } rows[] = {
      {0, "0", 1, 15, 13, 8, 0},  {1, "0", 1, 44, 13, 36, 0}, {2, "0", 3, 56, 13, 36, 0},
      {1, "8", 1, 44, 13, 37, 8}, {0, "8", 1, 15, 13, 8, 8},  {2, "9,1", 3, 56, 13, 37, 9},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::to_string(r.modus) + " INFO=" + r.info);
    WriteIni("TYP=S,T,1,7\r\n", "[ADR007+]\r\nINFO=" + std::string(r.info) + "\r\n",
             "MODUS=" + std::to_string(r.modus) + "\r\n");
    ASSERT_EQ(CreateFML(), 0);
    EXPECT_EQ(Station(0).RegCount(0), r.zfm0);
    EXPECT_EQ(Station(0).RegCount(5), r.zfm5);
    EXPECT_EQ(Station(1).RegCount(0), r.st0);
    EXPECT_EQ(Station(1).RegCount(5), r.st5);
    EXPECT_EQ(Station(1).Info[0], r.info0);
    // The central modem never gets channel groups 1 to 4.
    for (int32_t g = 1; g <= 4; ++g) EXPECT_EQ(Station(0).RegCount(g), 0);
  }
}

TEST_F(ConfigLoader, FloatingSystemRegistersOfTheCentralModem) {
  WriteIni("", "", "MODUS=2\r\n");
  ASSERT_EQ(CreateFML(), 0);
  const char* names[] = {"RS_STATUS", "RS_DCF_TIME", "RS_DCF_PCREF"};
  for (int32_t j = 0; j < 3; ++j) {
    EXPECT_EQ(Station(0).GetWert(0, j).Name, names[j]);
    // Registers 1 and 2 are floats, and their names come without the marker that SysRegName puts
    // in front of them.
    EXPECT_EQ(Station(0).GetWert(0, j).bFloat, j > 0);
  }
}

TEST_F(ConfigLoader, PlusSections) {
  // The central modem's plus section is named ADR0-1+; of INFO's six values 65536 becomes 0 while
  // 65535 stays, OPTION=1,250 turns the online check on with an extra wait of 250, and
  // OPTION=2,10000 leaves both off.
  WriteIni("TYP=S,T,1,7\r\nTYP=U,T,1,12\r\n",
           "[ADR0-1+]\r\nINFO=8\r\n"
           "[ADR007+]\r\nINFO=8, 1,2,3,65535,65536\r\nOPTION=1,250\r\n"
           "[ADR012+]\r\nOPTION=2,10000\r\n");
  ASSERT_EQ(CreateFML(), 0);
  EXPECT_EQ(Station(0).Info[0], 8);
  EXPECT_EQ(Station(1).Info, (std::array<int32_t, 6>{8, 1, 2, 3, 65535, 0}));
  EXPECT_TRUE(Station(1).bOnlineCheck);
  EXPECT_EQ(Station(1).ExtraWait, 250);
  EXPECT_FALSE(Station(2).bOnlineCheck);
  EXPECT_EQ(Station(2).ExtraWait, 0);
}

TEST_F(ConfigLoader, InputAndOutputWordNames) {
  struct Row {
    int be, ba;
    // Words fill DIN first, one per 16 inputs rounded up, then writable DOUT words, then "#": 20
    // BE and 40 BA give 2 and 3, 130 BE fill all eight, 128 BE leave no room for 5 BA, and 1 BE
    // leaves seven for 200 BA.
    std::vector<std::string> names;  // group-0 registers 5..12
  } rows[] = {
      {20, 40, {"DIN0-15", "DIN16-31", "&DOUT0-15", "&DOUT16-31", "&DOUT32-47", "#", "#", "#"}},
      {130, 0, {"DIN0-15", "DIN16-31", "DIN32-47", "DIN48-63", "DIN64-79", "DIN80-95", "DIN96-111", "DIN112-127"}},
      {128, 5, {"DIN0-15", "DIN16-31", "DIN32-47", "DIN48-63", "DIN64-79", "DIN80-95", "DIN96-111", "DIN112-127"}},
      {0, 17, {"&DOUT0-15", "&DOUT16-31", "#", "#", "#", "#", "#", "#"}},
      {0, 0, {"#", "#", "#", "#", "#", "#", "#", "#"}},
      {1, 200, {"DIN0-15", "&DOUT0-15", "&DOUT16-31", "&DOUT32-47", "&DOUT48-63", "&DOUT64-79", "&DOUT80-95",
                "&DOUT96-111"}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::to_string(r.be) + " BE, " + std::to_string(r.ba) + " BA");
    std::string channels = "[ADR007]\r\n";
    for (int i = 0; i < r.be; ++i) channels += "KANAL=BE,e" + std::to_string(i) + "\r\n";
    for (int i = 0; i < r.ba; ++i) channels += "KANAL=BA,a" + std::to_string(i) + "\r\n";
    WriteIni("TYP=S,T,1,7\r\n", channels);
    ASSERT_EQ(CreateFML(), 0);
    for (int32_t k = 0; k < 8; ++k) EXPECT_EQ(Station(1).GetWert(0, 5 + k).Name, r.names[size_t(k)]) << k;
    // Register 4 keeps its fixed name whatever the words are.
    EXPECT_EQ(Station(1).GetWert(0, 4).Name, "&RS_STATUS");
  }
}

TEST_F(ConfigLoader, ErrorCodes) {
  struct Row {
    const char* name;
    const char* ini;  // nullptr: no Ostrel.INI at all
    // Each row loads a folder of its own; MODUS must be a number from 0 to 2, channel kinds are
    // upper case only, and a number too large to read gives the general code.
    int32_t fatal, code;
  } rows[] = {
      {"no INI file", nullptr, 0, kErrConfigNotFound},
      {"no MODUS", "[Zentralfunkmodem]\r\nTyp=Z,T\r\n", 0, kErrIniText},
      {"MODUS out of range", "[Zentralfunkmodem]\r\nTyp=Z,T\r\nMODUS=3\r\n", 0, kErrIniText},
      {"MODUS not a number", "[Zentralfunkmodem]\r\nTyp=Z,T\r\nMODUS=eins\r\n", 0, kErrIniText},
      {"kind in lower case",
       "[Zentralfunkmodem]\r\nTyp=Z,T\r\nMODUS=1\r\n[Unterstationen]\r\nS,T,1,7\r\n[ADR007]\r\nKANAL=ae,x\r\n", 0,
       kErrUnknownChannelType},
      {"unknown kind",
       "[Zentralfunkmodem]\r\nTyp=Z,T\r\nMODUS=1\r\n[Unterstationen]\r\nS,T,1,7\r\n[ADR007]\r\nKANAL=DE,x\r\n", 0,
       kErrUnknownChannelType},
      {"other failure", "[Zentralfunkmodem]\r\nTyp=Z,T\r\nMODUS=1\r\n[Unterstationen]\r\nS,T,$FFFFFFFFF\r\n", 0,
       kErrFmlGeneral},
      {"other failure after a fatal one",
       "[Zentralfunkmodem]\r\nTyp=Z,T\r\nMODUS=1\r\n[Unterstationen]\r\nS,T,$FFFFFFFFF\r\n", -33, -33},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    platform::testing::TempDir own;
    ServerDir = own.Path();
    if (r.ini) own.Write("Ostrel.INI", r.ini);
    // A fatal code set before the load wins: the last row returns -33 instead of the general code.
    FatalErrorCode = r.fatal;
    EXPECT_EQ(CreateFML(), r.code);
    // Only a missing Ostrel.INI leaves FML null; the other failures keep what was built.
    EXPECT_EQ(FML != nullptr, r.ini != nullptr);
    FML.reset();
  }
}

// Each context holds a network of its own: loading a second folder (another mode, other
// stations and options) leaves the first as it was, as it leaves the server's own INI reader
// and the fixture's context; a folder without Ostrel.INI gives a context that says why.
TEST_F(ConfigLoader, NetworksLoadSideBySide) {
  WriteIni("TYP=S,T,1,7\r\n");
  platform::testing::TempDir other, empty;
  other.Write("Ostrel.PAR", "[OPTIONEN]\r\nTIMEOUT=300\r\n");
  other.Write("Ostrel.INI",
              "[Zentralfunkmodem]\r\nTyp=Z2,T\r\nMODUS=2\r\n\r\n[Unterstationen]\r\nA,T,1,5\r\nB,T,1,6\r\n");
  support::Set_INI_File(dir / "server.ini");
  support::Set_INI_Section("Server");

  const std::unique_ptr<TDriverContext> first = LoadNetwork(dir.Path());
  const std::unique_ptr<TDriverContext> second = LoadNetwork(other.Path());
  EXPECT_EQ(support::Ini().File(), dir / "server.ini");
  EXPECT_EQ(support::Ini().Header(), "[SERVER]");
  ASSERT_EQ(first->FatalErrorCode, 0);
  ASSERT_EQ(first->FML->Count(), 2);
  EXPECT_EQ(first->FML->Items(0).StationName, "ZFM1");
  EXPECT_EQ(first->Options.MODUS, 1);
  // 150 is the initial TIMEOUT; the second folder's Ostrel.PAR sets 300.
  EXPECT_EQ(first->Options.TIMEOUT, 150);
  ASSERT_EQ(second->FatalErrorCode, 0);
  ASSERT_EQ(second->FML->Count(), 3);
  EXPECT_EQ(second->FML->Items(2).Adr1, 6);
  EXPECT_EQ(second->Options.MODUS, 2);
  EXPECT_EQ(second->Options.TIMEOUT, 300);

  const std::unique_ptr<TDriverContext> none = LoadNetwork(empty.Path());
  EXPECT_EQ(none->FatalErrorCode, kErrConfigNotFound);
  EXPECT_EQ(none->FirstFatalError().Code, kErrConfigNotFound);
  EXPECT_EQ(none->FML, nullptr);
  EXPECT_EQ(first->FML->Count(), 2);
  // The fixture's own context stays unloaded and keeps the initial MODUS.
  EXPECT_EQ(FML, nullptr);
  EXPECT_EQ(Options.MODUS, TOptions{}.MODUS);
}

TEST_F(ConfigLoader, FailureIsLoggedWithItsCode) {
  StartLog(-1);
  WriteIni("TYP=S,T,1,7\r\n", "[ADR007]\r\nKANAL=AE,ok\r\nKANAL=XX,bad\r\n");
  EXPECT_EQ(CreateFML(), kErrUnknownChannelType);
  // The code appears in hex and in decimal, -$10 and -16.
  EXPECT_NE(LogText().find(">FML: CreateFML, Exception=-$10, Unknown channeltyp in configfile!|(code=-16)<"),
            std::string::npos)
      << LogText();
  ASSERT_NE(FML, nullptr);
  EXPECT_EQ(FML->Count(), 2);  // what was built stays for the stop export to free
  // The AE channel before the bad line is kept.
  EXPECT_EQ(Station(1).RegCount(1), 1);
}

TEST_F(ConfigLoader, Options) {
  struct Row {
    const char* name;
    const char* par;  // nullptr: no options file
    // SYSREGCOUNT=5 is in range but below 10 and becomes 999; 50 is out of range and keeps the
    // options file's 20; PERMANENTDATEN=2 and TIMEOUT=2000 are out of range and keep what came
    // before.
    const char* zfm;
    // want lists the fields in declaration order, MODUS last.
    TOptions want;
  } rows[] = {
      {"initial values", nullptr, "", TOptions{}},
      {"options file", "[OPTIONEN]\r\nSIMULATION=1\r\nSYSREGCOUNT=20\r\nTIMEOUT=300\r\nMOP2CRC=1\r\n", "",
       TOptions{true, 2, false, 20, 0, 10, true, 300, 1}},
      {"INI wins", "[OPTIONEN]\r\nSYSPOLLZYKLUS=5\r\nHILFSZYKLEN=3\r\n", "SYSPOLLZYKLUS=7\r\nHILFSFAILMAX=99\r\n",
       TOptions{false, 7, false, 999, 3, 99, false, 150, 1}},
      {"small SYSREGCOUNT", nullptr, "SYSREGCOUNT=5\r\n", TOptions{}},
      {"SYSREGCOUNT out of range keeps the options file's",
       "[OPTIONEN]\r\nSYSREGCOUNT=20\r\n", "SYSREGCOUNT=50\r\n", TOptions{false, 2, false, 20, 0, 10, false, 150, 1}},
      {"TIMEOUT out of range", nullptr, "TIMEOUT=2000\r\nPERMANENTDATEN=2\r\n", TOptions{}},
      {"TIMEOUT out of range keeps the options file's", "[OPTIONEN]\r\nTIMEOUT=300\r\nPERMANENTDATEN=1\r\n",
       "TIMEOUT=2000\r\n", TOptions{false, 2, true, 999, 0, 10, false, 300, 1}},
      {"SIMULATION switched off again", "[OPTIONEN]\r\nSIMULATION=1\r\n", "SIMULATION=0\r\n", TOptions{}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    ResetOptions();
    platform::testing::TempDir own;
    ServerDir = own.Path();
    if (r.par) own.Write("Ostrel.PAR", r.par);
    own.Write("Ostrel.INI", std::string("[Zentralfunkmodem]\r\nTyp=Z,T\r\nMODUS=1\r\n") + r.zfm);
    ASSERT_EQ(CreateFML(), 0);
    TOptions want = r.want;
    // Every row's INI sets MODUS=1, which the table leaves at its initial 0.
    want.MODUS = 1;
    EXPECT_EQ(Options.SIMULATION, want.SIMULATION);
    EXPECT_EQ(Options.SYSPOLLZYKLUS, want.SYSPOLLZYKLUS);
    EXPECT_EQ(Options.PERMANENTDATEN, want.PERMANENTDATEN);
    EXPECT_EQ(Options.SYSREGCOUNT, want.SYSREGCOUNT);
    EXPECT_EQ(Options.HILFSZYKLEN, want.HILFSZYKLEN);
    EXPECT_EQ(Options.HILFSFAILMAX, want.HILFSFAILMAX);
    EXPECT_EQ(Options.MOP2CRC, want.MOP2CRC);
    EXPECT_EQ(Options.TIMEOUT, want.TIMEOUT);
    EXPECT_EQ(Options.MODUS, want.MODUS);
    FML.reset();
  }
}

TEST_F(ConfigLoader, AtMost255Outstations) {
  StartLog(-1);
  std::string lines;
  for (int i = 1; i <= 257; ++i) lines += "TYP=S" + std::to_string(i) + ",T,1," + std::to_string(i % 255 + 1) + "\r\n";
  WriteIni(lines);
  ASSERT_EQ(CreateFML(), 0);
  ASSERT_EQ(FML->Count(), 256);
  EXPECT_EQ(Station(255).StationName, "S255");
  const std::string log = LogText();
  EXPECT_NE(log.find("more than 255 stations, not loaded: TYP=S256,T,1,2<"), std::string::npos) << log;
  EXPECT_NE(log.find("more than 255 stations, not loaded: TYP=S257,T,1,3<"), std::string::npos);
}

// Register indexes run from 0 to 32767, the most that an item handle carries.
TEST_F(ConfigLoader, AtMost32768RegistersInAGroup) {
  StartLog(-1);
  std::string channels = "[ADR007]\r\n";
  for (int i = 0; i < 32768; ++i) channels += "BE,b" + std::to_string(i) + "\r\n";
  // The lines carry no KANAL= key; the 32769th BE line is refused with one log line while the AE
  // line after it still loads, so the limit holds per group.
  channels += "BE,over\r\nAE,a\r\n";
  WriteIni("TYP=S,T,1,7\r\n", channels);
  ASSERT_EQ(CreateFML(), 0);
  ASSERT_EQ(Station(1).RegCount(2), 32768);
  EXPECT_EQ(Station(1).GetWert(2, 32767).Name, "b32767");
  EXPECT_EQ(Station(1).RegCount(1), 1);
  EXPECT_NE(LogText().find("ADR007: more than 32768 channels in group 2, the rest not loaded<"), std::string::npos)
      << LogText().substr(0, 2000);
}

// A file whose line ends were converted twice (CR CR LF) loads as it was written.
TEST_F(ConfigLoader, LineEndsConvertedTwiceLoad) {
  // Upper-case section names and CR CR LF after every line.
  dir.Write("Ostrel.INI",
            "[ZENTRALFUNKMODEM]\r\r\nTyp=ZFM1,RMZ\r\r\nMODUS=1\r\r\n[UNTERSTATIONEN]\r\r\nTYP=S1,T,1,12\r\r\n"
            "[ADR012]\r\r\nKANAL=AE,Druck,bar,0.1,0,1\r\r\n");
  ASSERT_EQ(CreateFML(), 0);
  EXPECT_EQ(Options.MODUS, 1);
  ASSERT_EQ(FML->Count(), 2);
  EXPECT_EQ(Station(0).TypeName, "RMZ");
  EXPECT_EQ(Station(1).Adr1, 12);
  ASSERT_EQ(Station(1).RegCount(1), 1);
  EXPECT_EQ(Station(1).GetWert(1, 0).Einheit, "bar");
  EXPECT_EQ(Station(1).GetWert(1, 0).NKs, 1);
}

// Ostrel.INI that is no file is not found, and the log says what stands in its place.
TEST_F(ConfigLoader, ConfigurationThatIsNoFileIsNotFound) {
  StartLog(-1);
  // A FIFO in the server folder and a folder named Ostrel.INI below sub/ each stand where the file
  // belongs.
  const std::string fifo = dir / "Ostrel.INI", folder = dir / "sub/Ostrel.INI";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::filesystem::create_directories(folder);
  struct Row {
    std::string server_dir, path;
    const char* kind;
  } rows[] = {{dir.Path(), fifo, "a FIFO"}, {dir / "sub/", folder, "a folder"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.kind);
    // The text handed to the watchdog is a valid configuration, so only a load that never read the
    // FIFO returns the not-found code.
    platform::testing::FifoWatchdog watchdog(fifo, "[Zentralfunkmodem]\nTyp=Z,T\nMODUS=1\n");
    ServerDir = row.server_dir;
    EXPECT_EQ(CreateFML(), kErrConfigNotFound);
    EXPECT_EQ(FML, nullptr);
    const std::string log = LogText();
    EXPECT_NE(log.find(">* No Config: " + row.path + " is " + row.kind + ", not read<"), std::string::npos) << log;
    FML.reset();
  }
  // Each refusal ends in the same not-found exception, code -13.
  EXPECT_NE(LogText().find(">FML: CreateFML, Exception=-$0D, FML: configfile not found!|(code=-13)<"),
            std::string::npos);
}

TEST_F(ConfigLoader, TraceLinesUnderTheirBits) {
  struct Row {
    int32_t flag;
    const char* line;
    bool present;
  } rows[] = {
      {8, ">FML: CreateFML START<", true},
      {8, ">FML: CreateFML ENDE<", true},
      {8, ">FML: CreateFML, ZFM=ZFM1<", true},
      {8, ">FML: CreateFML: Name=S, Typ=T, Sort=2Adr=7/3/0Timeout=0<", true},
      {8, "> FML: Create: 1:7-3-0<", true},
      {8, "> FML: Create: 0:-1--1--1<", true},
      {8, ">FML: CreateFML, ADR007<", true},
      {8, "> FML: Create: 1:0.0=&RS_KOM_OK<", false},
      {9, "> FML: Create: 1:0.0=&RS_KOM_OK<", true},
      {9, "> FML: Create: 1:0.13=<", true},
      {9, "> FML: CreateFML, AE Name=P Einheit=bar Faktor=0.500 Ofs=-1.000 NKs=2 bCalc=TRUE  bFloat=TRUE <", true},
      {1, ">FML: CreateFML START<", false},
      {16, "TRM-Timeout=150", true},
  };
  // DEBUG holds the trace bits: 8 logs the load's structure, 9 adds register and channel lines, 1
  // alone does not log the START line, and 16 logs ReadOptionen's TRM-Timeout line.
  for (int32_t flag : {1, 8, 9, 16}) {
    SCOPED_TRACE(flag);
    platform::testing::TempDir own;
    ServerDir = own.Path();
    own.Write("DEBUG", std::to_string(flag));
    own.Write("Ostrel.INI",
              "[Zentralfunkmodem]\r\nTyp=ZFM1,ZT\r\nMODUS=1\r\n[Unterstationen]\r\nTYP=S,T,2,7,3\r\n"
              "[ADR007]\r\nKANAL=AE,P,bar,0.5,-1,2\r\n");
    support::StartErrorLog(support::LogBuild::Server, own.Path());
    ASSERT_EQ(CreateFML(), 0);
    FML.reset();
    support::StopErrorLog();
    const std::string log = own.Read("Problem2.TXT");
    for (const auto& r : rows) {
      if (r.flag != flag) continue;
      EXPECT_EQ(log.find(r.line) != std::string::npos, r.present) << r.line << "\n" << log;
    }
  }
}

}  // namespace
}  // namespace driver
