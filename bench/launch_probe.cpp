// Starts a GUI program and measures it from outside, without any help from it:
//
//   bench_launch_probe --name Corvane [--settle S] [--idle S] [--log FILE] [--env N=V]... -- program [args...]
//
// - shown: from just before the exec to the X server's MapNotify of a top-level
//   window whose title is --name; drawn: to the first damage of that window's
//   content after it was mapped (XDamage), i.e. the first frame drawn; and the
//   CPU time its threads had used by then (schedstat), which load on the
//   machine does not stretch as it does the wall-clock figures.
// - then waits --settle seconds (work deferred past the first frame is counted
//   in the memory figures too), and with --idle measures, over that many seconds,
//   the CPU time (utime + stime of /proc/<pid>/stat, in clock ticks, and the
//   nanosecond run time of every thread's schedstat) and the context switches
//   of all threads (voluntary + involuntary, /proc/<pid>/task/*/status).
// - reads VmHWM, closes the window politely (WM_DELETE_WINDOW, as a close box
//   does) and takes the peak resident set size from wait4().
//
// Prints one JSON object on standard output. The program's own output goes to
// --log (default /dev/null).
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
    std::string name;
    double settle = 1.0;
    double idle = 0.0;
    double timeout = 30.0;
    std::string log = "/dev/null";
    std::vector<std::string> env;  // NAME=VALUE added to the program's environment only
    std::vector<std::string> command;
};

[[noreturn]] void fail(const std::string& text) {
    std::fprintf(stderr, "bench_launch_probe: %s\n", text.c_str());
    std::exit(2);
}

Options parse(int argc, char** argv) {
    Options o;
    int i = 1;
    for (; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) fail("missing value for " + a);
            return argv[++i];
        };
        if (a == "--") {
            ++i;
            break;
        } else if (a == "--name") {
            o.name = value();
        } else if (a == "--settle") {
            o.settle = std::stod(value());
        } else if (a == "--idle") {
            o.idle = std::stod(value());
        } else if (a == "--timeout") {
            o.timeout = std::stod(value());
        } else if (a == "--log") {
            o.log = value();
        } else if (a == "--env") {
            o.env.push_back(value());
        } else {
            fail("unknown option " + a);
        }
    }
    for (; i < argc; ++i) o.command.emplace_back(argv[i]);
    if (o.name.empty() || o.command.empty()) {
        fail("usage: --name TITLE [--settle S] [--idle S] [--timeout S] [--log FILE] [--env N=V]... "
             "-- program [args...]");
    }
    return o;
}

std::string windowTitle(Display* dpy, Window w) {
    static const Atom netWmName = XInternAtom(dpy, "_NET_WM_NAME", False);
    static const Atom utf8 = XInternAtom(dpy, "UTF8_STRING", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    std::string title;
    if (XGetWindowProperty(dpy, w, netWmName, 0, 1024, False, utf8, &type, &format, &count, &after, &data) ==
            Success &&
        data != nullptr) {
        title.assign(reinterpret_cast<char*>(data), count);
        XFree(data);
    }
    if (title.empty()) {
        char* name = nullptr;
        if (XFetchName(dpy, w, &name) && name != nullptr) {
            title = name;
            XFree(name);
        }
    }
    return title;
}

// CPU time in clock ticks (utime + stime) of the whole process.
long long cpuTicks(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(text.substr(close + 2));
    std::string f;
    long long utime = 0;
    long long stime = 0;
    // Fields after the command: state(3) ... utime(14) stime(15).
    for (int n = 3; n <= 15 && fields >> f; ++n) {
        if (n == 14) utime = std::stoll(f);
        if (n == 15) stime = std::stoll(f);
    }
    return utime + stime;
}

long long statusField(const std::string& path, const std::string& key) {
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(key + ":", 0) == 0) return std::atoll(line.c_str() + key.size() + 1);
    }
    return -1;
}

struct ThreadCounts {
    std::string name;        // the thread's comm
    long long switches = 0;  // voluntary + involuntary context switches
    long long runNs = 0;     // time on a CPU, from schedstat (finer than the clock ticks of stat)
};

