/*
 * Builds the host's namespace from the context's station list through the host's three callbacks.
 * Build makes station 0 the root node and every later station a node below it, then calls
 * CreateNSItems for each station, including the root. CreateNSItems adds one tag per named
 * register, with its encoded item handle. Channel tags and each station's system register 0 then
 * get properties through BuildProperties or BuildSystemProperties. Before a failure is thrown as
 * ENamespace, the failing item's text is set on the context; Build and CreateNSItems catch it, log
 * it and record it as the fatal error, while property builds only log and return their code.
 */
#include "server/opc/name_space.h"

#include <exception>
#include <map>
#include <stdexcept>

#include "platform/com/variant.h"
#include "platform/cp1252.h"
#include "server/driver/error_codes.h"
#include "server/driver/model/config_loader.h"
#include "server/driver/model/fml.h"
#include "server/driver/utilities.h"
#include "server/opc/item_handle.h"
#include "server/opc/log_codes.h"
#include "server/opc/values.h"
#include "support/error_log.h"
#include "support/log_text.h"

namespace opc {

namespace {

namespace com = platform::com;
namespace tk = platform::toolkit;
using driver::ENamespace;
using driver::WriteLog;
using support::IntStr;

// Failing-item texts and trace lines are cut to kText characters; the type and address properties
// are cut to kPropertyText.
constexpr size_t kText = 255;
constexpr size_t kPropertyText = 20;

// Debug bits 32 and 1: one line per tag and property.
bool TraceItems() { return driver::IsDbgFlag(33); }

// Property strings are held in Cp1252 and are converted to UTF-8 before they become a string
// variant.
com::Variant Text(const std::string& cp1252) { return com::Variant::Str(platform::Cp1252ToUtf8(cp1252)); }

// A station as the failing-item text names it: "\"Pumpe\" (NS: 1)".
std::string StationText(const driver::TFuMo& st, int32_t station) {
  // The cut to kText happens after the text is assembled, so a very long name loses its closing
  // "(NS: n)" part.
  return ("\"" + st.StationName + "\" (NS: " + IntStr(station) + ")").substr(0, kText);
}

// This relies on the channel groups being numbered contiguously from kGroupAE to kGroupBA.
bool IsChannelGroup(int32_t g) { return g >= driver::kGroupAE && g <= driver::kGroupBA; }

// What the user looks for in Ostrel.INI: the station's number in its list and its section.
std::string Where(const driver::TFuMo& st, int32_t station) {
  return "station " + IntStr(station) + " [" + driver::ChannelSection(st) + "]";
}

// Both stations are looked up by their index in the list, so the message can point at both places
// in the configuration.
std::string StationUsedTwice(driver::TFML& fml, const std::string& name, int32_t first, int32_t second) {
  return ("Name \"" + name + "\" used twice: " + Where(fml.Items(first), first) + " and " +
          Where(fml.Items(second), second))
      .substr(0, kText);
}

// A register name twice in one station, in the groups of the first and the second.
std::string TagUsedTwice(const driver::TFuMo& st, const std::string& name, int32_t first, int32_t second) {
  // The suffix is added only when exactly one of the two groups is a channel group, for example a
  // system register followed by a kGroupAE channel of the same name.
  const bool mixed = IsChannelGroup(first) != IsChannelGroup(second);
  return ("Name \"" + name + "\" used twice in station \"" + st.StationName + "\" [" + driver::ChannelSection(st) +
          "]" + (mixed ? ": a channel has the name of a system register" : ""))
      .substr(0, kText);
}

}  // namespace

// This is called only for channel groups; kGroupBA falls to the default and gives 0.
int32_t ChannelKind(int32_t group) {
  switch (group) {
    case driver::kGroupAE: return 3;
    case driver::kGroupBE: return 1;
    case driver::kGroupAA: return 2;
    default: return 0;  // binary outputs
  }
}

// For AdrPath bytes {12, 0, 7}: byte 0 gives "12", byte 1 is 0 and is skipped, byte 2 adds "-7",
// so the result is "12-7". Bytes missing from a short path count as 0, so an empty path gives "0".
// Bytes are read unsigned, so 200 gives "200".
std::string AddressText(const driver::TFuMo& station) {
  const std::string& path = station.AdrPath;
  auto byte = [&](size_t i) { return i < path.size() ? int32_t(uint8_t(path[i])) : 0; };
  std::string text = IntStr(byte(0));
  for (size_t i : {1, 2})
    if (byte(i) != 0) text += "-" + IntStr(byte(i));
  return text;
}

void TNameSpaceBuilder::Build() {
  WriteLog("Build-NS: Start");
  try {
    // A build after an earlier fatal error is refused. The catch below records kErrNsAfterFatal in
    // place of the earlier code.
    if (ctx_.FatalErrorCode != 0) throw ENamespace(ctx_, driver::kErrNsAfterFatal);
    // A missing station list or callback throws a std exception, which the second catch records as
    // kErrNsAfterFatal.
    if (!ctx_.FML) throw std::logic_error("no station list");
    if (!create_node_ || !create_tag_ || !create_property_) throw std::invalid_argument("callback missing");
    uint32_t root = 0;
    // Only stations from index 1 on are entered, so names are compared only among the stations
    // below the root.
    std::map<std::string, int32_t> below_root;  // station name -> the first station of that name
    for (int32_t i = 0; i < ctx_.FML->Count(); ++i) {
      const driver::TFuMo& st = ctx_.FML->Items(i);
      if (support::TestDbgFlag(32)) WriteLog("NS: FM.Name=" + st.StationName);
      if (st.StationName.empty()) throw std::invalid_argument("station " + IntStr(i) + " has no name");
      // A second station of one name would have the item IDs of the first; any host refuses
      // it, but only here can the message say which stations they are.
      if (i > 0) {
        const auto [first, fresh] = below_root.emplace(st.StationName, i);
        if (!fresh) {
          ctx_.SetFailItemName(StationUsedTwice(*ctx_.FML, st.StationName, first->second, i));
          throw ENamespace(ctx_, driver::kErrNsZfmParameter);
        }
      }
      uint32_t node = 0;
      // The last error is cleared so that a refusal is read as this call's code, not one left by
      // an earlier call.
      QarSetLastError(0);
      // Station 0 is created with parent 0 and becomes the root; every later station is created
      // under it.
      const int32_t ok = create_node_(i == 0 ? 0 : root, st.StationName.c_str(), &node);
      if (i == 0) root = node;
      int32_t refused = 0;
      if (!ok) {
        switch (QarGetLastError()) {
          case tk::kErrorInvalidHandle: refused = driver::kErrNsZfmHandle; break;
          case tk::kErrorInvalidParameter: refused = driver::kErrNsZfmParameter; break;
          case tk::kErrorHostException: refused = driver::kErrNsZfmException; break;
          // On the root station an unrecognised error is ignored: refused stays 0 and the build
          // goes on with whatever node the callback wrote.
          default: refused = i > 0 ? driver::kErrNsZfm : 0;
        }
      }
      if (refused != 0) {
        // Set before the exception takes it up: what an earlier station left there is not this one.
        ctx_.SetFailItemName(StationText(st, i));
        throw ENamespace(ctx_, refused);
      }
      // The result is not used, because CreateNSItems has already logged and recorded its failure;
      // the loop goes on with the next station.
      CreateNSItems(node, i);
    }
    WriteLog("Build-NS: Ende");
  } catch (const ENamespace& e) {
    // NegHex2 writes the code as in the tests, so -27 is logged as "-$1B".
    WriteLog("NS: Create, Exception=-$" + NegHex2(e.Code) + ", " + e.what());
    ctx_.RecordFatalError(e.Code);
  } catch (const std::exception& e) {
    WriteLog(std::string("NS: Create, Exception=") + e.what());
    ctx_.RecordFatalError(driver::kErrNsAfterFatal);
  }
}

// group_of spans all the groups of one station, so a name reused in a different group is refused
// as well. The try block is per group: a failure returns that code at once, and whatever was
// created before it stays.
int32_t TNameSpaceBuilder::CreateNSItems(uint32_t node, int32_t station) {
  driver::TFuMo& st = ctx_.FML->Items(station);
  std::map<std::string, int32_t> group_of;  // tag name -> its register group
  for (int32_t g = 0; g < driver::kGroupCount; ++g) {
    std::string text;
    try {
      // The output groups are switched by clients; SIMULATION makes every register writable.
      uint32_t access = tk::kAccessRead;
      // SIMULATION makes every group writable for clients. Without it, only the two output groups
      // are.
      if (g == driver::kGroupAA || g == driver::kGroupBA || ctx_.Options.SIMULATION) access |= tk::kAccessWrite;
      for (int32_t j = 0; j < st.RegCount(g); ++j) {
        driver::TWert& w = st.GetWert(g, j);
        const com::VARTYPE type = w.bFloat ? com::VT_R8 : com::VT_I4;
        uint32_t rights = access;
        // A leading '&' makes this one register writable in any group. The '&' is erased from the
        // name stored in the station list, so the tag, the trace and later lookups all use the
        // bare name.
        if (!w.Name.empty() && w.Name[0] == '&') {
          w.Name.erase(0, 1);
          rights |= tk::kAccessWrite;
        }
        // This test comes after the '&' is stripped, so a name of just "&" also gets no tag.
        if (w.Name.empty() || w.Name == "#") continue;
        // Property 0 marks the tag itself; its properties take handles from handle + 1 upward.
        const int32_t handle = ItemHandle{0, g, station, j}.Encode();
        // For example, register "Druck" at index 4 of group 1 in station 2 gives "\"Druck\" (NS:
        // 2:1-4)".
        text = ("\"" + w.Name + "\" (NS: " + IntStr(station) + ":" + IntStr(g) + "-" + IntStr(j) + ")").substr(0, kText);
        if (TraceItems()) WriteLog(text);
        // Two tags of one name would share an item ID: refused, with both named.
        const auto [earlier, fresh] = group_of.emplace(w.Name, g);
        // For a duplicate name, create_tag_ is never called (the || short-circuits), and the
        // failing text names both groups.
        if (!fresh) text = TagUsedTwice(st, w.Name, earlier->second, g);
        uint32_t tag = 0;
        if (!fresh || !create_tag_(node, w.Name.c_str(), type, rights, handle, &tag)) {
          ctx_.SetFailItemName(text);
          throw ENamespace(ctx_, driver::kErrNsItem);
        }
        // The return codes of the property builds are not checked: a failed property is only
        // logged and the tag stays.
        if (IsChannelGroup(g))
          BuildProperties(tag, &w, handle, ChannelKind(g));
        else if (g == driver::kGroupSystem && j == 0)
          BuildSystemProperties(tag, &st, handle);
      }
    } catch (const ENamespace& e) {
      // Unlike Build, this line carries the message without the hex code.
      WriteLog(std::string("NS: Create, Exception=") + e.what());
      ctx_.RecordFatalError(e.Code);
      return e.Code;
    } catch (const std::exception& e) {
      WriteLog(std::string("NS: Create, Exception=") + e.what());
      ctx_.RecordFatalError(driver::kErrNsChannels);
      return driver::kErrNsChannels;
    }
  }
  return 0;
}

// A value that cannot be converted throws runtime_error, which PropertyGuard turns into
// kErrNsProperty. The raw copy is cleared after the callback has had it.
void TNameSpaceBuilder::Property(uint32_t tag, uint32_t id, const char* description, const com::Variant& value,
                                 int32_t handle) {
  com::RawVariant raw;
  com::RawVariantInit(&raw);
  if (com::FAILED(com::VariantToRaw(value, &raw))) throw std::runtime_error("property value not representable");
  uint32_t property = 0;
  create_property_(tag, id, description, value.vt(), tk::kAccessRead, &raw, handle, &property);
  com::RawVariantClear(&raw);
}

namespace {

// A property build never throws: a failure is logged under the operation's name and returned.
template <class Build>
int32_t PropertyGuard(const char* operation, Build build) {
  // The first failing property ends the build; the properties already created stay.
  try {
    build();
    return 0;
  } catch (const ENamespace& e) {
    WriteLog(std::string(operation) + ", Exception=-$" + NegHex2(e.Code) + ", " + e.what());
    return e.Code;
  } catch (const std::exception& e) {
    WriteLog(std::string(operation) + ", Exception=" + e.what());
    return driver::kErrNsProperty;
  }
}

}  // namespace

// For a tag with handle H, properties 5001 to 5004 take H+1 to H+4, and 5007 takes H+5.
int32_t TNameSpaceBuilder::BuildProperties(uint32_t tag, const driver::TWert* w, int32_t itemHandle, int32_t kind) {
  return PropertyGuard("NS: BuildProperties", [&] {
    if (!w) throw ENamespace(ctx_, driver::kErrNsProperty);
    if (TraceItems())
      WriteLog(" NS: BuildProperties  .Einheit=" + w->Einheit + " .Faktor=" + RealText(w->Faktor) +
               " .Offset=" + RealText(w->Offset) + " .NKs=" + IntStr(w->NKs) + " .Infos=" + IntStr(kind));
    Property(tag, 5001, "Item Unit", Text(w->Einheit), itemHandle + 1);
    Property(tag, 5002, "Item Faktor", com::Variant::R8(w->Faktor), itemHandle + 2);
    Property(tag, 5003, "Item Offset", com::Variant::R8(w->Offset), itemHandle + 3);
    // NKs must fit an int16 for the I2 variant. A value out of range stops the build after 5001 to
    // 5003 exist and returns kErrNsProperty.
    if (w->NKs < INT16_MIN || w->NKs > INT16_MAX) throw std::range_error("Range check error");
    Property(tag, 5004, "Item Decimals", com::Variant::I2(int16_t(w->NKs)), itemHandle + 4);
    Property(tag, 5007, "Item Infos", com::Variant::I2(int16_t(kind)), itemHandle + 5);
  });
}

// The type is cut to kPropertyText bytes before it is converted, and the address text is cut the
// same way.
int32_t TNameSpaceBuilder::BuildSystemProperties(uint32_t tag, const driver::TFuMo* st, int32_t itemHandle) {
  return PropertyGuard("NS: BuildSystemProperties", [&] {
    if (!st) throw ENamespace(ctx_, driver::kErrNsProperty);
    const std::string type = st->TypeName.substr(0, kPropertyText);
    if (TraceItems()) WriteLog(" NS: BuildProperties.Typ " + type);
    Property(tag, 5005, "RM Type", Text(type), itemHandle + 5);
    const std::string address = AddressText(*st).substr(0, kPropertyText);
    if (TraceItems()) WriteLog(" NS: BuildProperties.Adressen " + address);
    Property(tag, 5006, "Adress", Text(address), itemHandle + 6);
  });
}

}  // namespace opc
