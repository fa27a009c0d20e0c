/*
 * Reads and writes class entries in the given Registry: it maps between ProgIDs and class ids,
 * writes and removes a local server's registration keys, and keeps per-class records of running
 * servers and of failed starts under the current user's key. RegisterServer writes the class key
 * and the ProgID keys, with CurVer pointing the version-independent ProgID at the versioned one,
 * and CLSIDFromProgID follows those same keys back. UnregisterServer removes a ProgID key only
 * while it still names this class. FindRunningServer treats a record without a numeric Pid as
 * absent, so RecordRunningServer writes Pid last.
 */
#include "platform/com/class_registry.h"

#include "platform/com/opc_common.h"

namespace platform::com {

namespace {

const std::string kRoot = kClassesRoot;
const std::string kRunning = std::string(kCurrentUser) + "\\Software\\Qar\\Running";
const std::string kStartFailure = std::string(kCurrentUser) + "\\Software\\Qar\\StartFailure";

std::string ProgIdKey(const std::string& prog_id) { return kRoot + "\\" + prog_id; }

// Any other category gets an empty name, which RegisterServer then writes as the value named 409.
std::string CategoryName(const CATID& c) {
  if (c == CATID_OPCDAServer10) return "OPC Data Access Servers Version 1.0";
  if (c == CATID_OPCDAServer20) return "OPC Data Access Servers Version 2.0";
  if (c == CATID_OPCAEServer10) return "OPC Alarm & Event Server Version 1.0";
  return "";
}

// A ProgID must be one key name: no separators, no control characters.
bool ValidProgId(const std::string& p) {
  // A backslash would reach into a subkey, so ProgIDs containing one are refused along with empty
  // or over-long ones.
  if (p.empty() || p.size() > 255) return false;
  for (unsigned char c : p) {
    if (c < 0x20 || c == '\\') return false;
  }
  return true;
}

}  // namespace

std::string StringFromCLSID(const CLSID& clsid) { return GuidToString(clsid); }

std::string ClassKey(const CLSID& clsid) { return kRoot + "\\CLSID\\" + GuidToString(clsid); }

HRESULT CLSIDFromProgID(const std::string& prog_id, CLSID* clsid, const Registry& reg) {
  if (!clsid) return E_POINTER;
  if (!ValidProgId(prog_id)) return CO_E_CLASSSTRING;
  std::string key = ProgIdKey(prog_id);
  std::optional<std::string> text = reg.String(key + "\\CLSID");
  if (!text) {
    // A version-independent ProgID without its own class entry: follow CurVer once.
    std::optional<std::string> cur = reg.String(key + "\\CurVer");
    // The `*cur != prog_id` test stops a CurVer that names its own key, and the target's own
    // CurVer is not followed. For example, a key without CLSID whose CurVer is
    // "Qar.OPC_DA_Server_RM.1" reads Qar.OPC_DA_Server_RM.1\CLSID.
    if (cur && ValidProgId(*cur) && *cur != prog_id) text = reg.String(ProgIdKey(*cur) + "\\CLSID");
  }
  if (!text) return CO_E_CLASSSTRING;
  std::optional<GUID> g = GuidFromString(*text);
  if (!g) return CO_E_CLASSSTRING;
  *clsid = *g;
  return S_OK;
}

HRESULT CLSIDFromString(const std::string& text, CLSID* clsid, const Registry& reg) {
  if (!clsid) return E_POINTER;
  // Text starting with a brace is parsed only as a GUID, and a malformed one does not fall back to
  // a ProgID lookup.
  if (!text.empty() && text.front() == '{') {
    std::optional<GUID> g = GuidFromString(text);
    if (!g) return CO_E_CLASSSTRING;
    *clsid = *g;
    return S_OK;
  }
  return CLSIDFromProgID(text, clsid, reg);
}

HRESULT ProgIDFromCLSID(const CLSID& clsid, std::string* prog_id, const Registry& reg) {
  if (!prog_id) return E_POINTER;
  std::optional<std::string> p = reg.String(ClassKey(clsid) + "\\ProgID");
  if (!p) return REGDB_E_CLASSNOTREG;
  *prog_id = *p;
  return S_OK;
}

bool RegisterServer(const ServerRegistration& r, Registry& reg) {
  if (!ValidProgId(r.prog_id)) return false;
  if (!r.version_independent_prog_id.empty() && !ValidProgId(r.version_independent_prog_id)) return false;
  const std::string cls = ClassKey(r.clsid);
  const std::string clsid_text = GuidToString(r.clsid);
  // The && chain stops at the first failed write and returns false, and keys written before the
  // failure stay.
  bool ok = reg.SetValue(cls, "", r.readable_name) && reg.SetValue(cls + "\\LocalServer32", "", r.command) &&
            reg.SetValue(cls + "\\ProgID", "", r.prog_id);
  std::vector<std::string> prog_ids = {r.prog_id};
  if (!r.version_independent_prog_id.empty()) {
    ok = ok && reg.SetValue(cls + "\\VersionIndependentProgID", "", r.version_independent_prog_id);
    prog_ids.push_back(r.version_independent_prog_id);
    // This CurVer value is what lets CLSIDFromProgID resolve the version-independent ProgID.
    ok = ok && reg.SetValue(ProgIdKey(r.version_independent_prog_id) + "\\CurVer", "", r.prog_id);
  }
  for (const std::string& p : prog_ids) {
    ok = ok && reg.SetValue(ProgIdKey(p), "", r.readable_name) && reg.SetValue(ProgIdKey(p) + "\\CLSID", "", clsid_text);
    if (r.opc) ok = ok && reg.CreateKey(ProgIdKey(p) + "\\OPC");
  }
  for (const CATID& c : r.categories) {
    ok = ok && reg.CreateKey(cls + "\\Implemented Categories\\" + GuidToString(c));
    std::string cat_key = kRoot + "\\Component Categories\\" + GuidToString(c);
    // An existing category key is left untouched, so a name already there is kept.
    if (!reg.KeyExists(cat_key)) ok = ok && reg.SetValue(cat_key, "409", CategoryName(c));
  }
  return ok;
}

bool UnregisterServer(const ServerRegistration& r, Registry& reg) {
  bool ok = true;
  // An empty version-independent ProgID fails ValidProgId and is skipped.
  for (const std::string& p : {r.prog_id, r.version_independent_prog_id}) {
    if (!ValidProgId(p)) continue;
    CLSID named;
    // A ProgID that another class has taken over in the meantime is not ours to remove.
    if (SUCCEEDED(CLSIDFromProgID(p, &named, reg)) && named != r.clsid) continue;
    // DeleteKey comes before `&& ok` so that every key is attempted even after an earlier failure.
    ok = reg.DeleteKey(ProgIdKey(p)) && ok;
  }
  return reg.DeleteKey(ClassKey(r.clsid)) && ok;
}

std::optional<std::string> LocalServerCommand(const CLSID& clsid, const Registry& reg) {
  std::optional<std::string> cmd = reg.String(ClassKey(clsid) + "\\LocalServer32");
  // An empty command counts as no command.
  if (!cmd || cmd->empty()) return std::nullopt;
  return cmd;
}

std::vector<std::string> SplitCommandLine(const std::string& command) {
  std::vector<std::string> out;
  std::string cur;
  bool quoted = false, have = false;
  // For example, `"C:\Program Files\s.exe" -x` gives `C:\Program Files\s.exe` and `-x`. The quotes
  // themselves are dropped, and `""` yields one empty argument because it sets `have`.
  for (char c : command) {
    if (c == '"') {
      quoted = !quoted;
      have = true;
    } else if ((c == ' ' || c == '\t') && !quoted) {
      if (have) out.push_back(cur);
      cur.clear();
      have = false;
    } else {
      cur.push_back(c);
      have = true;
    }
  }
  if (have) out.push_back(cur);
  return out;
}

bool RecordRunningServer(const CLSID& clsid, const RunningServer& running, Registry& reg) {
  std::string key = kRunning + "\\" + GuidToString(clsid);
  // A dead server's record goes first, and Pid comes last: a reader takes a record only once
  // it has its Pid, so it never mixes two servers' values.
  bool ok = reg.DeleteKey(key) && reg.SetValue(key, "Endpoint", running.endpoint);
  // A zero port is not written, so FindRunningServer leaves remote_port at 0.
  if (running.remote_port) ok = ok && reg.SetValue(key, "RemotePort", uint32_t{running.remote_port});
  return ok && reg.SetValue(key, "Pid", running.pid);
}

std::optional<RunningServer> FindRunningServer(const CLSID& clsid, const Registry& reg) {
  std::string key = kRunning + "\\" + GuidToString(clsid);
  std::optional<std::string> endpoint = reg.String(key, "Endpoint");
  std::optional<RegValue> pid = reg.Value(key, "Pid");
  // An empty endpoint, or a Pid not stored as a 32-bit number, means no record.
  if (!endpoint || endpoint->empty() || !pid || !std::holds_alternative<uint32_t>(*pid)) return std::nullopt;
  RunningServer r{*endpoint, std::get<uint32_t>(*pid)};
  std::optional<RegValue> port = reg.Value(key, "RemotePort");
  // A stored port above 65535 is ignored and remote_port stays 0.
  if (port && std::holds_alternative<uint32_t>(*port) && std::get<uint32_t>(*port) <= 0xFFFF) {
    r.remote_port = static_cast<uint16_t>(std::get<uint32_t>(*port));
  }
  return r;
}

bool ForgetRunningServer(const CLSID& clsid, uint32_t pid, Registry& reg) {
  std::optional<RunningServer> r = FindRunningServer(clsid, reg);
  // A record of another process is kept and reported as success, while a missing or unreadable
  // record still gets the delete.
  if (r && r->pid != pid) return true;
  return reg.DeleteKey(kRunning + "\\" + GuidToString(clsid));
}

bool RecordStartFailure(const CLSID& clsid, const std::string& reason, Registry& reg) {
  return reg.SetValue(kStartFailure + "\\" + GuidToString(clsid), "Reason", reason);
}

std::optional<std::string> FindStartFailure(const CLSID& clsid, const Registry& reg) {
  std::optional<std::string> reason = reg.String(kStartFailure + "\\" + GuidToString(clsid), "Reason");
  // An empty reason counts as none.
  if (reason && reason->empty()) return std::nullopt;
  return reason;
}

bool ForgetStartFailure(const CLSID& clsid, Registry& reg) {
  return reg.DeleteKey(kStartFailure + "\\" + GuidToString(clsid));
}

std::string WithStartFailure(const CLSID& clsid, const std::string& error, const Registry& reg) {
  std::optional<std::string> reason = FindStartFailure(clsid, reg);
  // For example, error "start failed" with reason "port in use" gives "start failed: port in use".
  return reason ? error + ": " + *reason : error;
}

}  // namespace platform::com
