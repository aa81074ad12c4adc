// cut_trace: runs a program and every process and thread it starts under one count of the
// system calls that change files below a folder, and at call N either ends them all at once
// (a power cut, as far as a killed program can show one) or fills the disk and lets the call
// go on, or makes that call (or every call of one kind) fail with an error number without
// running it. Written for the update tests: strace can inject a fault at the Nth call, but counts
// per system call and per thread, so it cannot cut before "the 57th change of any kind in any
// process"; this keeps one count across all of them.
//
//   cut_trace --under DIR --log FILE [--cut N | --fill N FILLER | --fail N ERRNO]
//             [--fail-call NAME ERRNO]... -- PROGRAM ARGS...
//
// --fail-call NAME: every counted call of that name (as logged, "link", "linkat") fails.
// The log gets one line per counted call ("N pid call path", "failed N pid call path" for
// one made to fail), then "cut N", "filled N" or "done N" (N: calls counted in all). Exit
// status: 0, or 2 on a usage or tracing error.
//
// Counted (entry, before the call runs): creating or truncating opens, the first write to a
// file after it was opened, truncate, rename, link, symlink, unlink, mkdir, rmdir, chmod,
// utimensat, fallocate. A seccomp filter stops the programs only at these calls (and close,
// to know when a descriptor is reopened); everything else runs untraced.
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

enum Kind {
    Ignore,
    PathAt,
    PathPlain,
    Fd,
    Write,
    Close,
    OpenAt,
    OpenPlain,
    Creat,
    TwoPaths,
    TwoPathsAt
};

struct Call {
    long nr;
    const char* name;
    Kind kind;
};

const Call kCalls[] = {
    {SYS_open, "open", OpenPlain},
    {SYS_openat, "openat", OpenAt},
    {SYS_creat, "creat", Creat},
    {SYS_write, "write", Write},
    {SYS_pwrite64, "pwrite64", Write},
    {SYS_writev, "writev", Write},
    {SYS_pwritev, "pwritev", Write},
    {SYS_copy_file_range, "copy_file_range", Fd},  // counted by its destination (arg 2)
    {SYS_close, "close", Close},
    {SYS_truncate, "truncate", PathPlain},
    {SYS_ftruncate, "ftruncate", Fd},
    {SYS_fallocate, "fallocate", Fd},
    {SYS_rename, "rename", TwoPaths},
    {SYS_renameat, "renameat", TwoPathsAt},
    {SYS_renameat2, "renameat2", TwoPathsAt},
    {SYS_link, "link", TwoPaths},
    {SYS_linkat, "linkat", TwoPathsAt},
    {SYS_symlink, "symlink", TwoPaths},
    {SYS_symlinkat, "symlinkat", TwoPathsAt},
    {SYS_unlink, "unlink", PathPlain},
    {SYS_unlinkat, "unlinkat", PathAt},
    {SYS_rmdir, "rmdir", PathPlain},
    {SYS_mkdir, "mkdir", PathPlain},
    {SYS_mkdirat, "mkdirat", PathAt},
    {SYS_chmod, "chmod", PathPlain},
    {SYS_fchmod, "fchmod", Fd},
    {SYS_fchmodat, "fchmodat", PathAt},
    {SYS_utimensat, "utimensat", PathAt},
};

const Call* callFor(long nr) {
    for (const Call& c : kCalls)
        if (c.nr == nr)
            return &c;
    return nullptr;
}

int installFilter() {
    std::vector<sock_filter> prog;
    prog.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)));
    prog.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0));
    prog.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    prog.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
    const size_t count = sizeof kCalls / sizeof kCalls[0];
    for (size_t i = 0; i < count; ++i) {
        // Matches jump to the trace return after the list; the rest fall through to allow.
        prog.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, unsigned(kCalls[i].nr),
                                static_cast<unsigned char>(count - i), 0));
    }
    prog.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    prog.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRACE));
    sock_fprog fprog{static_cast<unsigned short>(prog.size()), prog.data()};
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
        return -1;
    return int(::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &fprog));
}

std::string readLink(const std::string& path) {
    char buf[4096];
    const ssize_t n = ::readlink(path.c_str(), buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, size_t(n)) : std::string();
}

