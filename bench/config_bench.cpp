// Loading a large network: 255 outstations (the most a station list holds) with 12 channels
// each, written as the configurator writes them, from a temporary server folder; and loading a
// file that a power cut left with megabytes of NUL bytes and no line end after its head, whose
// time should grow with the file's size and no faster.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "server/driver/driver_context.h"
#include "server/driver/model/config_loader.h"
#include "server/driver/model/station_state.h"

namespace {

std::string Nnn(int adr) {
  std::string s = std::to_string(adr);
  return std::string(3 - s.size(), '0') + s;
}

std::string NetworkIni(int stations, bool permanent) {
  std::string ini = "[Zentralfunkmodem]\r\nTyp=ZFM1,ZFM-T\r\nMODUS=2\r\nRS232=COM1,19200,8,N,1\r\n";
  if (permanent) ini += "PERMANENTDATEN=1\r\n";
  ini += "\r\n[Unterstationen]\r\n";
  for (int i = 1; i <= stations; ++i)
    ini += "TYP=Station" + std::to_string(i) + ",RM-T,1," + std::to_string(i) + "," + (i > 200 ? "3" : "0") + ",0\r\n";
  for (int i = 1; i <= stations; ++i) {
    ini += "\r\n[ADR" + Nnn(i) + "+]\r\nINFO=" + (i % 2 ? "8" : "0") + ",0,0,0,0,0\r\nOPTION=0,100\r\n";
    ini += "\r\n[ADR" + Nnn(i) + "]\r\n";
    for (int k = 0; k < 4; ++k) ini += "KANAL=AE,Druck" + std::to_string(k) + ",bar,0.1,0,1\r\n";
    for (int k = 0; k < 4; ++k) ini += "KANAL=BE,Tuer" + std::to_string(k) + ",,1,0,0\r\n";
    for (int k = 0; k < 2; ++k) ini += "KANAL=AA,Soll" + std::to_string(k) + ",%,1,0,0\r\n";
    for (int k = 0; k < 2; ++k) ini += "KANAL=BA,&Pumpe" + std::to_string(k) + ",,1,0,0\r\n";
  }
  return ini;
}

class ServerFolder {
 public:
  ServerFolder() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "qar-bench-XXXXXX").string();
    path_ = std::string(mkdtemp(tmpl.data())) + "/";
  }
  ~ServerFolder() { std::filesystem::remove_all(path_); }
  void Write(const std::string& name, const std::string& bytes) const {
    std::ofstream(path_ + name, std::ios::binary) << bytes;
  }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

void Load(benchmark::State& state, bool permanent) {
  ServerFolder folder;
  folder.Write("Ostrel.INI", NetworkIni(driver::kMaxOutstations, permanent));
  if (permanent) {
    // A state file with a record for every station, so the load restores them all.
    const auto loaded = driver::LoadNetwork(folder.Path());
    if (loaded->FatalErrorCode != 0) state.SkipWithError("configuration not loaded");
    for (int32_t i = 1; i < loaded->FML->Count(); ++i) loaded->FML->Items(i).bStateDirty = true;
    driver::StationStates(*loaded, true);
  }
  std::unique_ptr<driver::TDriverContext> loaded;
  for (auto _ : state) {
    loaded = driver::LoadNetwork(folder.Path());
    if (loaded->FatalErrorCode != 0) state.SkipWithError("configuration not loaded");
    benchmark::DoNotOptimize(loaded->FML.get());
  }
  int32_t channels = 0;
  for (int32_t i = 1; i < loaded->FML->Count(); ++i)
    for (int32_t g = 1; g <= 4; ++g) channels += loaded->FML->Items(i).RegCount(g);
  state.counters["stations"] = double(loaded->FML->Count() - 1);
  state.counters["channels"] = double(channels);
}

void BM_CreateFML(benchmark::State& state) { Load(state, false); }
void BM_CreateFMLWithStationStates(benchmark::State& state) { Load(state, true); }

BENCHMARK(BM_CreateFML)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CreateFMLWithStationStates)->Unit(benchmark::kMillisecond);

// Argument: megabytes of NUL bytes after a valid head.
void BM_CreateFMLLineWithoutEnd(benchmark::State& state) {
  ServerFolder folder;
  const size_t bytes = size_t(state.range(0)) << 20;
  folder.Write("Ostrel.INI", "[Zentralfunkmodem]\r\nTyp=ZFM1,ZFM-T\r\nMODUS=1\r\n" + std::string(bytes, '\0'));
  for (auto _ : state) {
    if (driver::LoadNetwork(folder.Path())->FatalErrorCode != 0) state.SkipWithError("configuration not loaded");
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}
BENCHMARK(BM_CreateFMLLineWithoutEnd)->Arg(8)->Arg(16)->Arg(32)->Unit(benchmark::kMillisecond);

}  // namespace