// The counts of every thread, by thread id.
std::map<std::string, ThreadCounts> threadCounts(pid_t pid) {
    std::map<std::string, ThreadCounts> result;
    const std::string dir = "/proc/" + std::to_string(pid) + "/task";
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return result;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        const std::string task = dir + "/" + e->d_name;
        const long long v = statusField(task + "/status", "voluntary_ctxt_switches");
        const long long n = statusField(task + "/status", "nonvoluntary_ctxt_switches");
        if (v < 0 || n < 0) continue;
        ThreadCounts& c = result[e->d_name];
        c.switches = v + n;
        std::ifstream comm(task + "/comm");
        std::getline(comm, c.name);
        std::ifstream sched(task + "/schedstat");
        sched >> c.runNs;
    }
    closedir(d);
    return result;
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
    const Options opt = parse(argc, argv);

    Display* dpy = XOpenDisplay(nullptr);
    if (dpy == nullptr) fail("cannot open the X display");
    int damageEvent = 0;
    int damageError = 0;
    const bool haveDamage = XDamageQueryExtension(dpy, &damageEvent, &damageError);
    const Window root = DefaultRootWindow(dpy);
    XSelectInput(dpy, root, SubstructureNotifyMask);
    XSync(dpy, False);
    // Windows vanish under our feet, and input-only ones cannot be tracked for
    // damage: such errors are expected and harmless.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, opt.log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    std::vector<char*> args;
    for (const auto& a : opt.command) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<std::string> envText;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        bool replaced = false;
        for (const auto& extra : opt.env) {
            replaced = replaced || entry.compare(0, extra.find('=') + 1, extra, 0, extra.find('=') + 1) == 0;
        }
        if (!replaced) envText.push_back(entry);
    }
    for (const auto& extra : opt.env) envText.push_back(extra);
    std::vector<char*> envp;
    for (auto& e : envText) envp.push_back(e.data());
    envp.push_back(nullptr);

    const Clock::time_point start = Clock::now();
    pid_t pid = -1;
    if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0) {
        fail("cannot start " + opt.command[0]);
    }
    posix_spawn_file_actions_destroy(&actions);

    // Every new top-level window gets a damage record before it can be drawn,
    // so the first drawing after the map is never missed.
    std::map<Window, Damage> damages;
    Window target = None;
    std::optional<Clock::time_point> mapped;
    std::optional<Clock::time_point> drawn;
    const Clock::time_point deadline = start + std::chrono::duration_cast<Clock::duration>(
                                                   std::chrono::duration<double>(opt.timeout));
    bool exitedEarly = false;
    double cpuToFrameS = -1;
    while (!drawn) {
        if (Clock::now() > deadline) break;
        siginfo_t info{};
        if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid) {
            exitedEarly = true;  // left for wait4 below to reap
            break;
        }
        if (XPending(dpy) == 0) {
            pollfd p{ConnectionNumber(dpy), POLLIN, 0};
            poll(&p, 1, 20);
            if (XPending(dpy) == 0) continue;
        }
        XEvent ev;
        XNextEvent(dpy, &ev);
        const Clock::time_point now = Clock::now();
        if (ev.type == CreateNotify && ev.xcreatewindow.parent == root && haveDamage) {
            damages[ev.xcreatewindow.window] = XDamageCreate(dpy, ev.xcreatewindow.window, XDamageReportNonEmpty);
        } else if (ev.type == MapNotify && ev.xmap.event == root && !mapped) {
            if (windowTitle(dpy, ev.xmap.window) == opt.name) {
                mapped = now;
                target = ev.xmap.window;
                if (!haveDamage) drawn = now;
            }
        } else if (haveDamage && ev.type == damageEvent + XDamageNotify) {
            const auto* de = reinterpret_cast<XDamageNotifyEvent*>(&ev);
            XDamageSubtract(dpy, de->damage, None, None);
            if (mapped && de->drawable == target) drawn = now;
        }
        if (drawn) {
            // What the program has run on the CPUs until its first frame: a
            // figure that other load on the machine does not stretch.
            long long runNs = 0;
            for (const auto& [tid, c] : threadCounts(pid)) runNs += c.runNs;
            cpuToFrameS = static_cast<double>(runNs) / 1e9;
        }
    }
    for (auto& [w, d] : damages) XDamageDestroy(dpy, d);
    XSync(dpy, False);

    std::string json = "{\"command\":\"" + opt.command[0] + "\"";
    auto add = [&json](const std::string& key, const std::string& value) { json += ",\"" + key + "\":" + value; };
    if (mapped) add("shown_s", std::to_string(seconds(*mapped - start)));
    if (drawn) add("drawn_s", std::to_string(seconds(*drawn - start)));
    if (cpuToFrameS >= 0) add("cpu_to_frame_s", std::to_string(cpuToFrameS));

    if (mapped && !exitedEarly) {
        std::this_thread::sleep_for(std::chrono::duration<double>(opt.settle));
        if (opt.idle > 0) {
            const long long cpu0 = cpuTicks(pid);
            const auto counts0 = threadCounts(pid);
            const Clock::time_point t0 = Clock::now();
            std::this_thread::sleep_for(std::chrono::duration<double>(opt.idle));
            const long long cpu1 = cpuTicks(pid);
            const auto counts1 = threadCounts(pid);
            const double window = seconds(Clock::now() - t0);
            // A thread born in the window counts from zero; one that ended in it is lost.
            long long switches = 0;
            long long runNs = 0;
            std::string perThread;
            for (const auto& [tid, c] : counts1) {
                const auto before = counts0.find(tid);
                const long long sw = c.switches - (before == counts0.end() ? 0 : before->second.switches);
                const long long ns = c.runNs - (before == counts0.end() ? 0 : before->second.runNs);
                switches += sw;
                runNs += ns;
                perThread += std::string(perThread.empty() ? "" : ",") + "\"" + c.name + " " + tid + "\":[" +
                             std::to_string(static_cast<double>(ns) / 1e9) + "," + std::to_string(sw) + "]";
            }
            add("idle_window_s", std::to_string(window));
            add("cpu_ticks_s",
                std::to_string(static_cast<double>(cpu1 - cpu0) / static_cast<double>(sysconf(_SC_CLK_TCK))));
            add("cpu_run_s", std::to_string(static_cast<double>(runNs) / 1e9));
            add("switches", std::to_string(switches));
            add("threads", std::to_string(counts1.size()));
            add("per_thread", "{" + perThread + "}");  // name tid: [CPU seconds, context switches]
        }
        const std::string status = "/proc/" + std::to_string(pid) + "/status";
        add("hwm_kib", std::to_string(statusField(status, "VmHWM")));
        add("rss_kib", std::to_string(statusField(status, "VmRSS")));

        XEvent close{};
        close.xclient.type = ClientMessage;
        close.xclient.window = target;
        close.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
        close.xclient.format = 32;
        close.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
        close.xclient.data.l[1] = CurrentTime;
        XSendEvent(dpy, target, False, NoEventMask, &close);
        XFlush(dpy);
    }

    // Reap the program, politely closed or not; kill it when it does not end.
    int status = 0;
    rusage usage{};
    bool killed = false;
    const Clock::time_point closeDeadline = Clock::now() + std::chrono::seconds(10);
    for (;;) {
        const pid_t done = wait4(pid, &status, exitedEarly ? 0 : WNOHANG, &usage);
        if (done == pid) break;
        if (Clock::now() > closeDeadline || !mapped) {
            kill(pid, SIGKILL);
            killed = true;
            wait4(pid, &status, 0, &usage);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    add("maxrss_kib", std::to_string(usage.ru_maxrss));
    add("closed", killed ? "false" : "true");
    add("exit", std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status)));
    json += "}";
    std::puts(json.c_str());
    XCloseDisplay(dpy);
    return mapped ? 0 : 1;
}