std::string readString(pid_t pid, unsigned long long addr) {
    if (!addr)
        return {};
    const std::string memPath = "/proc/" + std::to_string(pid) + "/mem";
    const int fd = ::open(memPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    std::string out;
    char chunk[256];
    for (;;) {
        const ssize_t n = ::pread(fd, chunk, sizeof chunk, off_t(addr + out.size()));
        if (n <= 0)
            break;
        const void* end = std::memchr(chunk, 0, size_t(n));
        if (end) {
            out.append(chunk, size_t(static_cast<const char*>(end) - chunk));
            break;
        }
        out.append(chunk, size_t(n));
        if (out.size() > 8192)
            break;
    }
    ::close(fd);
    return out;
}

// An absolute path for `path` as process `pid` sees it relative to descriptor `dirfd`.
std::string resolve(pid_t pid, long long dirfd, const std::string& path) {
    if (!path.empty() && path[0] == '/')
        return path;
    const std::string base =
        dirfd == AT_FDCWD
            ? readLink("/proc/" + std::to_string(pid) + "/cwd")
            : readLink("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(int(dirfd)));
    return path.empty() ? base : base + "/" + path;
}

std::string fdPath(pid_t pid, long long fd) {
    return readLink("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(int(fd)));
}

pid_t threadGroup(pid_t tid) {
    FILE* f = std::fopen(("/proc/" + std::to_string(tid) + "/status").c_str(), "r");
    if (!f)
        return tid;
    char line[256];
    pid_t tgid = tid;
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, "Tgid:", 5) == 0)
            tgid = pid_t(std::atol(line + 5));
    std::fclose(f);
    return tgid;
}

bool fillDisk(const char* filler) {
    const int fd = ::open(filler, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    std::vector<char> block(1 << 20, 'F');
    for (size_t size = block.size(); size >= 512; size /= 2)
        while (::write(fd, block.data(), size) == ssize_t(size)) {
        }
    ::fsync(fd);
    ::close(fd);
    return true;
}

// The call is not run; the program sees it fail with `error`.
void failCall(pid_t tid, int error) {
    user_regs_struct regs{};
    ::ptrace(PTRACE_GETREGS, tid, nullptr, &regs);
    regs.orig_rax = static_cast<unsigned long long>(-1);
    regs.rax = static_cast<unsigned long long>(-static_cast<long long>(error));
    ::ptrace(PTRACE_SETREGS, tid, nullptr, &regs);
}

int usage() {
    std::fprintf(stderr,
                 "usage: cut_trace --under DIR --log FILE [--cut N | --fill N FILLER | --fail N "
                 "ERRNO] [--fail-call NAME ERRNO]... -- PROGRAM ARGS...\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string under, logPath, filler;
    long cutAt = 0, fillAt = 0, failAt = 0;
    int failError = 0;
    std::map<std::string, int> failCalls;  // call name -> error number
    int i = 1;
    for (; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--")
            break;
        if (a == "--under" && i + 1 < argc)
            under = argv[++i];
        else if (a == "--log" && i + 1 < argc)
            logPath = argv[++i];
        else if (a == "--cut" && i + 1 < argc)
            cutAt = std::atol(argv[++i]);
        else if (a == "--fill" && i + 2 < argc) {
            fillAt = std::atol(argv[++i]);
            filler = argv[++i];
        } else if (a == "--fail" && i + 2 < argc) {
            failAt = std::atol(argv[++i]);
            failError = std::atoi(argv[++i]);
        } else if (a == "--fail-call" && i + 2 < argc) {
            const std::string name = argv[++i];
            failCalls[name] = std::atoi(argv[++i]);
        } else
            return usage();
    }
    if (under.empty() || logPath.empty() || i + 1 >= argc)
        return usage();
    while (under.size() > 1 && under.back() == '/')
        under.pop_back();
    FILE* log = std::fopen(logPath.c_str(), "w");
    if (!log)
        return usage();

    const pid_t child = ::fork();
    if (child == 0) {
        ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
        ::raise(SIGSTOP);
        if (installFilter() != 0)
            ::_exit(126);
        ::execvp(argv[i + 1], argv + i + 1);
        ::_exit(127);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFSTOPPED(status))
        return 2;
    ::ptrace(PTRACE_SETOPTIONS, child, nullptr,
             PTRACE_O_TRACESECCOMP | PTRACE_O_TRACEFORK | PTRACE_O_TRACEVFORK |
                 PTRACE_O_TRACECLONE | PTRACE_O_EXITKILL);
    ::ptrace(PTRACE_CONT, child, nullptr, nullptr);

    std::set<pid_t> tracees{child};
    std::set<std::pair<pid_t, long long>> written;  // (process, descriptor) written since open
    long counted = 0;
    bool cut = false;
    auto inside = [&](const std::string& path) {
        return path.size() > under.size() && path.compare(0, under.size(), under) == 0 &&
               path[under.size()] == '/';
    };
    while (!tracees.empty()) {
        const pid_t tid = ::waitpid(-1, &status, __WALL);
        if (tid < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (WIFEXITED(status) || WIFSIGNALED(status)) {
            tracees.erase(tid);
            continue;
        }
        if (!WIFSTOPPED(status))
            continue;
        tracees.insert(tid);
        const int event = status >> 16;
        int deliver = 0;
        if (event == PTRACE_EVENT_SECCOMP && !cut) {
            __ptrace_syscall_info info{};
            ::ptrace(PTRACE_GET_SYSCALL_INFO, tid, sizeof info, &info);
            const Call* call = callFor(long(info.seccomp.nr));
            const auto& a = info.seccomp.args;
            const pid_t proc = threadGroup(tid);
            std::string path;
            bool counts = false;
            if (call) {
                switch (call->kind) {
                    case OpenAt:
                    case OpenPlain: {
                        const bool at = call->kind == OpenAt;
                        const long long flags = (long long)(at ? a[2] : a[1]);
                        path = resolve(tid, at ? (long long)a[0] : AT_FDCWD,
                                       readString(tid, at ? a[1] : a[0]));
                        counts = (flags & (O_CREAT | O_TRUNC)) != 0;
                        break;
                    }
                    case Creat:
                        path = resolve(tid, AT_FDCWD, readString(tid, a[0]));
                        counts = true;
                        break;
                    case Write:
                        path = fdPath(tid, (long long)a[0]);
                        counts = written.insert({proc, (long long)a[0]}).second;
                        break;
                    case Close:
                        written.erase({proc, (long long)a[0]});
                        break;
                    case Fd:
                        path = fdPath(
                            tid, (long long)(info.seccomp.nr == SYS_copy_file_range ? a[2] : a[0]));
                        counts = true;
                        break;
                    case PathPlain:
                        path = resolve(tid, AT_FDCWD, readString(tid, a[0]));
                        counts = true;
                        break;
                    case PathAt:
                        path = resolve(tid, (long long)a[0], readString(tid, a[1]));
                        counts = true;
                        break;
                    case TwoPaths: {
                        path = resolve(tid, AT_FDCWD, readString(tid, a[1]));
                        const std::string from = resolve(tid, AT_FDCWD, readString(tid, a[0]));
                        if (!inside(path) && inside(from))
                            path = from;
                        counts = true;
                        break;
                    }
                    case TwoPathsAt: {
                        const bool sym = info.seccomp.nr == SYS_symlinkat;
                        path = resolve(tid, (long long)(sym ? a[1] : a[2]),
                                       readString(tid, sym ? a[2] : a[3]));
                        const std::string from =
                            sym ? std::string()
                                : resolve(tid, (long long)a[0], readString(tid, a[1]));
                        if (!inside(path) && inside(from))
                            path = from;
                        counts = true;
                        break;
                    }
                    case Ignore:
                        break;
                }
            }
            if (counts && inside(path)) {
                ++counted;
                if (counted == cutAt) {
                    std::fprintf(log, "cut %ld %d %s %s\n", counted, proc, call->name,
                                 path.c_str());
                    std::fflush(log);
                    // Every process at once, before the call runs.
                    for (pid_t t : tracees)
                        ::kill(t, SIGKILL);
                    cut = true;
                    continue;
                }
                const auto byName = failCalls.find(call->name);
                const int error = counted == failAt           ? failError
                                  : byName != failCalls.end() ? byName->second
                                                              : 0;
                if (error) {
                    failCall(tid, error);
                    std::fprintf(log, "failed ");
                }
                std::fprintf(log, "%ld %d %s %s\n", counted, proc, call->name, path.c_str());
                if (counted == fillAt) {
                    fillDisk(filler.c_str());
                    std::fprintf(log, "filled %ld\n", counted);
                }
                std::fflush(log);
            }
        } else if (event == 0) {
            // A signal for the program itself; the stop that starts a new tracee has none to pass.
            const int sig = WSTOPSIG(status);
            if (sig != SIGSTOP && sig != SIGTRAP)
                deliver = sig;
        }
        ::ptrace(PTRACE_CONT, tid, nullptr, deliver);
    }
    if (!cut)
        std::fprintf(log, "done %ld\n", counted);
    std::fclose(log);
    return 0;
}
