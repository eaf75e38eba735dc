// syscall_filter NUMBER... -- PROGRAM [ARGUMENT...]: runs PROGRAM under a seccomp filter that
// lets through only the system calls of the given numbers, made with this machine's native
// calling convention, and kills the process at any other call, as systemd does for a unit with
// SystemCallFilter= (an allow list) and SystemCallArchitectures=native. The install test runs
// the service's command so, with the numbers of the calls the unit allows.
//
// Ends with 125 when the filter cannot be set (no seccomp here: the caller skips the check),
// and with 127 when PROGRAM cannot be started.
#include <errno.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <string>
#include <vector>

#if defined(__x86_64__)
#define NATIVE_ARCH AUDIT_ARCH_X86_64
#elif defined(__aarch64__)
#define NATIVE_ARCH AUDIT_ARCH_AARCH64
#endif

int main(int argc, char** argv) {
  std::vector<unsigned> allowed;
  int i = 1;
  for (; i < argc && strcmp(argv[i], "--") != 0; ++i) {
    char* end = nullptr;
    errno = 0;
    unsigned long number = strtoul(argv[i], &end, 10);
    if (errno != 0 || end == argv[i] || *end != '\0' || number > 0xffffffffUL) {
      fprintf(stderr, "syscall_filter: not a system call number: %s\n", argv[i]);
      return 2;
    }
    allowed.push_back(static_cast<unsigned>(number));
  }
  if (i + 1 >= argc) {
    fprintf(stderr, "usage: syscall_filter NUMBER... -- PROGRAM [ARGUMENT...]\n");
    return 2;
  }
#ifndef NATIVE_ARCH
  fprintf(stderr, "syscall_filter: no filter for this machine's architecture\n");
  return 125;
#else
  std::vector<sock_filter> program;
  auto op = [&program](unsigned short code, unsigned k, unsigned char jt = 0,
                       unsigned char jf = 0) { program.push_back(sock_filter{code, jt, jf, k}); };
  // Another architecture's calls (i386 on x86_64) are killed.
  op(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch));
  op(BPF_JMP | BPF_JEQ | BPF_K, NATIVE_ARCH, 1, 0);
  op(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS);
  op(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr));
#if defined(__x86_64__)
  // So are the x32 calls, which share the architecture but not the numbers.
  op(BPF_JMP | BPF_JGE | BPF_K, 0x40000000U, 0, 1);
  op(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS);
#endif
  for (unsigned number : allowed) {
    op(BPF_JMP | BPF_JEQ | BPF_K, number, 0, 1);
    op(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
  }
  op(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS);

  sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
      syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &filter) != 0) {
    fprintf(stderr, "syscall_filter: cannot set the filter: %s\n", strerror(errno));
    return 125;
  }
  execvp(argv[i + 1], argv + i + 1);
  fprintf(stderr, "syscall_filter: %s: %s\n", argv[i + 1], strerror(errno));
  return 127;
#endif
}
