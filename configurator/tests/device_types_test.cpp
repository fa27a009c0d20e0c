/*
 * Checks how LoadDeviceTypes reads TYP lines from one named section of an FML file into a
 * TDeviceTable, how FindDeviceType picks an entry, and how TGeraeteAdr tracks free addresses. Each
 * fixture test writes a language file and a project file, then loads the table. The project file
 * puts its target section between two other sections that also hold TYP lines, so only lines from
 * the requested section may appear in the table. Messages go through TMessages to a
 * RecordingMessages service, whose boxes the tests inspect.
 */
#include "configurator/device_types.h"

#include <gtest/gtest.h>

#include "configurator/language.h"
#include "platform/testing/recording_messages.h"
#include "platform/testing/temp_dir.h"

namespace configurator {
namespace {

class DeviceTypesTest : public ::testing::Test {
 protected:
  DeviceTypesTest() {
    // FindDeviceType takes its text for an unknown type from this language file; the expected "Typ
    // unbekannt" in FindDeviceType depends on it.
    dir.Write("D.spr", "[FEHLER]\r\nT13=Typ unbekannt\r\n");
    texts.SetTextFile(dir / "D.spr");
  }
  TDeviceTable Load(const std::string& section_lines) {
    // The file is written as Brindel.FML but loaded as brindel.fml, and the tests expect entries
    // from it, so the lookup must get past the difference in case.
    dir.Write("Brindel.FML", "[Vorher]\r\nTYP=Falsch,1\r\n[UNTERSTATIONEN]\r\n" + section_lines + "[ERWEITERUNGSMODULE]\r\nTYP=M\r\n");
    TDeviceTable table;
    // The count that LoadDeviceTypes returns is ignored here;
    // MissingFileOrSectionGivesAnEmptyTable checks it.
    LoadDeviceTypes(table, dir / "brindel.fml", "UNTERSTATIONEN", messages);
    return table;
  }
  platform::testing::TempDir dir;
  platform::testing::RecordingMessages service;
  TLanguageTexts texts{""};
  TMessages messages{texts, service};
};

TEST_F(DeviceTypesTest, TypLines) {
  TDeviceTable t = Load(
      "typ=Modem A,0,0,0,0,0,0,1,0,3\r\n"                  // key in lower case
      "; a comment\r\n"
      "NAME=not a type\r\n"
      "TYP=" + std::string(45, 'N') + ",4,2,1,3,5,6,9,8,7 ; note\r\n"
      "TYP=Kaputt,x,-2,10000,,-1\r\n"                      // malformed numbers become 0
      "TYP=Hex,$1F,$,0,1,0,0,$80000000,$FFFFFFFF,11\r\n");  // so do hex fields of 2^31 and more
  // Of the six lines, the comment line and the NAME line are skipped, and the lower-case key still
  // counts, which leaves four entries.
  ASSERT_EQ(t.Count, 4);
  EXPECT_EQ(t.Entries[0], (DeviceType{"Modem A", 0, 0, 0, 0, 0, 0, 0, 1, 0, 3}));
  // The second value of each expected entry equals the entry's position in the table. A
  // 45-character name is cut to 40, and the text after ';' is ignored.
  EXPECT_EQ(t.Entries[1], (DeviceType{std::string(40, 'N'), 1, 4, 2, 1, 3, 5, 6, 9, 8, 7}));
  // The values x, -2 and 10000 and the empty field are all expected as 0, while -1 stays -1; the
  // fields that are missing at the end are 0.
  EXPECT_EQ(t.Entries[2], (DeviceType{"Kaputt", 2, 0, 0, 0, 0, -1, 0, 0, 0, 0}));
  // $1F gives 31, while a bare $ and both hex values of 2^31 or more give 0.
  EXPECT_EQ(t.Entries[3], (DeviceType{"Hex", 3, 31, 0, 0, 1, 0, 0, 0, 0, 11}));
  // None of these malformed lines raises a message.
  EXPECT_TRUE(service.boxes.empty());
}

TEST_F(DeviceTypesTest, MoreThan50LinesAreDroppedWithAMessageEach) {
  std::string lines;
  // 52 lines with ids 1 to 52, which is two more than the table takes.
  for (int i = 1; i <= 52; ++i) lines += "TYP=T" + std::to_string(i) + ",0,0,0,0,0,0,0,0," + std::to_string(i) + "\r\n";
  TDeviceTable t = Load(lines);
  EXPECT_EQ(t.Count, 50);
  EXPECT_EQ(t.Entries[49].Name, "T50");
  // Each dropped line gets its own message, and that message names the dropped entry.
  EXPECT_EQ(service.Texts(), (std::vector<std::string>{"Modulliste zu lang! Eintrag vor T51 ignoriert!",
                                                       "Modulliste zu lang! Eintrag vor T52 ignoriert!"}));
  EXPECT_EQ(service.boxes[0].kind, platform::MessageKind::Plain);
}

TEST_F(DeviceTypesTest, MissingFileOrSectionGivesAnEmptyTable) {
  TDeviceTable t;
  EXPECT_EQ(LoadDeviceTypes(t, dir / "none.FML", "UNTERSTATIONEN", messages), 0);
  // Writes a file with an empty UNTERSTATIONEN section, so the next load fails only because its
  // section is missing. The table t is reused from the call above.
  Load("");
  EXPECT_EQ(LoadDeviceTypes(t, dir / "Brindel.FML", "ZENTRALFUNKMODEM", messages), 0);
}

TEST_F(DeviceTypesTest, FindDeviceType) {
  // Positions: 0 is Modem A with id 3, 1 is Modem B with id 3, and 2 is Modem A with id 4.
  TDeviceTable t = Load(
      "TYP=Modem A,0,0,0,0,0,0,1,0,3\r\n"
      "TYP=Modem B,0,0,0,0,0,0,1,0,3\r\n"
      "TYP=Modem A,0,0,0,0,0,0,1,0,4\r\n");
  struct Row {
    const char* name;
    int32_t id;
    int32_t want;
    bool message;
  } rows[] = {
      {"", 0, 0, false},         // nothing asked for
      {"Modem A", 3, 1, false},  // by id, the last entry with it
      {"Modem B", 4, 2, false},  // the id wins over the name
      {"Modem A", 0, 2, false},  // by name, the last entry with it
      {"Modem A", 9, 2, false},  // an unknown id falls back to the name
      {"modem a", 0, 0, true},   // names match exactly
      {"Modem X", 0, 0, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.name) + "/" + std::to_string(r.id));
    // The boxes are cleared for each row, so the message check sees only that row's call.
    service.boxes.clear();
    EXPECT_EQ(FindDeviceType(t, r.name, r.id, "Nord Modul 2", messages), r.want);
    // The unknown-type text is joined to the caller's label with a '\r'.
    EXPECT_EQ(service.Texts(), r.message ? std::vector<std::string>{"Typ unbekannt\rNord Modul 2"} : std::vector<std::string>{});
  }
}

// All addresses start free, FirstFree returns the lowest free one or 0 when none is left, and
// addresses outside 1 to 255 are never free.
TEST(TGeraeteAdr, FreeAddresses) {
  TGeraeteAdr a;
  EXPECT_EQ(a.FirstFree(), 1);
  for (int i : {1, 2, 3}) a.SetFree(i, false);
  EXPECT_EQ(a.FirstFree(), 4);
  a.SetFree(2, true);
  EXPECT_EQ(a.FirstFree(), 2);
  for (int i = 1; i <= 255; ++i) a.SetFree(i, false);
  EXPECT_EQ(a.FirstFree(), 0);
  for (int outside : {-1, 0, 256}) {
    a.SetFree(outside, true);  // ignored
    EXPECT_FALSE(a.IsFree(outside)) << outside;
  }
  EXPECT_EQ(a.FirstFree(), 0);
}

}  // namespace
}  // namespace configurator
