#include "server/driver/utilities.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "server/driver/driver_context.h"
#include "support/error_log.h"
#include "support/log_text.h"

namespace driver {

namespace {

constinit std::mutex log_lock;

bool WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

// The trace file where it is a regular file of its own: a link (whose target could be any file),
// a FIFO (which would block), a device or a folder is not written, and the error log says so
// once. -1 when not opened, with errno.
int OpenTraceFile(TRefusedFile& refusedTrace, const std::string& path, int flags) {
  std::string refused;
  const int fd = platform::OpenRegularFile(path, flags | O_NOFOLLOW, &refused);
  const int error = errno;
  if (refusedTrace.Note(path, refused, fd)) WriteLog("WriteDebugLog: " + path + " is " + refused + ", not written");
  errno = error;
  return fd;
}

}  // namespace

bool TRefusedFile::Note(const std::string& path, const std::string& refused, int fd) {
  std::lock_guard lock(mutex_);
  if (!refused.empty()) {
    const bool tell = path_ != path;
    path_ = path;
    return tell;
  }
  if (fd >= 0) path_.clear();
  return false;
}

std::string GetServerPath() {
  const std::string key = std::string(platform::kClassesRoot) + "\\CLSID\\" + kServerClsid + "\\LocalServer32";
  platform::Registry registry;
  if (!registry.KeyExists(key)) return {};
  std::string value = registry.String(key).value_or("");
  WriteLog("Pfad: >" + value + "<");
  // A path with blanks is registered in double quotes, so that activation keeps it whole.
  if (!value.empty() && value.front() == '"') value = value.substr(1, value.find('"', 1) - 1);
  auto slash = value.rfind('/');
  std::string folder = slash == std::string::npos ? std::string{} : value.substr(0, slash + 1);
  WriteLog("Pfad: >" + folder + "<");
  return folder;
}

void TDriverContext::WriteDebugLog(bool hex, std::string_view text) {
  text = text.substr(0, 255);
  const std::string path = platform::ResolveNoCase(ServerDir + "QAR_LOG.TXT");
  int fd = OpenTraceFile(refused_trace_, path, O_WRONLY | O_APPEND);
  std::string line = support::DateTimeText(platform::DefaultClock().Now()) + ": ";
  if (fd < 0) {
    // The trace file is only created while the debug flag word is set; a hex line is then plain.
    if (errno != ENOENT || !support::Log()->Debug()) return;
    fd = OpenTraceFile(refused_trace_, path, O_WRONLY | O_APPEND | O_CREAT);
    if (fd < 0) return;
    line.append(text);
  } else if (hex) {
    for (unsigned char b : text) line += support::Hex2(b) + " ";
  } else {
    line.append(text);
  }
  line += "\r\n";
  (void)WriteAll(fd, line);
  ::close(fd);
}

void WriteLog(std::string_view text) {
  std::lock_guard lock(log_lock);
  support::LogMessage(text);
}

bool IsDbgFlag(int32_t mask) { return (mask & support::Log()->DbgFlag()) == mask; }

uint16_t CalcCRC16(std::string_view bytes) {
  uint16_t crc = 0xFFFF;
  for (unsigned char b : bytes) {
    crc ^= b;
    for (int i = 0; i < 8; ++i) crc = (crc & 1) ? uint16_t((crc >> 1) ^ 0xA001) : uint16_t(crc >> 1);
  }
  return crc;
}

std::string WordToStr2(uint16_t w) { return {char(w >> 8), char(w & 0xFF)}; }

int32_t BCDToInt(int32_t v) { return (v & 0x0F) + 10 * ((v >> 4) & 0x0F); }

}  // namespace driver
