#include "host/folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/files.h"

namespace host {

std::unique_ptr<FolderLock> FolderLock::Take(const std::string& folder, std::string* error) {
  const std::string path = folder + kFileName;
  // O_NOFOLLOW: a link planted in place of the file must not make us create one elsewhere.
  std::string refused;
  int fd = platform::OpenRegularFile(path, O_RDWR | O_CREAT | O_NOFOLLOW, &refused);
  if (fd < 0 && (errno == EACCES || errno == EROFS)) {
    // Another user's lock file, or a folder on a read-only mount: reading is enough to lock it.
    const bool read_only_mount = errno == EROFS;
    fd = platform::OpenRegularFile(path, O_RDONLY | O_NOFOLLOW, &refused);
    // Where no host can make the file, every host locks the folder itself.
    if (fd < 0 && errno == ENOENT && read_only_mount) fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  }
  if (fd < 0) {
    *error = "cannot open the lock file " + path + ": " + (refused.empty() ? std::strerror(errno) : "it is " + refused);
    return nullptr;
  }
  int rc;
  do rc = flock(fd, LOCK_EX | LOCK_NB);
  while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    const int err = errno;
    close(fd);
    *error = err == EWOULDBLOCK ? "another host already serves the server folder " + folder + " (" + path + " is locked)"
                                : "cannot lock " + path + ": " + std::strerror(err);
    return nullptr;
  }
  return std::unique_ptr<FolderLock>(new FolderLock(fd));
}

FolderLock::~FolderLock() { close(fd_); }

}  // namespace host
