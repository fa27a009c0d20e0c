/*
 * Tests the project's loading, saving and tree handling through the ConfiguratorTest fixture.
 * Project text is written into the fixture's data folder and read with LoadProject. The tests then
 * check the station tree, the station fields and the message boxes that the fixture's messages
 * service collected. Save tests set ProjectPath, call SaveProject, ConfirmOverwrite or
 * WriteServerIni, and compare the files on disk. The failure cases also pass in file calls through
 * SetFileCalls that refuse or run out of space, then check that the old file stays whole and no
 * new file is left. Table rows share one fixture, so each row first resets the project or clears
 * the collected boxes.
 */
#include "configurator/project.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <filesystem>
#include <functional>

#include "configurator/project_file.h"
#include "configurator/tests/fixture.h"
#include "platform/cp1252.h"
#include "platform/files.h"
#include "platform/replace_file.h"

namespace configurator {
namespace {

using platform::MessageAnswer;
using platform::MessageButtons;
using platform::MessageKind;
using testing::ConfiguratorTest;
using testing::DataFile;
using testing::ReadFile;

// Helpers over the fixture's project: Load, plus lookups that walk the tree in order with
// Tree.Next, starting from nullptr.
class ProjectTest : public ConfiguratorTest {
 protected:
  // Loads text as the project "p" in the data folder, into a fresh tree.
  bool Load(const std::string& text, const std::string& fileName = "p.INI") {
    dir.Write("Data/" + fileName, text);
    // Without the reset, stations from an earlier row or load would still hang in the tree.
    project->ResetProject();
    // The path has no extension; the loader finds the .INI beside it, and the first test shows it
    // also finds a lower-case p.ini.
    project->ProjectPath = dir / "Data/p";
    return project->LoadProject();
  }
  // Returns the station of the first node in tree order with that text, or nullptr if no node has
  // it.
  TFuMo* Find(const std::string& name) {
    for (TStationNode* n = project->Tree.Next(nullptr); n; n = project->Tree.Next(n))
      if (n->Text() == name) return n->Station();
    return nullptr;
  }
  // Like Find, but returns the node itself, for CurrentNode, Select and Delete.
  TStationNode* Node(const std::string& name) {
    for (TStationNode* n = project->Tree.Next(nullptr); n; n = project->Tree.Next(n))
      if (n->Text() == name) return n;
    return nullptr;
  }
  // Texts of the tree in tree order, each indented by its level.
  std::string Outline() {
    std::string s;
    for (TStationNode* n = project->Tree.Next(nullptr); n; n = project->Tree.Next(n))
      s += std::string(size_t(n->Level()), ' ') + n->Text() + "\n";
    return s;
  }
};

// A minimal central modem section reused by rows that only care about stations: the root is named
// Z with device type MoP-Modem and id 7.
const char* const kHeader =
    "[ZENTRALFUNKMODEM]\r\nTYP=Z,MoP-Modem,7\r\nOption=0,0\r\nRS232=COM1,9600,None,8,1\r\nMODUS=1\r\n\r\n";

// A round trip: a save to a second path must give the golden file byte for byte, CRLF line ends
// and field layout included.
TEST_F(ProjectTest, SampleReadsBackAndIsWrittenAgainIdentically) {
  std::string golden = ReadFile(DataFile("sample.INI"));
  ASSERT_TRUE(Load(golden, "p.ini"));  // found whatever the case of its name
  EXPECT_TRUE(messages_service.boxes.empty()) << messages_service.Texts()[0];
  EXPECT_TRUE(project->ProjectOpen);
  // The names are CP1252 bytes, compared raw; siblings appear in the order the tree sorts them.
  EXPECT_EQ(Outline(), "Zentrale S\xFC" "d\n \xC4rztehaus\n Brunnen\n  Hochbeh\xE4lter\n   \xD6lm\xFChle\n   Wei\xDF" "enbach\n Pumpwerk\n");

  const TZFM* zfm = project->Tree.Root()->CentralModem();
  EXPECT_EQ(zfm->Port, "COM2");
  EXPECT_EQ(zfm->BaudRate, serial::br19200);
  EXPECT_EQ(zfm->Parity, serial::prEven);
  EXPECT_EQ(zfm->DataBits, serial::dbSeven);
  EXPECT_EQ(zfm->StopBits, serial::sbTwoStopBits);
  EXPECT_EQ(zfm->ExtraWait, 50);
  EXPECT_EQ(zfm->DeviceType.TypeId, 7);

  const TFuMo* pumpwerk = Find("Pumpwerk");
  ASSERT_NE(pumpwerk, nullptr);
  EXPECT_TRUE(pumpwerk->Relay);
  EXPECT_EQ(pumpwerk->ModuleCount, 2);
  EXPECT_EQ(pumpwerk->Modules[1].Name, "AO-2");
  EXPECT_EQ(pumpwerk->Channels[0].Faktor, -0.25);
  const TFuMo* brunnen = Find("Brunnen");
  EXPECT_EQ(brunnen->OnlineCheck, 1);
  EXPECT_EQ(brunnen->ExtraWait, 120);
  EXPECT_EQ(brunnen->Channels[1].Faktor, 0.1);
  EXPECT_EQ(brunnen->Channels[2].Offset, -50);
  // The loader marks each station's addresses as used in the project's address table.
  for (int a : {3, 5, 7, 12, 40, 41}) EXPECT_FALSE(project->Addresses().IsFree(a)) << a;

  // Saving to a different name leaves the golden input untouched for the comparison.
  project->ProjectPath = dir / "Data/again";
  ASSERT_TRUE(project->SaveProject());
  EXPECT_EQ(dir.Read("Data/again.INI"), golden);
}

// Each row is one file with one station and one KANAL line; faktor, nks and typeId are what that
// channel and station must read as.
TEST_F(ProjectTest, ReadingEdgeCases) {
  struct Row {
    const char* name;
    std::string file;
    const char* station;
    double faktor;
    int32_t nks;
    int32_t typeId;
  } rows[] = {
      {"decimals 11 read as 0",
       std::string(kHeader) + "[UNTERSTATIONEN]\r\nTYP=S,RM-Kompakt,0,4,0,0\r\n[ADR004]\r\nKANAL=AE,A,,2,0,11\r\n", "S", 2, 0, 11},
      {"factor above 999999 read as 1",
       std::string(kHeader) + "[UNTERSTATIONEN]\r\nTYP=S,RM-Kompakt,0,4,0,0\r\n[ADR004]\r\nKANAL=AE,A,,1000000,0,3\r\n", "S", 1, 3, 11},
      {"station key found ignoring case",
       std::string(kHeader) + "[UNTERSTATIONEN]\r\nTYP=Pumpe,,0,4,0,0\r\n[KONFIGURATOR]\r\nPUMPE=12\r\n[ADR004]\r\nKANAL=AE,A,,0.1,0,0\r\n",
       "Pumpe", 0.1, 0, 12},
      {"a longer name with a blank is another station",
       std::string(kHeader) + "[UNTERSTATIONEN]\r\nTYP=Pumpe,RM-Kompakt,0,4,0,0\r\n[KONFIGURATOR]\r\nPumpe 2=12\r\nPumpe=11\r\n"
       "[ADR004]\r\nKANAL=AE,A,,1,0,0\r\n",
       "Pumpe", 1, 0, 11},
      {"the key in the station's own case wins over an earlier one in another case",
       std::string(kHeader) + "[UNTERSTATIONEN]\r\nTYP=Nord,RM-Kompakt,0,4,0,0\r\nTYP=NORD,RM-Gro\xDF,0,5,0,0\r\n"
       "[KONFIGURATOR]\r\nNord=11\r\nNORD=12\r\n[ADR005]\r\nKANAL=AE,A,,1,0,0\r\n",
       "NORD", 1, 0, 12},
      {"missing KONFIGURATOR line: type by name",
       std::string(kHeader) + "[UNTERSTATIONEN]\r\nTYP=S,RM-Gro\xDF,0,4,0,0\r\n[ADR004]\r\nKANAL=AE,A\r\n", "S", 1, 0, 12},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // The fake service keeps boxes across loads, so each row checks only its own.
    messages_service.boxes.clear();
    ASSERT_TRUE(Load(r.file));
    EXPECT_TRUE(messages_service.boxes.empty());
    const TFuMo* st = Find(r.station);
    ASSERT_NE(st, nullptr);
    // Each file holds exactly one KANAL line for the station, so index 0 is that line.
    ASSERT_EQ(st->Channels.size(), 1u);
    EXPECT_EQ(st->Channels[0].Faktor, r.faktor);
    EXPECT_EQ(st->Channels[0].NKs, r.nks);
    EXPECT_EQ(st->DeviceType.TypeId, r.typeId);
  }
}

// A hex field of 2^31 or more overflows as the reader has it: the load ends with its error, the
// stations read before stay, and nothing escapes the program's load.
TEST_F(ProjectTest, AHexFieldTooLargeEndsTheLoadWithTheError) {
  // Station A at address 4 reads its channel; station B at address 5 carries $80000000 in its last
  // field, and the load stops there.
  EXPECT_FALSE(Load(std::string(kHeader) +
                    "[UNTERSTATIONEN]\r\nTYP=A,RM-Kompakt,0,4,0,0\r\nTYP=B,RM-Kompakt,0,5,0,0\r\n"
                    "[ADR004]\r\nKANAL=AE,X,,1,0,2\r\n[ADR005]\r\nKANAL=AE,Y,,1,0,$80000000\r\n"));
  // A single "Error" box; A keeps its one channel, and the project is not marked open.
  EXPECT_EQ(messages_service.Texts(), std::vector<std::string>{"Error"});
  ASSERT_NE(Find("A"), nullptr);
  EXPECT_EQ(Find("A")->Channels.size(), 1u);
  EXPECT_FALSE(project->ProjectOpen);
}

// Each unknown type gets a box that joins the message and the name with \r. Module names count
// from 1, so the second module is "Modul 2". The fallback is the first entry of the matching
// table: ISM-Modem for the central modem, RM-Kompakt for the station, "kein Modul" for the module.
TEST_F(ProjectTest, UnknownTypesAreReportedAndTheFirstEntryUsed) {
  ASSERT_TRUE(Load("[ZENTRALFUNKMODEM]\r\nTYP=Zentrale,Funk-X,0\r\nMODUS=0\r\n[UNTERSTATIONEN]\r\n"
                   "TYP=Nord,RM-Alt,0,4,0,0,DI-8,Modul-X\r\n"));
  EXPECT_EQ(messages_service.Texts(),
            (std::vector<std::string>{"Ger\xE4tetyp unbekannt\rZentrale", "Ger\xE4tetyp unbekannt\rNord",
                                      "Ger\xE4tetyp unbekannt\rNord Modul 2"}));
  EXPECT_EQ(project->Tree.Root()->CentralModem()->DeviceType.Name, "ISM-Modem");
  const TFuMo* nord = Find("Nord");
  EXPECT_EQ(nord->DeviceType.Name, "RM-Kompakt");
  EXPECT_EQ(nord->Modules[0].Name, "DI-8");
  EXPECT_EQ(nord->Modules[1].Name, "kein Modul");
}

// The name holds a dot. The load still succeeds, the root text stays empty, and no error code is
// set on the central modem.
TEST_F(ProjectTest, ForbiddenCentralModemNameIsLeftEmpty) {
  ASSERT_TRUE(Load("[ZENTRALFUNKMODEM]\r\nTYP=Zentrale.1,MoP-Modem,7\r\n"));
  EXPECT_EQ(project->Tree.Root()->Text(), "");
  EXPECT_EQ(project->Tree.Root()->CentralModem()->ErrorCode, 0);
}

// Each field that is not understood falls back on its own: baud 4711 becomes 9600, "Keine" becomes
// no parity, and 9 data bits become 8. The port is taken as written, and "1.5" is read as 1.5 stop
// bits.
TEST_F(ProjectTest, UnknownSerialTextsTakeTheirFallbacks) {
  ASSERT_TRUE(Load("[ZENTRALFUNKMODEM]\r\nTYP=Z,MoP-Modem,7\r\nRS232=/dev/ttyUSB0,4711,Keine,9,1.5\r\n"));
  const TZFM* zfm = project->Tree.Root()->CentralModem();
  EXPECT_EQ(zfm->Port, "/dev/ttyUSB0");
  EXPECT_EQ(zfm->BaudRate, serial::br9600);
  EXPECT_EQ(zfm->Parity, serial::prNone);
  EXPECT_EQ(zfm->DataBits, serial::dbEight);
  EXPECT_EQ(zfm->StopBits, serial::sbOne5StopBits);
}

// The project path points at no file at all: the load fails with one box and leaves the tree
// empty.
TEST_F(ProjectTest, MissingFileIsAnError) {
  project->ProjectPath = dir / "Data/none";
  EXPECT_FALSE(project->LoadProject());
  EXPECT_EQ(messages_service.Texts(), std::vector<std::string>{"Error"});
  EXPECT_FALSE(project->ProjectOpen);
  EXPECT_TRUE(project->Tree.Empty());
}

// The parents are given as station addresses. In the last row, address 3 belongs both to C on
// level 3 and to D on level 1, and E, which names 3, ends up under D.
TEST_F(ProjectTest, BuildStationTreeHangsStationsByTheirParents) {
  struct Row {
    const char* name;
    std::vector<std::string> lines;  // name,type,0,address,parent1,parent2
    const char* outline;
  } rows[] = {
      {"parents given in any order",
       {"C,,0,30,10,20", "B,,0,20,10,0", "A,,0,10,0,0"},
       "Z\n A\n  B\n   C\n"},
      {"parent 1 empty and parent 2 given",
       {"X,,0,9,0,7", "P,,0,7,0,0"},
       "Z\n P\n  X\n"},
      {"unknown parent goes under the root", {"X,,0,9,44,0"}, "Z\n X\n"},
      {"siblings sorted with the German collation",
       {"Zeche,,0,1,0,0", "\xC4u\xDF" "ere,,0,2,0,0", "apfel,,0,3,0,0", "Birke,,0,4,0,0"},
       "Z\n apfel\n \xC4u\xDF" "ere\n Birke\n Zeche\n"},
      {"a parent on level 3 cannot take children",
       {"A,,0,1,0,0", "B,,0,2,1,0", "C,,0,3,1,2", "D,,0,3,0,0", "E,,0,9,5,3"},
       "Z\n A\n  B\n   C\n D\n  E\n"},
  };
  // Each row starts from a reset project with a bare root Z, so no stations or addresses carry
  // over.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    project->ResetProject();
    Root("Z");
    std::vector<std::unique_ptr<TFuMo>> stations;
    for (const std::string& line : r.lines)
      stations.push_back(std::make_unique<TFuMo>(line, "", TStationContext{project->Addresses(), tables, messages}));
    project->BuildStationTree(std::move(stations));
    EXPECT_EQ(Outline(), r.outline);
  }
}

// No Anlage.INI exists yet, so the first ConfirmOverwrite returns true without a box. Saving then
// turns the bare name into a path in the data folder.
TEST_F(ProjectTest, SaveWithABareNameWritesIntoTheDataFolderAndAsksTheSecondTime) {
  Root("Z");
  project->ProjectPath = "Anlage";
  project->Modified = true;
  EXPECT_TRUE(project->ConfirmOverwrite());
  EXPECT_TRUE(messages_service.boxes.empty());
  ASSERT_TRUE(project->SaveProject());
  EXPECT_EQ(project->ProjectPath, dir / "Data/Anlage");
  EXPECT_TRUE(dir.Exists("Data/Anlage.INI"));
  EXPECT_FALSE(project->Modified);
  // Every wait the fake saw begin during saving was also ended.
  EXPECT_EQ(messages_service.waitDepth, 0);

  // The answers are taken in order: No makes the first question false, and Yes makes the second
  // true.
  messages_service.answers = {MessageAnswer::No, MessageAnswer::Yes};
  EXPECT_FALSE(project->ConfirmOverwrite());
  EXPECT_TRUE(project->ConfirmOverwrite());
  ASSERT_EQ(messages_service.boxes.size(), 2u);
  EXPECT_EQ(messages_service.boxes[0].text, "Projekt Anlage \xFC" "berschreiben?");
  EXPECT_EQ(messages_service.boxes[0].buttons, MessageButtons::YesNo);
}

// Each row's prepare returns the project path without extension. The expected box joins the
// message and the .INI path with \r, and adds the errno when there is one (2 for the missing
// folder).
TEST_F(ProjectTest, SaveFailuresAreShownAndKeepTheOldFile) {
  Root("Z");
  struct Row {
    const char* name;
    std::function<std::string()> prepare;  // returns the project path
    std::string message;
    bool bindsRoot;  // permissions do not stop root
  } rows[] = {
      {"folder missing",
       [&] { return dir / "missing/p"; },
       "Datei nicht geschrieben\r" + (dir / "missing/p.INI") + " (Err=2)", true},
      {"a folder nobody may create files in", [] { return std::string("/sys/p"); }, "Zugriff verweigert\r/sys/p.INI",
       true},
      {"file without write permission",
       [&] {
         dir.Write("ro.INI", "old");
         chmod((dir / "ro.INI").c_str(), 0444);
         return dir / "ro";
       },
       "Zugriff verweigert\r" + (dir / "ro.INI"), false},
      {"folder without write permission",
       [&] {
         mkdir((dir / "closed").c_str(), 0555);
         return dir / "closed/p";
       },
       "Zugriff verweigert\r" + (dir / "closed/p.INI"), false},
      {"a channel value no reader could take",
       [&] {
         // A NaN factor cannot be written as a number the loader would read back, so the save must
         // fail and leave the "old" nan.INI as it was.
         auto st = Station("S", 1);
         st->Channels.push_back(Channel("AE", "A", "", NAN));
         Add(project->Tree.Root(), std::move(st));
         dir.Write("nan.INI", "old");
         return dir / "nan";
       },
       "Datei nicht geschrieben\r" + (dir / "nan.INI"), true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Rows whose refusal rests on permissions are skipped under root, because root gets past them.
    if (!r.bindsRoot && geteuid() == 0) continue;
    messages_service.boxes.clear();
    project->Modified = true;
    project->ProjectPath = r.prepare();
    EXPECT_FALSE(project->SaveProject());
    // A failed save keeps the project marked as modified.
    EXPECT_TRUE(project->Modified);
    EXPECT_EQ(messages_service.Texts(), std::vector<std::string>{r.message});
  }
  // ro.INI exists only when its row ran, that is, when the test is not running as root.
  if (geteuid() != 0) {
    EXPECT_EQ(dir.Read("ro.INI"), "old");
  }
  EXPECT_EQ(dir.Read("nan.INI"), "old");
}

// The file system's refusals, also where root would not meet them, and a full disk: the writes
// go through calls that refuse or run out of space on purpose.
TEST_F(ProjectTest, RefusedAndFailingWritesKeepTheOldFileWhole) {
  // The rows below use fake file calls, so permission and disk-full cases also run under root.
  Root("Z");
  const std::string file = dir / "Data/p.INI";
  struct Row {
    const char* name;
    int accessError;    // of the check that the file may be written
    int newFileError;   // of creating a new file beside it
    int64_t freeBytes;  // what the disk takes beyond what the files hold; -1: no limit
    bool oldFile;       // the project file is there before
    std::string message;
  } rows[] = {
      {"file without write permission", EACCES, 0, -1, true, "Zugriff verweigert\r" + file},
      {"folder without write permission", 0, EACCES, -1, false, "Zugriff verweigert\r" + file},
      {"disk full", 0, 0, 10, true, "Datei nicht geschrieben\r" + file + " (Err=28)"},
      {"disk full, written in place in a closed folder", 0, EACCES, 10, true,
       "Datei nicht geschrieben\r" + file + " (Err=28)"},
  };
  const std::string old = "[ZENTRALFUNKMODEM]\r\nTYP=alt\r\n";
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    std::filesystem::remove(file);
    if (r.oldFile) dir.Write("Data/p.INI", old);
    int64_t free = r.freeBytes;
    platform::FileCalls calls;
    calls.Access = [&](const char* path, int mode) {
      // The comma expression sets errno and then returns -1, as the real access would on refusal.
      return r.accessError ? (errno = r.accessError, -1) : access(path, mode);
    };
    calls.Open = [&](const char* path, int flags, mode_t mode) {
      // Only paths other than the project file are refused, so creating a file beside it fails
      // while opening the file itself still works.
      if (r.newFileError && path != file) return errno = r.newFileError, -1;
      return open(path, flags, mode);
    };
    calls.Write = [&](int fd, const void* data, size_t size) -> ssize_t {
      struct stat st {};
      const off_t at = lseek(fd, 0, SEEK_CUR);
      // A negative free means no limit, and then the call writes as is.
      if (free < 0 || fstat(fd, &st) != 0) return write(fd, data, size);
      // Bytes over the file's own ones need free space.
      const int64_t room = int64_t(st.st_size) - int64_t(at) + free;
      if (room <= 0) return errno = ENOSPC, -1;
      const size_t n = std::min(size, size_t(room));
      const ssize_t done = write(fd, data, n);
      // Only bytes written past the old end of the file use up free space; overwriting bytes that
      // are already there costs nothing.
      if (done > 0) free -= std::max<int64_t>(0, int64_t(at) + done - int64_t(st.st_size));
      return done;
    };
    // From here on, SaveProject goes through these calls instead of the plain system calls.
    project->SetFileCalls(calls);
    messages_service.boxes.clear();
    project->Modified = true;
    project->ProjectPath = dir / "Data/p";
    EXPECT_FALSE(project->SaveProject());
    EXPECT_TRUE(project->Modified);
    EXPECT_EQ(messages_service.Texts(), std::vector<std::string>{r.message});
    // The file exists afterwards exactly when it existed before, and then it still holds the old
    // text. That holds even in the last row, where no file can be made beside it.
    EXPECT_EQ(dir.Exists("Data/p.INI"), r.oldFile);
    if (r.oldFile) {
      EXPECT_EQ(dir.Read("Data/p.INI"), old);
    }
    // The data folder holds the project file or nothing at all; no partly written file may remain.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "Data"), {}), r.oldFile ? 1 : 0)
        << "no new file left behind";
  }
}

// The overwrite question finds the project file whatever the case of its name; saving then
// writes that very file, not a second one beside it.
TEST_F(ProjectTest, SavingWritesOverTheFileTheQuestionFound) {
  // Each row's file exists under a name whose case differs from the one the program uses, and the
  // row's save must overwrite that very file.
  Add(Root("Z"), Station("S", 4));
  struct Row {
    const char* existing;
    std::function<bool()> save;
  } rows[] = {
      {"Data/anlage.ini",
       [&] {
         project->ProjectPath = dir / "Data/Anlage";
         return project->ConfirmOverwrite() && project->SaveProject();
       }},
      {"ostrel.ini", [&] { return project->WriteServerIni(); }},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.existing);
    // A fresh data folder per row, so a file from the previous row cannot count as found.
    std::filesystem::remove_all(dir / "Data");
    std::filesystem::create_directories(dir / "Data");
    dir.Write(r.existing, "alt");
    messages_service.boxes.clear();
    ASSERT_TRUE(r.save());
    EXPECT_EQ(dir.Read(r.existing), ProjectText(project->Tree));
    const std::string folder = platform::DirOf(dir / r.existing);
    size_t inis = 0;
    // Counts the .INI files in the folder, ignoring case, so a second file written beside the
    // existing one would give 2.
    for (const auto& e : std::filesystem::directory_iterator(folder))
      inis += platform::UpperCase1252(e.path().extension().string()) == ".INI";
    EXPECT_EQ(inis, 1u);
  }
}

