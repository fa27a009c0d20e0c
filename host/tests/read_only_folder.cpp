// For tests: runs a program with one folder on a read-only mount, as a server folder on a
// read-only medium or network share is: the folder bound onto itself and made read-only, in a
// mount namespace of the program's own (and a user namespace where the caller is not root), so
// that nothing outside it changes.
//
//   read_only_folder FOLDER PROGRAM [ARGS...]
//
// Exit code 125, with the reason on stderr, where this system allows no such mount.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr int kNoMount = 125;

int Refused(const char* step) {
  std::fprintf(stderr, "read_only_folder: %s: %s\n", step, std::strerror(errno));
  return kNoMount;
}

bool WriteProcFile(const char* path, const std::string& text) {
  const int fd = open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = write(fd, text.data(), text.size()) == ssize_t(text.size());
  close(fd);
  return ok;
}

// The flags of the mount that holds path, which a remount in a user namespace must keep.
unsigned long KeptFlags(const char* path) {
  struct statvfs st {};
  if (statvfs(path, &st) != 0) return 0;
  unsigned long flags = 0;
  if (st.f_flag & ST_NOSUID) flags |= MS_NOSUID;
  if (st.f_flag & ST_NODEV) flags |= MS_NODEV;
  if (st.f_flag & ST_NOEXEC) flags |= MS_NOEXEC;
  if (st.f_flag & ST_NOATIME) flags |= MS_NOATIME;
  if (st.f_flag & ST_NODIRATIME) flags |= MS_NODIRATIME;
  if (st.f_flag & ST_RELATIME) flags |= MS_RELATIME;
  return flags;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: read_only_folder FOLDER PROGRAM [ARGS...]\n");
    return 2;
  }
  const char* folder = argv[1];
  const uid_t uid = geteuid();
  const gid_t gid = getegid();
  if (uid == 0) {
    if (unshare(CLONE_NEWNS) != 0) return Refused("unshare");
  } else {
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return Refused("unshare");
    // The same user inside, so the program runs as it would outside.
    if (!WriteProcFile("/proc/self/setgroups", "deny") ||
        !WriteProcFile("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1") ||
        !WriteProcFile("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1"))
      return Refused("user namespace");
  }
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return Refused("private mounts");
  if (mount(folder, folder, nullptr, MS_BIND, nullptr) != 0) return Refused("bind mount");
  if (mount(nullptr, folder, nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY | KeptFlags(folder), nullptr) != 0)
    return Refused("read-only remount");
  execv(argv[2], argv + 2);
  std::fprintf(stderr, "read_only_folder: cannot run %s: %s\n", argv[2], std::strerror(errno));
  return 127;
}
