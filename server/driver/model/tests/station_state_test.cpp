/*
 * Tests the station state file Ostrel.STS: the fixed 532-byte record that EncodeState and
 * DecodeState handle, and how CreateFML loads records at start and StationStates saves them. The
 * StationStateFile fixture configures three outstations with PERMANENTDATEN on. It fills their
 * registers with raw values that encode group and index, saves, then rebuilds the list to see
 * which values come back. Record n of the file belongs to station n. A record whose address or
 * register counts no longer match its station is ignored.
 */
#include "server/driver/model/station_state.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "server/driver/model/tests/model_fixture.h"

namespace driver {
namespace {

// Reads four bytes at off as a little-endian int32, whatever the host's byte order.
int32_t I32At(const std::string& bytes, size_t off) {
  uint32_t u = 0;
  for (int i = 0; i < 4; ++i) u |= uint32_t(uint8_t(bytes[off + size_t(i)])) << (8 * i);
  return int32_t(u);
}

TEST(StationStateRecord, LayoutIsLittleEndianAt532Bytes) {
  TStationState rec;
  rec.Adr = 0x01020304;
  rec.nBE = 80, rec.nAE = 40, rec.nBA = 3, rec.nAA = -1;
  rec.BE[0] = 0xAB, rec.BE[79] = 0xCD;
  rec.AE[0] = -2, rec.AE[39] = 0x11223344;
  rec.BA[0] = 0x5A;
  rec.AA[39] = 77;
  rec.Words[0] = 0xFFFF, rec.Words[7] = 9;
  // The offsets follow the layout: 4-byte Adr, four 4-byte counts up to 20, 80 BE bytes up to 100,
  // 40 AE int32 up to 260, 80 bytes of BA up to 340, 40 AA int32 up to 500, and 8 word int32 up to
  // 532.
  const TStateBytes b = EncodeState(rec);
  const std::string s(b.begin(), b.end());
  ASSERT_EQ(s.size(), 532u);
  EXPECT_EQ(s.substr(0, 4), std::string("\x04\x03\x02\x01", 4));
  EXPECT_EQ(I32At(s, 4), 80);
  // The counts are written as set, even nAA of -1.
  EXPECT_EQ(I32At(s, 16), -1);
  EXPECT_EQ(uint8_t(s[20]), 0xAB);
  EXPECT_EQ(uint8_t(s[99]), 0xCD);
  EXPECT_EQ(I32At(s, 100), -2);
  EXPECT_EQ(I32At(s, 256), 0x11223344);
  EXPECT_EQ(uint8_t(s[260]), 0x5A);
  EXPECT_EQ(I32At(s, 496), 77);
  EXPECT_EQ(I32At(s, 500), 0xFFFF);
  EXPECT_EQ(I32At(s, 528), 9);
  // Decoding and encoding again must give the same bytes.
  const TStationState back = DecodeState(b);
  EXPECT_EQ(EncodeState(back), b);
}

// Three outstations with PERMANENTDATEN on: 7 (2 AE, 3 BE, 1 AA, 2 BA), 8 (1 AE), 9 (1 AA).
class StationStateFile : public testing::ModelTest {
 protected:
  // extra7 adds lines to station 7's section, be7 sets its BE count, and adr2 moves the second
  // station to another address with a section of its own. The section name is padded to three
  // digits for one- and two-digit addresses.
  void Configure(const std::string& extra7 = "", int be7 = 3, int32_t adr2 = 8) {
    std::string ch7 = "[ADR007]\r\nAE,a0\r\nAE,a1\r\nAA,o0\r\nBA,q0\r\nBA,q1\r\n" + extra7;
    for (int i = 0; i < be7; ++i) ch7 += "BE,b" + std::to_string(i) + "\r\n";
    WriteIni("S7,T,1,7\r\nS8,T,1," + std::to_string(adr2) + "\r\nS9,T,1,9\r\n",
             ch7 + "[ADR008]\r\nAE,x\r\n[ADR009]\r\nAA,y\r\n[ADR" + (adr2 < 10 ? "00" : "0") + std::to_string(adr2) +
                 "]\r\nAE,x\r\n",
             "MODUS=1\r\nPERMANENTDATEN=1\r\n");
  }
  // Gives every register of the station a raw value of its own and marks it changed.
  void Fill(int32_t i, int32_t base) {
    // Group g, index j gets base + 10g + j, so station 1 with base 100 holds 110 at group 1 index
    // 0 and 141 at group 4 index 1; group 5 is left alone.
    TFuMo& st = Station(i);
    for (int32_t g = 0; g <= 4; ++g)
      for (int32_t j = 0; j < st.RegCount(g); ++j) st.SetWertInt(g, j, base + 10 * g + j, 0xC0);
    // SetWertInt does not mark the station; only bStateDirty makes StationStates write its record,
    // as the SaveWritesOnlyChangedStations test relies on.
    st.bStateDirty = true;
  }
  void Restart() {
    FML.reset();
    // CreateFML reads the state file into the new list, so a restart is what brings saved values
    // back.
    ASSERT_EQ(CreateFML(), 0);
  }
  std::string File() const { return dir.Read("Ostrel.STS"); }
};

TEST_F(StationStateFile, RoundTripRestoresRawValuesAsGood) {
  Configure();
  ASSERT_EQ(CreateFML(), 0);
  EXPECT_TRUE(dir.Exists("Ostrel.STS"));
  // With PERMANENTDATEN on, CreateFML creates an empty state file.
  EXPECT_EQ(File().size(), 0u);
  FML->AnswerTime = platform::U64ToFileTime(12345);
  for (int32_t i = 1; i <= 3; ++i) Fill(i, 100 * i);
  StationStates(true);
  // Three dirty stations give three records, and saving clears the dirty flag.
  EXPECT_EQ(File().size(), 3 * 532u);
  EXPECT_FALSE(Station(1).bStateDirty);
  Restart();
  TFuMo& st = Station(1);
  struct Row {
    int32_t group, index, raw;
  } rows[] = {{1, 0, 110}, {1, 1, 111}, {2, 2, 122}, {3, 0, 130}, {4, 1, 141}, {0, 5, 105}, {0, 12, 112}};
  for (const auto& r : rows) {
    SCOPED_TRACE(std::to_string(r.group) + "." + std::to_string(r.index));
    const TWert& w = st.GetWert(r.group, r.index);
    EXPECT_EQ(w.Raw, r.raw);
    EXPECT_EQ(w.WertInt, r.raw);
    EXPECT_EQ(w.Quality, 0xC0);
    // Stamps are not kept: restored values carry a zero TimeStamp, though AnswerTime was 12345
    // when they were stored.
    EXPECT_EQ(platform::FileTimeToU64(w.TimeStamp), 0u);
  }
  EXPECT_EQ(st.GetWert(0, 4).Quality, 8);  // only the word registers are kept of group 0
  EXPECT_EQ(Station(3).GetWert(3, 0).Raw, 330);
}

TEST_F(StationStateFile, ChangedLayoutOrAddressIsIgnored) {
  struct Row {
    const char* name;
    std::string extra7;
    int be7;
    int32_t adr2;
    bool restored1, restored2;
  } rows[] = {
      {"one more AE", "AE,a2\r\n", 3, 8, false, true},
      {"one BE less", "", 2, 8, false, true},
      {"another station's record", "", 3, 18, true, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // Each row starts without a file, so CreateFML makes a fresh empty one and no earlier row's
    // records interfere.
    std::filesystem::remove(dir / "Ostrel.STS");
    Configure();
    ASSERT_EQ(CreateFML(), 0);
    for (int32_t i = 1; i <= 3; ++i) Fill(i, 100 * i);
    StationStates(true);
    Configure(r.extra7, r.be7, r.adr2);
    Restart();
    // Adding an AE or dropping a BE changes station 1's layout, so its whole record is ignored.
    // Moving station 2 to address 18 leaves its record, still for address 8, unused. Station 3
    // keeps its record in every row.
    EXPECT_EQ(Station(1).GetWert(1, 0).Quality, r.restored1 ? 0xC0 : 8);
    EXPECT_EQ(Station(1).GetWert(0, 5).Quality, r.restored1 ? 0xC0 : 8);
    EXPECT_EQ(Station(2).GetWert(1, 0).Quality, r.restored2 ? 0xC0 : 8);
    EXPECT_EQ(Station(3).GetWert(3, 0).Quality, 0xC0);
  }
}

TEST_F(StationStateFile, OnlyTheFirst80BinaryInputsAreKept) {
  Configure("", 100);
  ASSERT_EQ(CreateFML(), 0);
  TFuMo& st = Station(1);
  // BE 79 gets 0x1FF, more than one byte holds, to show the stored width.
  for (int32_t j = 0; j < 100; ++j) st.SetWertInt(2, j, j == 79 ? 0x1FF : 1, 0xC0);
  st.bStateDirty = true;
  StationStates(true);
  // The record's nBE is 80, though the station has 100 BE.
  EXPECT_EQ(I32At(File(), 4), 80);
  Restart();
  EXPECT_EQ(Station(1).GetWert(2, 0).Quality, 0xC0);
  EXPECT_EQ(Station(1).GetWert(2, 79).Raw, 0xFF);  // one byte per binary input
  EXPECT_EQ(Station(1).GetWert(2, 80).Quality, 8);
  EXPECT_EQ(Station(1).GetWert(2, 99).Quality, 8);
}

TEST_F(StationStateFile, SurplusRecordsAreCutAtLoad) {
  Configure();
  ASSERT_EQ(CreateFML(), 0);
  for (int32_t i = 1; i <= 3; ++i) Fill(i, 100 * i);
  StationStates(true);
  const std::string three = File();
  // Two whole surplus records plus 17 bytes are appended; loading cuts the file back to one record
  // per station.
  dir.Write("Ostrel.STS", three + std::string(2 * 532 + 17, '\x55'));
  Restart();
  EXPECT_EQ(File(), three);
  EXPECT_EQ(Station(3).GetWert(3, 0).Quality, 0xC0);
}

TEST_F(StationStateFile, ShortFileLoadsTheWholeRecords) {
  Configure();
  ASSERT_EQ(CreateFML(), 0);
  for (int32_t i = 1; i <= 3; ++i) Fill(i, 100 * i);
  StationStates(true);
  // The third record is cut to 300 of its 532 bytes. Stations 1 and 2 load and station 3 does not,
  // and the file keeps this length until saving station 3 completes it.
  dir.Write("Ostrel.STS", File().substr(0, 2 * 532 + 300));
  Restart();
  EXPECT_EQ(Station(1).GetWert(1, 0).Quality, 0xC0);
  EXPECT_EQ(Station(2).GetWert(1, 0).Quality, 0xC0);
  EXPECT_EQ(Station(3).GetWert(3, 0).Quality, 8);
  EXPECT_EQ(File().size(), 2 * 532u + 300);
  Fill(3, 300);
  StationStates(true);
  EXPECT_EQ(File().size(), 3 * 532u);
  Restart();
  EXPECT_EQ(Station(3).GetWert(3, 0).Raw, 330);
}

TEST_F(StationStateFile, SaveWritesOnlyChangedStations) {
  Configure();
  ASSERT_EQ(CreateFML(), 0);
  Fill(3, 300);  // records 1 and 2 do not exist yet: they must not load as valid
  StationStates(true);
  ASSERT_EQ(File().size(), 3 * 532u);
  // Records never written hold address -1, which matches no station, while record 3 carries
  // station 9's address.
  EXPECT_EQ(I32At(File(), 0), -1);
  EXPECT_EQ(I32At(File(), 532), -1);
  EXPECT_EQ(I32At(File(), 2 * 532), 9);
  Fill(1, 100);
  StationStates(true);
  Station(1).SetWertInt(1, 0, 999, 0xC0);  // not marked: not written
  StationStates(true);
  Restart();
  // 110 from the second save remains, because the unmarked 999 was never written.
  EXPECT_EQ(Station(1).GetWert(1, 0).Raw, 110);
  EXPECT_EQ(Station(2).GetWert(1, 0).Quality, 8);
  EXPECT_EQ(Station(3).GetWert(3, 0).Raw, 330);
}

TEST_F(StationStateFile, SaveDoesNotCreateAMissingFile) {
  Configure();
  ASSERT_EQ(CreateFML(), 0);
  std::filesystem::remove(dir / "Ostrel.STS");
  Fill(1, 100);
  StationStates(true);
  // A missing file is not recreated, yet the dirty flag is cleared as after a save.
  EXPECT_FALSE(dir.Exists("Ostrel.STS"));
  EXPECT_FALSE(Station(1).bStateDirty);
}

TEST_F(StationStateFile, FoundWhateverItsCase) {
  Configure();
  ASSERT_EQ(CreateFML(), 0);
  // Both saving and loading use the file under its other case, and no second file with the exact
  // name appears.
  std::filesystem::rename(dir / "Ostrel.STS", dir / "OSTREL.sts");
  Fill(1, 100);
  StationStates(true);
  Restart();
  EXPECT_FALSE(dir.Exists("Ostrel.STS"));
  EXPECT_EQ(Station(1).GetWert(1, 0).Quality, 0xC0);
}

// A link's target may be any file of the machine: Ostrel.STS is used only as a regular file of
// its own, anything else is neither read, cut nor written, and the log says so.
TEST_F(StationStateFile, OnlyARegularFileIsUsed) {
  // Flag -1 turns the log on so the refusal line can be checked.
  StartLog(-1);
  Configure();
  ASSERT_EQ(CreateFML(), 0);
  for (int32_t i = 1; i <= 3; ++i) Fill(i, 100 * i);
  StationStates(true);
  const std::string records = File() + std::string(532, '\x55');  // loads, and would be cut
  const std::filesystem::path sts = dir / "Ostrel.STS";
  // Each row places something other than a regular file at Ostrel.STS. Where a target exists it
  // holds valid records, so any read, cut or write through the link would show.
  struct Row {
    const char* name;
    bool targetExists;
    std::function<void(const std::filesystem::path& target)> make;
  } rows[] = {
      {"link to a file", true, [&](const auto& target) { std::filesystem::create_symlink(target, sts); }},
      {"dangling link", false, [&](const auto& target) { std::filesystem::create_symlink(target, sts); }},
      {"folder", true, [&](const auto&) { std::filesystem::create_directory(sts); }},
      {"fifo", true, [&](const auto&) { ASSERT_EQ(mkfifo(sts.c_str(), 0644), 0); }},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // Each row gets a fresh folder, so the target starts as the records or as absent.
    platform::testing::TempDir elsewhere;
    if (r.targetExists) elsewhere.Write("other.dat", records);
    // remove_all is needed because the previous row may have left a folder there.
    std::filesystem::remove_all(sts);
    r.make(elsewhere / "other.dat");
    Restart();
    EXPECT_EQ(Station(1).GetWert(1, 0).Quality, 8) << "restored from what is no state file";
    Fill(1, 500);
    StationStates(true);
    // A dangling link's target must still be absent afterwards, so the save did not create it
    // through the link.
    EXPECT_EQ(elsewhere.Exists("other.dat"), r.targetExists);
    if (r.targetExists) {
      EXPECT_TRUE(elsewhere.Read("other.dat") == records) << "the link's target changed";
    }
    EXPECT_NE(LogText().find("FML: StationStates: " + sts.string() + " is no regular file, not used"),
              std::string::npos)
        << LogText();
  }
}

TEST_F(StationStateFile, UntouchedWithoutPermanentData) {
  WriteIni("S7,T,1,7\r\n", "[ADR007]\r\nAE,a0\r\n");
  ASSERT_EQ(CreateFML(), 0);
  EXPECT_FALSE(dir.Exists("Ostrel.STS"));
  TStationState rec;
  // A record that would match station 7 with AE 42, followed by an all-zero record, is placed by
  // hand. Without PERMANENTDATEN it is neither loaded, cut nor rewritten.
  rec.Adr = 7, rec.nAE = 1, rec.AE[0] = 42;
  const TStateBytes b = EncodeState(rec);
  const std::string stored = std::string(b.begin(), b.end()) + std::string(532, '\0');
  dir.Write("Ostrel.STS", stored);
  Restart();
  EXPECT_EQ(Station(1).GetWert(1, 0).Quality, 8);
  Station(1).bStateDirty = true;
  StationStates(true);
  EXPECT_EQ(File(), stored);
}

}  // namespace
}  // namespace driver
