/*
 * Implements the fake library's five exports and the test's controls over one process-wide
 * instance. The exports are static members of a friend struct so they reach the private state;
 * most take the mutex and append to the call log. Build feeds the configured tree to the host's
 * callbacks, while Handle serves read and write batches against the register map, honouring the
 * failing and refused handles the test set.
 */
#include "host/tests/fake_library.h"

#include <cstring>

#include "platform/toolkit/toolkit_host.h"

namespace host::testing {

namespace com = platform::com;
namespace tk = platform::toolkit;

namespace {

// The fixed identity that Initialize hands to the host.
tk::TServerInitData MakeRecord() {
  tk::TServerInitData d{};
  d.ClassId = com::GUID{0x1F0B7C3A, 0x5E21, 0x4D8C, {0x91, 0x6A, 0x3B, 0x72, 0x0D, 0x44, 0xE5, 0x19}};
  d.ProgId = "Test.Fake_Server.1";
  d.VersionIndependentProgId = "Test.Fake_Server";
  d.ServerName = "Fake server for the host's tests";
  d.VendorInfo = "Fake server V1";
  d.MajorVersion = 1;
  d.MinorVersion = 2;
  d.BuildNumber = 3;
  return d;
}

// Lives for the whole process; Initialize returns its address, so the pointer stays valid after
// the call.
tk::TServerInitData record = MakeRecord();

}  // namespace

struct Exported {
  static tk::TServerInitData* Initialize() {
    FakeLibrary& f = FakeLibrary::Get();
    std::lock_guard lock(f.mutex_);
    f.calls_.push_back("initialize");
    return &record;
  }

  static void Build(TCreateNode node, TCreateTag tag, TCreateProperty property) {
    FakeLibrary& f = FakeLibrary::Get();
    {
      std::lock_guard lock(f.mutex_);
      f.calls_.push_back("build");
    }
    // The mutex covered only the log entry; the host's callbacks below run without it held.
    uint32_t root = 0;
    // If the root node cannot be made, nothing else is built.
    if (!node(0, f.root.c_str(), &root)) return;
    // Maps a station name to its node, so each station's node is created once and shared by its
    // tags. A station whose node fails is not stored and is tried again for its next tag, while
    // the current tag is skipped.
    std::map<std::string, uint32_t> stations;
    for (const FakeTag& t : f.tags) {
      uint32_t parent = root;
      if (!t.station.empty()) {
        auto it = stations.find(t.station);
        if (it == stations.end()) {
          uint32_t made = 0;
          if (!node(root, t.station.c_str(), &made)) continue;
          it = stations.emplace(t.station, made).first;
        }
        parent = it->second;
      }
      uint32_t made = 0;
      // A tag the host refuses gets no properties.
      if (!tag(parent, t.name.c_str(), t.type, t.access, t.handle, &made)) continue;
      for (const FakeProperty& p : t.properties) {
        com::RawVariant raw;
        com::RawVariantInit(&raw);
        com::VariantToRaw(p.value, &raw);
        uint32_t out = 0;
        // Each property is passed as one value, with the tag's handle plus one, so handle 10 gives
        // 11.
        property(made, p.id, p.description.c_str(), p.value.vt(), 1, &raw, t.handle + 1, &out);
        com::RawVariantClear(&raw);  // the host keeps a copy of its own
      }
    }
  }

  static int32_t Start() {
    FakeLibrary& f = FakeLibrary::Get();
    std::lock_guard lock(f.mutex_);
    f.calls_.push_back("start");
    return f.starts ? 1 : 0;
  }

  static void Handle(int32_t operation, int32_t count, tk::TDARequest* records) {
    FakeLibrary& f = FakeLibrary::Get();
    std::lock_guard lock(f.mutex_);
    // Counts batches, not records, that arrive after Stop.
    if (f.stopped_) ++f.after_stop_;
    f.calls_.push_back((operation == tk::kRequestRead ? "read " : "write ") + std::to_string(count));
    for (int32_t i = 0; i < count; ++i) {
      tk::TDARequest& r = records[i];
      r.State = 2;
      r.Quality = 0;
      const int32_t h = r.ItemHandle;
      // Ends the whole batch: this and later records get no Result from the library, while earlier
      // ones keep theirs.
      if (f.failing_.count(h)) return;
      // operator[] gives an unseen handle a default register (I4 0, quality 8) and keeps it.
      FakeRegister& reg = f.registers_[h];
      if (operation == tk::kRequestRead) {
        ++f.reads_[h];
        com::RawVariant raw;
        com::RawVariantInit(&raw);
        com::VariantToRaw(reg.value, &raw);
        tk::SetRequestValue(r, raw);
        r.Quality = reg.quality;
        std::memcpy(&r.TimeStamp, &reg.stamp, sizeof reg.stamp);  // unaligned in the record
      } else if (auto refused = f.refused_.find(h); refused != f.refused_.end()) {
        r.Result = refused->second;
        continue;
      } else {
        com::Variant v;
        com::VariantFromRaw(tk::RequestValue(r), &v);
        f.writes_.emplace_back(h, v);
        // The written value is what later reads return, so a test can see a write confirmed.
        reg.value = v;
        reg.quality = 0x14;
      }
      r.Result = 0;
    }
  }

  static void Stop() {
    FakeLibrary& f = FakeLibrary::Get();
    std::lock_guard lock(f.mutex_);
    f.calls_.push_back("stop");
    f.stopped_ = true;
  }
};

FakeLibrary& FakeLibrary::Get() {
  // A function-local static, built on first use; its state persists across tests until Reset.
  static FakeLibrary library;
  return library;
}

Exports FakeLibrary::TheExports() {
  return {&Exported::Initialize, &Exported::Build, &Exported::Start, &Exported::Handle, &Exported::Stop};
}

void FakeLibrary::Reset() {
  std::lock_guard lock(mutex_);
  root = "ZFM";
  tags.clear();
  starts = true;
  registers_.clear();
  failing_.clear();
  refused_.clear();
  reads_.clear();
  writes_.clear();
  calls_.clear();
  stopped_ = false;
  after_stop_ = 0;
}

void FakeLibrary::Set(int32_t handle, const com::Variant& value, uint16_t quality, platform::FILETIME stamp) {
  std::lock_guard lock(mutex_);
  registers_[handle] = {value, quality, stamp};
}

FakeRegister FakeLibrary::Register(int32_t handle) {
  std::lock_guard lock(mutex_);
  // As in Handle, asking for an unknown handle adds a default register.
  return registers_[handle];
}

void FakeLibrary::FailAt(int32_t handle) {
  std::lock_guard lock(mutex_);
  failing_.insert(handle);
}

void FakeLibrary::RefuseWrites(int32_t handle, int32_t result) {
  std::lock_guard lock(mutex_);
  refused_[handle] = result;
}

size_t FakeLibrary::Reads(int32_t handle) {
  std::lock_guard lock(mutex_);
  auto it = reads_.find(handle);
  // Unlike Register, an unread handle is not added; it reports 0.
  return it == reads_.end() ? 0 : it->second;
}

std::vector<std::pair<int32_t, com::Variant>> FakeLibrary::Writes() {
  std::lock_guard lock(mutex_);
  return writes_;
}

std::vector<std::string> FakeLibrary::Calls() {
  std::lock_guard lock(mutex_);
  return calls_;
}

size_t FakeLibrary::RequestsAfterStop() {
  std::lock_guard lock(mutex_);
  return after_stop_;
}

}  // namespace host::testing