// The server file is written into the program folder, the fixture's dir, and leaves ProjectPath
// and Modified as they were.
TEST_F(ProjectTest, ServerIniGoesToTheProgramFolderAndKeepsTheProjectPath) {
  Add(Root("Z"), Station("S", 4));
  project->ProjectPath = dir / "Data/Anlage";
  project->Modified = true;
  ASSERT_TRUE(project->WriteServerIni());
  EXPECT_EQ(project->ProjectPath, dir / "Data/Anlage");
  EXPECT_TRUE(project->Modified) << "the project itself is not saved yet";
  EXPECT_EQ(dir.Read("Ostrel.INI"), ProjectText(project->Tree));
  project->ShowServerIniWritten();
  EXPECT_EQ(messages_service.Texts().back(), "Ostrel.INI wurde in " + dir.Path() + " geschrieben.");
}

TEST_F(ProjectTest, ResetProjectFreesEverything) {
  TStationNode* root = Root("Z");
  TStationNode* s = Add(root, Station("S", 4));
  project->CurrentNode = s;
  project->Tree.Select(s);
  project->Modified = project->ProjectOpen = project->StationEditFlag = true;
  project->ResetProject();
  EXPECT_TRUE(project->Tree.Empty());
  EXPECT_EQ(project->CurrentNode, nullptr);
  EXPECT_EQ(project->Tree.Selected(), nullptr);
  EXPECT_FALSE(project->Modified || project->ProjectOpen || project->StationEditFlag);
  // FirstFree is 1 again, so the address 4 that S held was released along with the tree.
  EXPECT_EQ(project->Addresses().FirstFree(), 1);
}

