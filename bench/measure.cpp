// bench/run's stopwatch: runs one command and says what it cost, from the kernel's own accounts.
// The child's CPU time comes from wait4's rusage, in microseconds, for all its threads (and for
// any children it waited for); its wall time from the steady clock, from just before the exec to
// its end. The child is held to the given cores from its first instruction, so no pinning
// program runs in front of it and is counted with it.
//
//   quorvane_measure [-c CORES] [-o FILE] [-p FILE] [-t SECONDS] [NAME=VALUE...] [--]
//                    COMMAND [ARG...]
//
//   -c CORES    a list such as 0,1 or 2-3: the cores the child may run on
//   -o FILE     where the result goes (default standard output)
//   -p FILE     the child's process id is written here as soon as it runs
//   -t SECONDS  the child is stopped (SIGTERM, then SIGKILL a second later) after so long
//
// The child's standard input is /dev/null; its output goes where the stopwatch's goes. Before the
// exec it gets NAME=VALUE for each such argument, and FIRST_FRAME_PROBE_START: the moment of the
// exec (CLOCK_REALTIME, nanoseconds), for a probe preloaded into it. The result is one line:
//
//   wall_s user_s system_s cpu_s peak_kb status
//
// status is the exit status, or 128 + the signal that ended it.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

int64_t Nanos(clockid_t clock) {
    timespec ts{};
    clock_gettime(clock, &ts);
    return int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

double Seconds(const timeval& tv) { return double(tv.tv_sec) + double(tv.tv_usec) / 1e6; }

// "0,1", "2-3", "0,4-5": false when it does not read.
bool ParseCores(const char* text, cpu_set_t& set) {
    CPU_ZERO(&set);
    const char* p = text;
    while (*p) {
        char* end = nullptr;
        const long first = std::strtol(p, &end, 10);
        if (end == p || first < 0 || first >= CPU_SETSIZE) return false;
        long last = first;
        p = end;
        if (*p == '-') {
            last = std::strtol(p + 1, &end, 10);
            if (end == p + 1 || last < first || last >= CPU_SETSIZE) return false;
            p = end;
        }
        for (long c = first; c <= last; ++c) CPU_SET(int(c), &set);
        if (*p == ',')
            ++p;
        else if (*p)
            return false;
    }
    return CPU_COUNT(&set) > 0;
}

[[noreturn]] void Usage(const char* self) {
    std::fprintf(stderr,
                 "usage: %s [-c CORES] [-o FILE] [-p FILE] [-t SECONDS] [NAME=VALUE...] [--] "
                 "COMMAND [ARG...]\n",
                 self);
    std::exit(2);
}

volatile sig_atomic_t timedOut = 0;
void OnAlarm(int) { timedOut = 1; }

}  // namespace

int main(int argc, char** argv) {
    const char* outFile = nullptr;
    const char* pidFile = nullptr;
    double timeout = 0;
    cpu_set_t cores;
    bool pin = false;
    int opt;
    while ((opt = getopt(argc, argv, "+c:o:p:t:")) != -1) {
        switch (opt) {
            case 'c':
                if (!ParseCores(optarg, cores)) Usage(argv[0]);
                pin = true;
                break;
            case 'o': outFile = optarg; break;
            case 'p': pidFile = optarg; break;
            case 't': timeout = std::atof(optarg); break;
            default: Usage(argv[0]);
        }
    }
    // NAME=VALUE arguments up to the command, or up to a `--` before it.
    int first = optind;
    while (first < argc && std::strcmp(argv[first], "--") != 0 && std::strchr(argv[first], '=') &&
           argv[first][0] != '=')
        ++first;
    const int lastSetting = first;
    if (first < argc && std::strcmp(argv[first], "--") == 0) ++first;
    if (first >= argc) Usage(argv[0]);

    const int64_t start = Nanos(CLOCK_MONOTONIC);
    const pid_t child = fork();
    if (child < 0) {
        std::perror("fork");
        return 1;
    }
    if (child == 0) {
        if (pin && sched_setaffinity(0, sizeof cores, &cores) != 0) {
            std::perror("sched_setaffinity");
            _exit(127);
        }
        const int in = open("/dev/null", O_RDONLY);
        if (in >= 0) {
            dup2(in, 0);
            close(in);
        }
        for (int i = optind; i < lastSetting; ++i) putenv(argv[i]);
        setenv("FIRST_FRAME_PROBE_START", std::to_string(Nanos(CLOCK_REALTIME)).c_str(), 1);
        execvp(argv[first], argv + first);
        std::fprintf(stderr, "%s: %s: %s\n", argv[0], argv[first], std::strerror(errno));
        _exit(127);
    }
    if (pidFile) {
        if (FILE* f = std::fopen(pidFile, "w")) {
            std::fprintf(f, "%d\n", int(child));
            std::fclose(f);
        }
    }
    if (timeout > 0) {
        struct sigaction sa {};
        sa.sa_handler = OnAlarm;
        sigaction(SIGALRM, &sa, nullptr);
        alarm(unsigned(timeout + 0.999));
    }
    int status = 0;
    rusage usage{};
    bool termSent = false;
    for (;;) {
        const pid_t r = wait4(child, &status, 0, &usage);
        if (r == child) break;
        if (r < 0 && errno != EINTR) {
            std::perror("wait4");
            return 1;
        }
        if (timedOut) {
            timedOut = 0;
            kill(child, termSent ? SIGKILL : SIGTERM);
            termSent = true;
            alarm(1);
        }
    }
    const int64_t end = Nanos(CLOCK_MONOTONIC);
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    FILE* out = outFile ? std::fopen(outFile, "w") : stdout;
    if (!out) {
        std::perror(outFile);
        return 1;
    }
    const double user = Seconds(usage.ru_utime), system = Seconds(usage.ru_stime);
    std::fprintf(out, "%.6f %.6f %.6f %.6f %ld %d\n", double(end - start) / 1e9, user, system,
                 user + system, usage.ru_maxrss, code);
    if (out != stdout) std::fclose(out);
    return 0;
}
