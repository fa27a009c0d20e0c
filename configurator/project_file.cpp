/*
 * Builds the project file text from the station tree and works out how much room typed texts have
 * within the server's line length. ProjectText walks the tree in order, sets each station's
 * parents from its place, and writes the central modem section, the station and relay lists, the
 * type ids under [KONFIGURATOR], and for each station its option and channel sections. The room
 * functions measure the same line builders the file is written with, so a room matches the fields
 * actually written. RealText gives factors and offsets the fixed-width form the file expects.
 */
#include "configurator/project_file.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <stdexcept>
#include <vector>

#include "configurator/station_tree.h"
#include "platform/text_format.h"

namespace configurator {

std::string RealText(double value) {
  if (!std::isfinite(value)) throw std::domain_error("a channel's factor or offset is not a number");
  char buf[400];
  // Whole numbers go out with no decimals, so 3.0 gives "3"; adding 0.0 turns -0.0 into +0.0,
  // which prints "0" rather than "-0".
  if (value == std::nearbyint(value)) {
    auto end = std::to_chars(buf, buf + sizeof buf, value + 0.0, std::chars_format::fixed, 0).ptr;
    return std::string(buf, end);
  }
  // to_chars gives "1.50000000000000e+00"; the file wants " 1.50000000000000E+0000".
  auto end = std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::scientific, 14).ptr;
  std::string s(buf, end);
  auto e = s.find('e');
  // The exponent digits after "e" and its sign are padded to four: -0.25 gives
  // "2.50000000000000e-01", "01" becomes "0001", and the result is "-2.50000000000000E-0001", 23
  // characters.
  std::string exponent = s.substr(e + 2);
  exponent.insert(0, 4 - std::min<size_t>(4, exponent.size()), '0');
  return (value < 0 ? "-" : " ") + s.substr(0, e) + "E" + s[e + 1] + exponent;
}

namespace {

const char* const kEol = "\r\n";

// The central modem's line up to its type's name, all that the server reads of it.
std::string CentralTypFields(const std::string& name, const DeviceType& type) { return "TYP=" + name + "," + type.Name; }

// A station's line up to its second parent, all that the server reads of it.
std::string StationTypFields(const std::string& name, const DeviceType& type, int32_t address, int32_t parent1,
                             int32_t parent2) {
  return "TYP=" + platform::FormatText("%s,%s,%s,%d,%d,%d", {name, type.Name, "0", address, parent1, parent2});
}

std::string TypLine(const TFuMo& st) {
  std::string modules;
  // Module names follow the fields the server reads, one for each counted module.
  for (int32_t i = 0; i < st.ModuleCount; ++i) modules += "," + st.Modules[size_t(i)].Name;
  return StationTypFields(st.Name, st.DeviceType, st.Address, st.Parent1, st.Parent2) + modules;
}

std::string KanalLine(const TWert& w) {
  return "KANAL=" + platform::FormatText("%s,%s,%s,%s,%s,%d", {w.Kind.substr(0, 2), w.Name, w.Einheit, RealText(w.Faktor),
                                                              RealText(w.Offset), w.NKs});
}

// The room is 255 minus the line's length without the typed text, and 0 when that line already
// reaches 255.
size_t Room(const std::string& lineWithoutText) {
  return kServerLineLength - std::min(kServerLineLength, lineWithoutText.size());
}

std::string AdrHeader(int32_t address, const char* suffix) {
  return "[ADR" + platform::FormatText("%3.3d", {address}) + suffix + "]";
}

// The station's parents as its place in the tree gives them.
void SetParents(const TStationNode& node, TFuMo& st) {
  st.Parent1 = st.Parent2 = 0;
  const TStationNode* parent = node.Parent();
  // Level 1 stations hang under the central modem and get no parents; level 2 takes its parent's
  // address as Parent1; level 3 takes its level-1 ancestor as Parent1 and its direct parent as
  // Parent2.
  if (node.Level() < 2) return;
  // A node without station data counts as address 0.
  auto address = [](const TStationNode* n) { return n->Station() ? n->Station()->Address : 0; };
  if (node.Level() == 2) {
    st.Parent1 = address(parent);
    return;
  }
  const TStationNode* top = parent;
  while (top->Level() > 1) top = top->Parent();
  st.Parent1 = address(top);
  st.Parent2 = address(parent);
}

}  // namespace

