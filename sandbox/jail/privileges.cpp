#include "privileges.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace privileges {
namespace {

// The highest capability this kernel knows: the last one whose bounding-set bit it will read
// (beyond it the read is EINVAL). Asked of the kernel directly: a read of
// /proc/sys/kernel/cap_last_cap cost each run several times the whole loop.
int last_capability() {
  int cap = 0;
  while (prctl(PR_CAPBSET_READ, cap, 0, 0, 0) >= 0) ++cap;
  if (cap == 0) refuse("reading the capability bounding set");
  return cap - 1;
}

// Whether the process holds no capability at all: none effective, permitted or inheritable, and
// none left in the bounding set.
bool holds_no_capability(int last) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (syscall(SYS_capget, &header, data) != 0) return false;
  for (const auto& set : data)
    if (set.effective != 0 || set.permitted != 0 || set.inheritable != 0) return false;
  for (int cap = 0; cap <= last; ++cap)
    if (prctl(PR_CAPBSET_READ, cap, 0, 0, 0) != 0) return false;
  return true;
}

bool write_oom_score(const char* value) {
  const int fd = open("/proc/self/oom_score_adj", O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const auto size = static_cast<ssize_t>(std::strlen(value));
  const bool written = write(fd, value, static_cast<size_t>(size)) == size;
  close(fd);
  return written;
}

}  // namespace

namespace {
int refusals_fd = STDERR_FILENO;
}

void report_refusals_to(int fd) { refusals_fd = fd; }

void refuse(const char* what) {
  dprintf(refusals_fd, "trelvik-jail: %s: %s\n", what, std::strerror(errno));
  _exit(sandbox_failure);
}

void volunteer_for_the_oom_killer() {
  if (!write_oom_score("1000")) refuse("/proc/self/oom_score_adj");
}

void drop_privileges(uid_t uid) {
  const int last = last_capability();
  // Only what the set still holds: each drop is a change of credentials, and the engine's
  // bounding set holds a handful of the kernel's forty-odd. The read-back below checks them all.
  for (int cap = 0; cap <= last; ++cap)
    if (prctl(PR_CAPBSET_READ, cap, 0, 0, 0) != 0 && prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) != 0)
      refuse("dropping the capability bounding set");
  const auto gid = static_cast<gid_t>(uid);
  if (setgroups(0, nullptr) != 0) refuse("dropping the supplementary groups");
  if (setresgid(gid, gid, gid) != 0) refuse("setresgid");
  if (setresuid(uid, uid, uid) != 0) refuse("setresuid");
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) refuse("no-new-privileges");

  uid_t ruid = 0, euid = 0, suid = 0;
  gid_t rgid = 0, egid = 0, sgid = 0;
  const bool as_asked = getresuid(&ruid, &euid, &suid) == 0 && ruid == uid && euid == uid &&
                        suid == uid && getresgid(&rgid, &egid, &sgid) == 0 && rgid == gid &&
                        egid == gid && sgid == gid && getgroups(0, nullptr) == 0 &&
                        prctl(PR_GET_NO_NEW_PRIVS, 0, 0, 0, 0) == 1 && holds_no_capability(last);
  if (!as_asked) {
    errno = EPERM;
    refuse("the privileges read back after dropping them");
  }
}

bool oom_score_is_pinned() {
  if (!write_oom_score("999")) return true;
  write_oom_score("1000");
  return false;
}

}  // namespace privileges
