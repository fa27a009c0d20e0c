/*
 * Builds the simulator's picture of a radio network from a server folder. The INI and PAR files
 * are copied into a fresh temporary folder, and the driver's loader runs there. The first loaded
 * item becomes the central and the rest become stations, each reduced to its name, index, address,
 * path bytes and register counts per group. Failures come back as one-line text in error.
 */
#include "tools/radiosim/network.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "platform/files.h"
#include "server/driver/driver_context.h"
#include "server/driver/error_codes.h"
#include "server/driver/model/config_loader.h"

namespace radiosim {

namespace {

StationShape ShapeOf(driver::TFuMo& st) {
  StationShape s;
  s.name = st.StationName;
  s.index = st.StationIndex;
  s.adr1 = st.Adr1;
  const std::string& path = st.GetAdrPath();
  // At most four path bytes are taken; a shorter path leaves the rest at their StationShape
  // defaults.
  for (size_t i = 0; i < 4 && i < path.size(); ++i) s.path[i] = uint8_t(path[i]);
  s.binaryInputs = st.RegCount(driver::kGroupBE);
  s.analogInputs = st.RegCount(driver::kGroupAE);
  s.binaryOutputs = st.RegCount(driver::kGroupBA);
  s.analogOutputs = st.RegCount(driver::kGroupAA);
  s.params = st.RegCount(driver::kGroupRM);
  return s;
}

// The loader may write into its folder (an empty station-state file with PERMANENTDATEN), so
// it reads copies in a folder of our own: the simulator leaves the server's folder untouched.
class PrivateCopy {
 public:
  explicit PrivateCopy(const std::string& dir) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "radio-sim-XXXXXX").string();
    // mkdtemp replaces the X's in place. On failure path_ stays empty, and LoadNetwork reports
    // this with errno.
    if (!mkdtemp(tmpl.data())) return;
    path_ = tmpl + "/";
    for (const char* name : {"Ostrel.INI", "Ostrel.PAR"}) {
      const std::string found = platform::FindFileNoCase(dir + name);
      std::error_code ec;
      // A missing file or a failed copy is not reported here; the loader then finds no file and
      // its error code tells.
      if (!found.empty()) std::filesystem::copy_file(found, path_ + name, ec);
    }
  }
  // Runs when LoadNetwork returns, after all shapes were copied out of the loaded context.
  ~PrivateCopy() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  PrivateCopy(const PrivateCopy&) = delete;
  PrivateCopy& operator=(const PrivateCopy&) = delete;
  // The folder with a trailing "/", or "" when it could not be made.
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace

bool LoadNetwork(const std::string& folder, Network& net, std::string& error) {
  // An empty folder means the current one.
  const std::string dir = platform::WithTrailingSlash(folder.empty() ? "." : folder);
  const PrivateCopy copy(dir);
  if (copy.Path().empty()) {
    error = std::string("cannot make a temporary folder: ") + std::strerror(errno);
    return false;
  }
  const std::unique_ptr<driver::TDriverContext> loaded = driver::LoadNetwork(copy.Path());
  const int32_t code = loaded->FatalErrorCode;
  // Item 0 is taken as the central, so at least one item is needed.
  const bool ok = code == 0 && loaded->FML && loaded->FML->Count() > 0;
  if (!ok) {
    std::string text = driver::GetErrorText(loaded->ServerDir, code);
    // CRs become blanks so the message stays on one line.
    for (char& c : text)
      if (c == '\r') c = ' ';
    error = "cannot load " + dir + "Ostrel.INI: " + text;
    return false;
  }
  // Reset first so stations of an earlier load do not remain.
  net = Network{};
  net.modus = loaded->Options.MODUS;
  net.timeoutMs = loaded->Options.TIMEOUT;
  net.central = ShapeOf(loaded->FML->Items(0));
  for (int32_t i = 1; i < loaded->FML->Count(); ++i) net.stations.push_back(ShapeOf(loaded->FML->Items(i)));
  return true;
}

}  // namespace radiosim