size_t CentralNameRoom(const DeviceType& type) { return Room(CentralTypFields("", type)); }

// Address 255 for the station and both parents gives three-digit fields, the widest a station can
// take later.
size_t StationNameRoom(const DeviceType& type) { return Room(StationTypFields("", type, 255, 255, 255)); }

size_t ChannelTextRoom() {
  TWert widest;
  widest.Kind = "AA";
  widest.Faktor = widest.Offset = -0.25;  // every value that is no whole number takes 23 characters
  widest.NKs = 10;
  return Room(KanalLine(widest));
}

std::string ProjectText(TStationTree& tree) {
  TStationNode* root = tree.Root();
  const TZFM* zfm = root ? root->CentralModem() : nullptr;
  if (!zfm) throw std::logic_error("the project has no central modem");

  std::vector<TFuMo*> stations;
  std::vector<const TStationNode*> nodes;
  // Collecting once gives one tree-order list that all station passes use, so every section lists
  // stations in the same order.
  for (TStationNode* n = tree.Next(root); n; n = tree.Next(n)) {
    if (TFuMo* st = n->Station()) {
      stations.push_back(st);
      nodes.push_back(n);
    }
  }

  std::string out;
  auto line = [&](const std::string& text) { out += text + kEol; };
  line("[ZENTRALFUNKMODEM]");
  // The type id follows the fields the server reads.
  line(CentralTypFields(zfm->Name, zfm->DeviceType) + "," + std::to_string(zfm->DeviceType.TypeId));
  line("Option=0," + std::to_string(zfm->ExtraWait));
  line("RS232=" + zfm->Port + "," + serial::BaudRateText(zfm->BaudRate) + "," + serial::ParityText(zfm->Parity) + "," +
       serial::DataBitsText(zfm->DataBits) + "," + serial::StopBitsText(zfm->StopBits));
  line("MODUS=" + std::to_string(zfm->DeviceType.Flags));
  line("");

  line("[UNTERSTATIONEN]");
  std::vector<std::string> relays;
  for (size_t i = 0; i < stations.size(); ++i) {
    SetParents(*nodes[i], *stations[i]);
    // Relay lines are gathered and written in their own section after the plain stations.
    if (stations[i]->Relay)
      relays.push_back(TypLine(*stations[i]));
    else
      line(TypLine(*stations[i]));
  }
  if (!relays.empty()) {
    line("");
    line("[RELAISSTATIONEN]");
    for (const std::string& r : relays) line(r);
  }

  line("");
  line("[KONFIGURATOR]");
  for (const TFuMo* st : stations) {
    std::string ids = st->Name + "=" + std::to_string(st->DeviceType.TypeId);
    for (int32_t m = 0; m < st->ModuleCount; ++m) ids += "," + std::to_string(st->Modules[size_t(m)].TypeId);
    line(ids);
  }

  for (const TFuMo* st : stations) {
    line("");
    line(AdrHeader(st->Address, "+"));
    // Info carries the type's flags and value plus the channel counts in the order BE, AE, BA, AA.
    line(platform::FormatText("Info=%d,%d,%d,%d,%d,%d", {st->DeviceType.Flags, st->DeviceType.Value8, st->CountBE(),
                                                         st->CountAE(), st->CountBA(), st->CountAA()}));
    line("Option=" + std::to_string(st->OnlineCheck) + "," + std::to_string(st->ExtraWait));
    line(AdrHeader(st->Address, ""));
    for (const TWert& w : st->Channels) line(KanalLine(w));
  }
  return out;
}

}  // namespace configurator
