// Warm start-up to the first mapped window: the program against a bare `wish`, side by side in
// one run. Each start is a fresh process in a scratch folder; the clock runs from fork to the
// first MapNotify of a top-level window on the display, then the process is killed. Prints
// min and median of each and their ratio.
//   bench_startup [--runs N] [--program PATH] [--wish PATH]     (needs DISPLAY)
#include <X11/Xlib.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

double start_to_map(Display* d, const std::string& program, const std::string& dir) {
    XSelectInput(d, DefaultRootWindow(d), SubstructureNotifyMask);
    XSync(d, True); // drop events of earlier runs
    const auto t0 = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0)
            _exit(127);
        execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    double ms = -1;
    while (ms < 0) {
        XEvent e;
        XNextEvent(d, &e);
        if (e.type == MapNotify && e.xmap.event == DefaultRootWindow(d))
            ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                     .count();
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    XSelectInput(d, DefaultRootWindow(d), NoEventMask);
    XSync(d, True);
    return ms;
}

void report(const char* name, std::vector<double> v) {
    std::sort(v.begin(), v.end());
    std::printf("%s_min_ms %.1f\n%s_median_ms %.1f\n", name, v.front(), name, v[v.size() / 2]);
}

} // namespace

int main(int argc, char** argv) {
    int runs = 7;
    std::string program =
        std::filesystem::canonical("/proc/self/exe").parent_path() / "picture-chooser";
    std::string wish = "/usr/bin/wish";
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--runs"))
            runs = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--program"))
            program = argv[i + 1];
        else if (!std::strcmp(argv[i], "--wish"))
            wish = argv[i + 1];
    }
    Display* d = XOpenDisplay(nullptr);
    if (!d) {
        std::fprintf(stderr, "no display\n");
        return 1;
    }
    char tmpl[] = "/tmp/pc-startup-XXXXXX";
    const std::string dir = mkdtemp(tmpl);
    // One start each first, so that both run warm (files in the page cache, settings written).
    start_to_map(d, wish, dir);
    start_to_map(d, program, dir);
    std::vector<double> w, p;
    for (int r = 0; r < runs; ++r) { // interleaved, so load changes hit both alike
        w.push_back(start_to_map(d, wish, dir));
        p.push_back(start_to_map(d, program, dir));
    }
    report("wish", w);
    report("program", p);
    std::sort(w.begin(), w.end());
    std::sort(p.begin(), p.end());
    std::printf("ratio_median %.2f\n", p[p.size() / 2] / w[w.size() / 2]);
    std::filesystem::remove_all(dir);
    XCloseDisplay(d);
}
