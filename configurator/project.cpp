/*
 * Keeps the configurator's open project: the station tree rooted at the central modem, the address
 * table its stations draw from, and the path and flags the menus read. SaveProject turns the tree
 * into file text through ProjectText and replaces the file through the injected file calls.
 * LoadProject reads the INI sections back into a central modem and station objects, then
 * BuildStationTree hangs the stations by their parent addresses and sorts the tree. The tree's
 * removal callback gives a leaving station's address back to the table and clears CurrentNode, so
 * both follow what the tree drops. WriteServerIni reuses SaveProject with a temporary path.
 */
#include "configurator/project.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <unistd.h>

#include "configurator/project_file.h"
#include "platform/cp1252.h"
#include "platform/files.h"
#include "platform/replace_file.h"
#include "platform/text_format.h"
#include "support/ini_reader.h"

namespace configurator {

namespace {

// A path with a slash already names its folder; a bare project name is taken relative to the data
// folder by ProjectFile and SaveProject.
bool HasFolder(const std::string& path) { return path.find('/') != std::string::npos; }

// Access denied in the sense of the project file messages.
bool Denied(int err) { return err == EACCES || err == EPERM || err == EROFS; }

// Station sections are named by a zero-padded three-digit address: address 7 with suffix "+" gives
// "ADR007+", the same form AdrHeader writes between brackets.
std::string AdrSection(int32_t address, const char* suffix) {
  return "ADR" + platform::FormatText("%3.3d", {address}) + suffix;
}

// The text after the first "=" (the whole line without one).
std::string AfterKey(const std::string& line) {
  // Only the first "=" splits, so a value holding "=" stays whole: "S1=a=b" gives "a=b".
  auto eq = line.find('=');
  return eq == std::string::npos ? line : line.substr(eq + 1);
}

// Reads the block of section line by line; the first empty line the reader returns ends the list.
// It changes the reader's current section, so later Read_Parameter calls must set their own.
std::vector<std::string> BlockLines(support::IniReader& ini, const std::string& section) {
  std::vector<std::string> lines;
  ini.Set_INI_Section(section);
  ini.OPEN_INI_BLOCK();
  for (std::string line;;) {
    ini.INI_ZEILE(line);
    if (line.empty()) break;
    lines.push_back(line);
  }
  return lines;
}

}  // namespace

TProject::TProject(const TConfig& config, const TDeviceTables& tables, TMessages& messages, TCollation collation)
    : Tree([this](TStationNode& node) {
        // A node that leaves the tree gives its station's address back.
        if (node.Data()) addresses_->SetFree(node.Data()->Address, true);
        // Clearing CurrentNode here keeps it from pointing at a node that has left the tree.
        if (&node == CurrentNode) CurrentNode = nullptr;
      }),
      config_(config),
      tables_(tables),
      messages_(messages),
      collation_(std::move(collation)),
      addresses_(std::make_unique<TGeraeteAdr>()) {}

std::string TProject::ProjectFile() const {
  return platform::ResolveNoCase((HasFolder(ProjectPath) ? ProjectPath : config_.DataDir + ProjectPath) + ".INI");
}

bool TProject::FitsFileName(const std::string& name) const {
  // pathconf gives the name limit of the data folder's file system; on -1 or 0 the headers'
  // NAME_MAX is used instead. A name of 251 characters fits a limit of 255, since 251 plus 4 for
  // ".INI" is 255.
  long most = pathconf(config_.DataDir.c_str(), _PC_NAME_MAX);
  if (most <= 0) most = NAME_MAX;
  return name.size() + std::string_view(".INI").size() <= size_t(most);
}

bool TProject::SaveProject() {
  // The wait cursor lasts for the whole save, until wait leaves scope on any return.
  platform::WaitCursor wait(messages_.Service());
  // A bare name is made absolute here and stays so in ProjectPath, so later saves and
  // ConfirmOverwrite name the same folder.
  if (!HasFolder(ProjectPath)) ProjectPath = config_.DataDir + ProjectPath;
  const std::string file = ProjectFile();
  std::string bytes;
  // ProjectText throws when the root has no central modem or a factor or offset is not finite;
  // nothing has been written then, so message 8 reports it and the old file stays.
  try {
    bytes = ProjectText(Tree);
  } catch (const std::exception&) {
    messages_.ShowErrorMsg(8, platform::FileNameText(file));
    return false;
  }
  // ReplaceFile returns 0 on success, otherwise a code that Denied compares with errno values:
  // permission and read-only failures give message 15, any other code message 8 with it appended,
  // as in "(Err=28)".
  int err = platform::ReplaceFile(file, bytes, file_calls_);
  if (err != 0) {
    if (Denied(err))
      messages_.ShowErrorMsg(15, platform::FileNameText(file));
    else
      messages_.ShowErrorMsg(8, platform::FileNameText(file) + " (Err=" + std::to_string(err) + ")");
    return false;
  }
  // Only a completed write clears Modified; WriteServerIni puts the old value back afterwards.
  Modified = false;
  return true;
}

bool TProject::LoadProject() {
  platform::WaitCursor wait(messages_.Service());
  // The tree is emptied first so the file's central modem becomes the new root.
  Tree.Clear();
  const std::string file = ProjectPath + ".INI";
  // A FIFO, a folder or a file that cannot be read is no project, as a missing file is none.
  const std::string found = platform::FindFileNoCase(file);
  // The file is opened only to test that it is a regular, readable file, then closed again; the
  // INI reader opens it itself.
  const int fd = found.empty() ? -1 : platform::OpenRegularFile(found, O_RDONLY);
  if (fd < 0) {
    messages_.ShowMessage("Error");
    return false;
  }
  ::close(fd);
  // Declared outside the try so the catch can still hang the stations read so far into the tree.
  std::vector<std::unique_ptr<TFuMo>> stations;
  try {
    support::IniReader ini(support::IniBuild::Configurator);
    ini.Set_INI_File(file);
    auto zfm = std::make_unique<TZFM>();

    ini.Set_INI_Section("ZENTRALFUNKMODEM");
    // Each Get_ call here takes the next field off line, so the calls must keep the file's field
    // order: name, type name, type id.
    std::string line = ini.Read_Parameter("TYP"), field, typeName;
    support::Get_StrParameter(line, 255, field);
    zfm->SetName(field);
    // A name SetName refuses leaves ErrorCode set; the central modem then gets an empty name, and
    // ErrorCode is reset to 0.
    if (zfm->ErrorCode != 0) zfm->Name.clear();
    zfm->ErrorCode = 0;
    support::Get_StrParameter(line, 255, typeName);
    int32_t typeId = support::Get_IntParameter(line, 255, 0, 999, 0);
    // FindDeviceType gives the position of the central type by name or id; that position indexes
    // the central table.
    zfm->DeviceType = tables_.Central.Entries[size_t(FindDeviceType(tables_.Central, typeName, typeId, zfm->Name, messages_))];

    line = ini.Read_Parameter("Option");
    // The first Option field is read and dropped; only the second, the extra wait of 0 to 9999, is
    // kept. ProjectText writes that first field as 0.
    support::Get_IntParameter(line, 255, 0, INT32_MAX, 0);
    zfm->ExtraWait = support::Get_IntParameter(line, 255, 0, 9999, 0);

    line = ini.Read_Parameter("RS232");
    support::Get_StrParameter(line, 255, zfm->Port);
    support::Get_StrParameter(line, 255, field);
    zfm->BaudRate = serial::TextToBaudRate(field);
    support::Get_StrParameter(line, 255, field);
    zfm->Parity = serial::TextToParity(field);
    support::Get_StrParameter(line, 255, field);
    zfm->DataBits = serial::TextToDataBits(field);
    zfm->StopBits = serial::TextToStopBits(line);  // the whole rest of the value

    std::string name = zfm->Name;
    Tree.AddRoot(name, std::move(zfm));

    struct Entry {
      std::string text;
      bool relay;
    };
    std::vector<Entry> entries;
    // Entries keep file order, plain stations first and relay stations after, each flagged so that
    // ProjectText writes it back into the same section.
    for (const std::string& l : BlockLines(ini, "UNTERSTATIONEN")) entries.push_back({AfterKey(l), false});
    for (const std::string& l : BlockLines(ini, "RELAISSTATIONEN")) entries.push_back({AfterKey(l), true});

    // The station keys of [KONFIGURATOR], matched whole: the key search of the line reader
    // would give station "Pumpe" the line of "Pumpe 2" when that comes first. A key written in
    // the station's own case wins; one that differs only in case is taken where there is none.
    struct TypeLine {
      std::string key, upper, value;
    };
    std::vector<TypeLine> types;
    for (const std::string& l : BlockLines(ini, "KONFIGURATOR")) {
      auto eq = l.find('=');
      if (eq == std::string::npos) continue;
      // Key and value are trimmed of blanks, so a line "Pumpe 2 = 12" still matches station "Pumpe
      // 2".
      std::string key = l.substr(0, eq), value = l.substr(eq + 1);
      support::Trim_Blanks(key, int(key.size()));
      support::Trim_Blanks(value, int(value.size()));
      types.push_back({key, platform::UpperCase1252(key), value});
    }

    TStationContext context{*addresses_, tables_, messages_};
    for (const Entry& e : entries) {
      // The station name is the entry text up to the first comma, trimmed; a text without a comma
      // is all name.
      std::string stationName = e.text.substr(0, e.text.find(','));
      support::Trim_Blanks(stationName, int(stationName.size()));
      std::string upper = platform::UpperCase1252(stationName), value;
      auto found = std::find_if(types.begin(), types.end(), [&](const TypeLine& t) { return t.key == stationName; });
      if (found == types.end())
        found = std::find_if(types.begin(), types.end(), [&](const TypeLine& t) { return t.upper == upper; });
      // An empty station name never takes a type line, even one whose key is empty.
      if (!stationName.empty() && found != types.end()) value = found->value;

      // TFuMo builds itself from the entry text and the [KONFIGURATOR] value through the context
      // of address table, device tables and messages.
      auto st = std::make_unique<TFuMo>(e.text, value, context);
      st->Relay = e.relay;
      // Options live in section ADRnnn+ and channels in ADRnnn, both named by the address the
      // station has just taken.
      ini.Set_INI_Section(AdrSection(st->Address, "+"));
      line = ini.Read_Parameter("Option");
      // The online check is read in the range 0..1 and the extra wait in 0..9999, each defaulting
      // to 0.
      st->OnlineCheck = support::Get_IntParameter(line, 255, 0, 1, 0);
      st->ExtraWait = support::Get_IntParameter(line, 255, 0, 9999, 0);
      for (const std::string& l : BlockLines(ini, AdrSection(st->Address, ""))) {
        std::string rest = AfterKey(l), kind;
        TWert w;
        support::Get_StrParameter(rest, 255, kind);
        // Kind keeps two characters, so "AE-x" becomes "AE", the same cut ProjectText applies when
        // writing.
        w.Kind = kind.substr(0, 2);
        support::Get_StrParameter(rest, 255, w.Name);
        support::Get_StrParameter(rest, 255, w.Einheit);
        // Factor defaults to 1 and offset to 0, both within -999999..999999; decimals range 0 to
        // 10.
        w.Faktor = support::Get_RealParameter(rest, 255, -999999, 999999, 1);
        w.Offset = support::Get_RealParameter(rest, 255, -999999, 999999, 0);
        w.NKs = support::Get_IntParameter(rest, 255, 0, 10, 0);
        st->Channels.push_back(std::move(w));
      }
      stations.push_back(std::move(st));
    }
    // Stations are hung only after all are read, since a parent may stand later in the file than
    // its child.
    BuildStationTree(std::move(stations));
    // Both flags are set only when the whole file was read.
    ServerIniEnabled = true;
    ProjectOpen = true;
    return true;
  } catch (const std::exception&) {
    // Stations read so far stay in the tree, so their addresses stay used by someone.
    try {
      // Only with a root, since BuildStationTree throws without one; its own failure is swallowed
      // so the message still shows.
      if (Tree.Root()) BuildStationTree(std::move(stations));
    } catch (const std::exception&) {
    }
    messages_.ShowMessage("Error");
    return false;
  }
}

void TProject::BuildStationTree(std::vector<std::unique_ptr<TFuMo>> stations) {
  TStationNode* root = Tree.Root();
  if (!root) throw std::logic_error("stations need the central modem's node");
  // Depth counts the parents set: 0 for a station under the central modem, 1 or 2 below stations.
  // A stable sort by it places every parent before its children while keeping file order within a
  // depth.
  auto depth = [](const TFuMo& s) { return (s.Parent1 > 0) + (s.Parent2 > 0); };
  std::stable_sort(stations.begin(), stations.end(), [&](const auto& a, const auto& b) { return depth(*a) < depth(*b); });
  for (auto& st : stations) {
    // A station with only Parent2 set is treated as having that one parent.
    if (st->Parent1 == 0 && st->Parent2 > 0) {
      st->Parent1 = st->Parent2;
      st->Parent2 = 0;
    }
    // The nearest parent is Parent2 when both are set, Parent1 otherwise: Parent1 5 with Parent2 9
    // hangs the station under station 9.
    int32_t wanted = 0;
    if (st->Parent1 > 0 && st->Parent2 == 0)
      wanted = st->Parent1;
    else if (st->Parent1 > 0 && st->Parent2 > 0)
      wanted = st->Parent2;
    // A wanted address not found on level 1 or 2 leaves the station directly under the root.
    TStationNode* parent = root;
    if (wanted > 0) {
      // Only a node on level 1 or 2 can take children: nothing is ever placed below level 3.
      for (TStationNode* n = Tree.Next(root); n; n = Tree.Next(n)) {
        if (n->Level() <= 2 && n->Station() && n->Station()->Address == wanted) {
          parent = n;
          break;
        }
      }
    }
    std::string text = st->Name;
    Tree.AddChild(parent, std::move(text), std::move(st));
  }
  // The tree is sorted once with the project's collation after all insertions.
  Tree.AlphaSort(collation_);
}

// Members are destroyed in reverse order, addresses_ before Tree; clearing here lets any removal
// callback the clear runs still reach a living address table.
TProject::~TProject() { Tree.Clear(); }

void TProject::ResetProject() {
  Modified = false;
  ProjectOpen = false;
  StationEditFlag = false;
  Tree.Clear();
  CurrentNode = nullptr;
  // A fresh table frees every address at once, whatever the cleared tree gave back.
  addresses_ = std::make_unique<TGeraeteAdr>();
}

bool TProject::HasCentralModem() const { return Tree.Root() && Tree.Root()->CentralModem(); }

bool TProject::CanInsertStation() const {
  try {
    const TStationNode* root = Tree.Root();
    // Without a root, or with a root that has no data, inserting is allowed.
    if (!root || !root->Data()) return true;
    const TZFM* zfm = root->CentralModem();
    if (!CurrentNode) return false;
    // Without nesting mode stations go only directly under the root; with it, under any node on
    // level 0 to 2, so nothing lands below level 3.
    if (!zfm || !zfm->IsNestingMode()) return CurrentNode == root;
    return CurrentNode->Level() <= 2;
  } catch (...) {
    return false;
  }
}

// The root, which holds the central modem, can never be deleted.
bool TProject::CanDeleteStation() const { return !Tree.Empty() && Tree.Selected() != Tree.Root(); }

TCommandStates TProject::UpdateCommands() const {
  TCommandStates s;
  bool zfm = HasCentralModem();
  // Save needs a change as well as a central modem; Save as needs only the modem.
  s.Save = zfm && Modified;
  s.SaveAs = zfm;
  s.RadioModemMenu = ProjectOpen;
  // Insert also needs a central modem, so an empty project offers no insert even though
  // CanInsertStation allows it.
  s.Insert = CanInsertStation() && zfm;
  s.Edit = HasSelection();
  s.Delete = CanDeleteStation();
  return s;
}

bool TProject::ConfirmOverwrite() {
  std::string file = ProjectFile();
  // No file of that name in any case means nothing to overwrite.
  if (platform::FindFileNoCase(file).empty()) return true;
  // The title is the file name without its folder and its four-character extension:
  // "/data/Anlage.INI" gives "Anlage".
  std::string title = file.substr(platform::DirOf(file).size());
  title.resize(title.size() - 4);  // ".INI"
  // Selecting MAIN changes the shared text section that every later TranslateText call uses.
  messages_.Texts().SetTextSection("MAIN");
  std::string text = platform::FormatText(messages_.Texts().TranslateText("@4"), {platform::FileNameText(title)});
  return messages_.Service().Show(platform::MessageKind::Confirmation, text, platform::MessageButtons::YesNo) ==
         platform::MessageAnswer::Yes;
}

bool TProject::WriteServerIni() {
  std::string kept = ProjectPath;
  // The server's file is no save of the project: its changes stay unsaved until Save.
  bool modified = Modified;
  // When the program folder path holds a slash, SaveProject takes this path as it is and does not
  // put the data folder in front.
  ProjectPath = config_.ProgramDir + "Ostrel";
  bool ok = SaveProject();
  // The old path comes back whatever the outcome of the save.
  ProjectPath = kept;
  Modified = modified;
  return ok;
}

void TProject::ShowServerIniWritten() {
  // Text 5 of MAIN gets the server file's name and the program folder as its two arguments.
  messages_.Texts().SetTextSection("MAIN");
  std::string text = platform::FormatText(messages_.Texts().TranslateText("@5"),
                                          {"Ostrel", platform::FileNameText(config_.ProgramDir)});
  messages_.Service().Show(platform::MessageKind::Confirmation, text, platform::MessageButtons::Ok);
}

}  // namespace configurator
