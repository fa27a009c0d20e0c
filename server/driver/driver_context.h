// The driver's state for one server: its folder, the options and the station list that loading
// its configuration gives, the lock over the register image, and the fatal error that made the
// server unusable. The server library's exports hold one for the library's life; a test, a
// benchmark or the simulator loads one of its own (LoadNetwork). Whatever works on the state is
// handed the context: the loader, the station-state file, the protocol object, the driver threads,
// the namespace and the requests.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/rw_lock.h"
#include "server/driver/model/fml.h"
#include "server/driver/model/options.h"
#include "server/driver/utilities.h"

namespace driver {

// The first fatal error of a server, with the failing-item text of that moment.
struct TFatalError {
  int32_t Code = 0;  // 0: none recorded
  std::string Item;
};

class TDriverContext {
 public:
  // A server on the folder (with a trailing "/"; "" for the current directory), its options at
  // their initial values, no station list and no fatal error.
  explicit TDriverContext(std::string serverDir);
  TDriverContext(const TDriverContext&) = delete;
  TDriverContext& operator=(const TDriverContext&) = delete;

  // The server folder: the prefix of every file name of the server. Set before the configuration
  // loads, read-only afterwards.
  std::string ServerDir;
  // Written while the configuration loads, read-only afterwards.
  TOptions Options;
  // The station list; empty until CreateFML builds it, freed by the stop export.
  std::unique_ptr<TFML> FML;
  // Guards every register record of every station and the setting of the request marks. A
  // waiting writer (the driver storing an answer) goes before readers that come after it.
  platform::RwLock RegisterLock;
  // 0, or the error code that made the server unusable.
  std::atomic<int32_t> FatalErrorCode{0};

  // Name of the item or key whose handling failed (at most 255 characters). Any thread.
  std::string FailItemName() const;
  void SetFailItemName(std::string_view name);
  // FatalErrorCode := code. The first code is kept beside it with the failing-item text of that
  // moment: later steps record their own codes over it (a namespace build refused after a
  // configuration error records -27), but the user is told about the cause.
  void RecordFatalError(int32_t code);
  TFatalError FirstFatalError() const;

  // One line of the trace file QAR_LOG.TXT in the server folder; hex writes each byte as two hex
  // digits and a blank.
  void WriteDebugLog(bool hex, std::string_view text);

  // The station-state file last refused as no regular file (its users log a refusal once).
  TRefusedFile RefusedStateFile;

 private:
  mutable std::mutex fail_item_mutex_;  // also guards first_fatal_
  std::string fail_item_name_;
  TFatalError first_fatal_;
  TRefusedFile refused_trace_;
};

}  // namespace driver
