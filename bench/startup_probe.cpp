// Measures how long programs take from launch to their first window on screen: starts each one,
// waits for the X server's MapNotify of a new top-level window, then ends it. The programs are
// measured in turns, so both see the same machine load.
//
//   startup_probe [--runs N] program-a program-b
//
// Prints the median and the spread of each, and the ratio of the medians (b / a).
#include <X11/Xlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using clock_type = std::chrono::steady_clock;

// Milliseconds from fork to the first top-level window mapped; negative on timeout.
double time_to_window(Display* display, const char* program)
{
    const Window root = DefaultRootWindow(display);
    XSelectInput(display, root, SubstructureNotifyMask);
    XSync(display, True); // drop events from earlier runs

    const auto start = clock_type::now();
    const pid_t child = fork();
    if (child == 0) {
        if (const int null_fd = open("/dev/null", O_WRONLY); null_fd >= 0) {
            dup2(null_fd, STDOUT_FILENO);
            dup2(null_fd, STDERR_FILENO);
        }
        execl(program, program, static_cast<char*>(nullptr));
        _exit(127);
    }
    double ms = -1;
    const int fd = ConnectionNumber(display);
    while (clock_type::now() - start < std::chrono::seconds(20)) {
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == MapNotify && !event.xmap.override_redirect && ms < 0)
                ms = std::chrono::duration<double, std::milli>(clock_type::now() - start).count();
        }
        if (ms >= 0)
            break;
        pollfd p{fd, POLLIN, 0};
        poll(&p, 1, 50);
    }
    kill(child, SIGTERM);
    waitpid(child, nullptr, 0);
    return ms;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    int runs = 15;
    std::vector<const char*> programs;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc)
            runs = std::atoi(argv[++i]);
        else
            programs.push_back(argv[i]);
    }
    if (programs.size() != 2 || runs < 1) {
        std::fprintf(stderr, "usage: startup_probe [--runs N] baseline-program program\n");
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "startup_probe: no X display (run it under Xvfb)\n");
        return 1;
    }
    std::vector<double> times[2];
    time_to_window(display, programs[0]); // warm the file cache for both
    time_to_window(display, programs[1]);
    for (int r = 0; r < runs; ++r) {
        for (int p = 0; p < 2; ++p) {
            const double ms = time_to_window(display, programs[p]);
            if (ms < 0) {
                std::fprintf(stderr, "startup_probe: %s showed no window\n", programs[p]);
                return 1;
            }
            times[p].push_back(ms);
        }
    }
    for (int p = 0; p < 2; ++p) {
        std::printf("%-40s median %7.1f ms  (min %6.1f, max %6.1f, %d runs)\n", programs[p], median(times[p]),
                    *std::min_element(times[p].begin(), times[p].end()),
                    *std::max_element(times[p].begin(), times[p].end()), runs);
    }
    std::printf("ratio (second / first): %.2f\n", median(times[1]) / median(times[0]));
    XCloseDisplay(display);
    return 0;
}