TEST_F(ProjectTest, DeletingANodeFreesTheAddressesOfTheBranch) {
  TStationNode* root = Root("Z");
  TStationNode* a = Add(root, Station("A", 1));
  Add(Add(a, Station("B", 2)), Station("C", 3));
  Add(root, Station("D", 4));
  project->CurrentNode = Node("C");
  // Deleting A removes its whole branch, B and C included, and clears CurrentNode because it
  // pointed into that branch.
  project->Tree.Delete(a);
  EXPECT_EQ(project->CurrentNode, nullptr);
  EXPECT_EQ(Outline(), "Z\n D\n");
  for (int adr : {1, 2, 3}) EXPECT_TRUE(project->Addresses().IsFree(adr)) << adr;
  // The addresses of the deleted branch are free again; D's address 4 is still taken.
  EXPECT_FALSE(project->Addresses().IsFree(4));
}

// The tree for each row is root Z with mode centralType, and below it A on level 1, B on level 2
// and C on level 3. Insert is offered for B but not for C, matching the tree-building rule that
// level 3 takes no children.
TEST_F(ProjectTest, CommandStates) {
  struct Row {
    const char* name;
    int centralType;  // -1: no tree, -2: a root without an object
    const char* current;  // node text, "" for none
    const char* selected;
    bool modified, open;
    TCommandStates want;  // save, save as, menu, insert, edit, delete
  } rows[] = {
      {"empty tree", -1, "", "", false, false, {false, false, false, false, false, false}},
      {"root without object", -2, "", "", true, true, {false, false, true, false, false, true}},
      {"mode 0, root current", 0, "Z", "Z", true, true, {true, true, true, true, true, false}},
      {"mode 0, station current", 0, "A", "A", false, true, {false, true, true, false, true, true}},
      {"mode 1, level 2 current", 1, "B", "B", false, true, {false, true, true, true, true, true}},
      {"mode 1, level 3 current", 1, "C", "C", false, true, {false, true, true, false, true, true}},
      {"mode 1, nothing current", 1, "", "", false, false, {false, true, false, false, false, true}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Each row begins from a reset project, so the tree, the flags and the selection from earlier
    // rows do not carry over.
    project->ResetProject();
    if (r.centralType == -2) {
      project->Tree.AddRoot("Z", nullptr);
    } else if (r.centralType >= 0) {
      TStationNode* a = Add(Root("Z", r.centralType), Station("A", 1));
      Add(Add(a, Station("B", 2)), Station("C", 3));
    }
    // An empty text means no node, so nullptr is set.
    project->CurrentNode = *r.current ? Node(r.current) : nullptr;
    project->Tree.Select(*r.selected ? Node(r.selected) : nullptr);
    project->Modified = r.modified;
    project->ProjectOpen = r.open;
    TCommandStates s = project->UpdateCommands();
    EXPECT_EQ(s.Save, r.want.Save);
    EXPECT_EQ(s.SaveAs, r.want.SaveAs);
    EXPECT_EQ(s.RadioModemMenu, r.want.RadioModemMenu);
    EXPECT_EQ(s.Insert, r.want.Insert);
    EXPECT_EQ(s.Edit, r.want.Edit);
    EXPECT_EQ(s.Delete, r.want.Delete);
  }
}

}  // namespace
}  // namespace configurator
