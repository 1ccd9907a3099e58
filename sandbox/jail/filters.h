// The system call filters the program runs under (seccomp).
#pragma once

#include <cstdint>

namespace filters {

// Installs the program's system call filter, one program for two jobs. The confinement: no
// network (socket() and socketpair() only for Unix sockets, EACCES otherwise), no io_uring
// (which can open sockets on its own), no POSIX message queues (mq_open: EACCES; their memory is
// counted per user, outside the container's total), and only the native x86-64 system call
// table. The memory requests: every mmap or mremap of more than `memory_limit_bytes` is handed
// to the jail before the kernel sees it, a request the memory total can never grant (a mapping
// that cannot be written is no such request). Returns the listener's descriptor for those; -1
// where the kernel or the engine's own filter allows no listener, and then the confinement alone
// is installed. Ends the process with status 126 when the kernel refuses even that.
int install_filters(int64_t memory_limit_bytes);

// Lets the process open files for writing only beneath `dir` (Landlock); pipes, sockets and the
// descriptors it already holds are not affected. Beside what file permissions already refuse,
// this closes /proc to writes: the program cannot lower its out-of-memory score there. Returns
// false where the kernel has no Landlock. Needs no-new-privileges set first.
bool scope_file_writes_to(const char* dir);

// Answers one request the listener holds: refused with ENOMEM. Returns false when the caller had
// gone already.
bool refuse_memory_request(int listener);

}  // namespace filters
