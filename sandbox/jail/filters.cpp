#include "filters.h"

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/landlock.h>
#include <linux/seccomp.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <vector>

#include "privileges.h"

namespace filters {
namespace {

#define ALLOW BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW)
#define REFUSE(err) BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ((err)&SECCOMP_RET_DATA))
#define LOAD(field) BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, field))
#define LOAD_AT(offset) BPF_STMT(BPF_LD | BPF_W | BPF_ABS, (offset))

constexpr uint32_t arg_offset(int arg) {
  return static_cast<uint32_t>(offsetof(seccomp_data, args) + sizeof(uint64_t) * arg);
}

// The confinement's instructions. A call it does not refuse is allowed there, or with
// `then_go_on` left to the instructions that follow these.
std::vector<sock_filter> confinement(bool then_go_on) {
  return {
      LOAD(arch),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
      LOAD(nr),
      BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, 0x40000000, 0, 1),  // the x32 table
      REFUSE(ENOSYS),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_io_uring_setup, 0, 1),
      REFUSE(ENOSYS),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_mq_open, 0, 1),
      REFUSE(EACCES),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_socket, 2, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_socketpair, 1, 0),
      // Any other call: allowed, or on past the four below to what follows them.
      then_go_on ? sock_filter BPF_STMT(BPF_JMP | BPF_JA, 4) : sock_filter ALLOW,
      LOAD_AT(arg_offset(0)),  // the protocol family, an int
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AF_UNIX, 0, 1),
      ALLOW,
      REFUSE(EACCES),
  };
}

// The memory requests' instructions: every call but an mmap or mremap larger than `limit_bytes`
// allowed, those handed to the listener.
std::vector<sock_filter> memory_requests(int64_t limit_bytes) {
  const auto high = static_cast<uint32_t>(static_cast<uint64_t>(limit_bytes) >> 32);
  const auto low = static_cast<uint32_t>(static_cast<uint64_t>(limit_bytes) & 0xffffffffu);
  // The size is the second argument of mmap and the third of mremap: 64 bits, compared as two
  // halves, the high one first. A mapping that cannot be written takes no memory of its own: an
  // address range reserved for later (a JVM's metaspace, glibc's arenas, each larger than a small
  // limit) or a file's pages, which the kernel may drop and read again (a JVM maps its 120 MiB of
  // modules whatever the limit). Those go through; what they later make writable and touch is
  // the total's to count.
  return {
      /* 0 */ LOAD(nr),
      /* 1 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_mmap, 2, 0),    // to 4
      /* 2 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_mremap, 8, 0),  // to 11
      /* 3 */ ALLOW,
      /* 4 */ LOAD_AT(arg_offset(2)),                                   // the protection
      /* 5 */ BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, PROT_WRITE, 0, 10),  // to 6, 16
      /* 6 */ LOAD_AT(arg_offset(1) + 4),
      /* 7 */ BPF_JUMP(BPF_JMP | BPF_JGT | BPF_K, high, 9, 0),  // to 17
      /* 8 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, high, 0, 7),  // to 16
      /* 9 */ LOAD_AT(arg_offset(1)),
      /* 10 */ BPF_JUMP(BPF_JMP | BPF_JGT | BPF_K, low, 6, 5),  // to 17, 16
      /* 11 */ LOAD_AT(arg_offset(2) + 4),
      /* 12 */ BPF_JUMP(BPF_JMP | BPF_JGT | BPF_K, high, 4, 0),  // to 17
      /* 13 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, high, 0, 2),  // to 16
      /* 14 */ LOAD_AT(arg_offset(2)),
      /* 15 */ BPF_JUMP(BPF_JMP | BPF_JGT | BPF_K, low, 1, 0),  // to 17, 16
      /* 16 */ ALLOW,
      /* 17 */ BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF),
  };
}

sock_fprog program_of(std::vector<sock_filter>& instructions) {
  return {static_cast<unsigned short>(instructions.size()), instructions.data()};
}

}  // namespace

int install_filters(int64_t memory_limit_bytes) {
  // One program for both: the kernel checks every new filter against each system call it knows
  // (for its cache of calls always allowed), which cost a run more than the rest of its set-up.
  std::vector<sock_filter> both = confinement(true);
  const std::vector<sock_filter> memory = memory_requests(memory_limit_bytes);
  both.insert(both.end(), memory.begin(), memory.end());
  const sock_fprog program = program_of(both);
  const int listener = static_cast<int>(
      syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER, &program));
  if (listener >= 0) return listener;
  std::vector<sock_filter> alone = confinement(false);
  const sock_fprog confinement_alone = program_of(alone);
  if (prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &confinement_alone) != 0)
    privileges::refuse("seccomp");
  return -1;
}

bool scope_file_writes_to(const char* dir) {
  landlock_ruleset_attr ruleset{};
  ruleset.handled_access_fs = LANDLOCK_ACCESS_FS_WRITE_FILE;
  const int rules =
      static_cast<int>(syscall(SYS_landlock_create_ruleset, &ruleset, sizeof ruleset, 0));
  if (rules < 0) return false;
  landlock_path_beneath_attr beneath{};
  beneath.allowed_access = LANDLOCK_ACCESS_FS_WRITE_FILE;
  beneath.parent_fd = open(dir, O_PATH | O_DIRECTORY | O_CLOEXEC);
  const bool scoped =
      beneath.parent_fd >= 0 &&
      syscall(SYS_landlock_add_rule, rules, LANDLOCK_RULE_PATH_BENEATH, &beneath, 0) == 0 &&
      syscall(SYS_landlock_restrict_self, rules, 0) == 0;
  if (beneath.parent_fd >= 0) close(beneath.parent_fd);
  close(rules);
  return scoped;
}

bool refuse_memory_request(int listener) {
  seccomp_notif request{};
  if (ioctl(listener, SECCOMP_IOCTL_NOTIF_RECV, &request) != 0) return false;
  seccomp_notif_resp response{};
  response.id = request.id;
  response.error = -ENOMEM;
  return ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, &response) == 0;
}

}  // namespace filters
