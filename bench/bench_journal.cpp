// The selection journal on a real window (run under Xvfb): what journalling a large selection
// costs the event loop, against the same loop without it and against writing on the GUI thread.
//
// bench_journal [--photos N] [--in-albums M] [--seconds S]
//   --photos     photos in the selection (default 10000)
//   --in-albums  of those, how many are in ten albums (default half)
//   --seconds    how long changes keep coming, one every 20 ms (default 5)
// Prints one figure per line: "name value" (milliseconds, bytes or counts).
#include "app/PictureChooserApp.h"
#include "fresh_cache.h"
#include "journal/SelectionJournal.h"
#include "journal/selection.h"
#include "journal/writer.h"
#include "support/test_access.h"
#include "tk/timer.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double ms_since(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Camera-like paths in a folder with a non-ASCII name, about 70 bytes each.
std::string photo_path(int i) {
    char name[64];
    std::snprintf(name, sizeof name, "IMG_20240712_%06d.JPG", i);
    return std::string("/home/someone/Pictures/2024-07 暑假 Holiday/") + name;
}

// Measures the longest gap between the ticks of a 1 ms timer while `seconds` pass, calling
// `change` every 20 ms (when given).
struct Loop {
    double longest_gap_ms = 0;
    int changes = 0;
};

struct LoopState {
    Clock::time_point last_tick;
    Clock::time_point next_change;
    double longest = 0;
    int changes = 0;
    const std::function<void()>* change = nullptr;
    tk::Timer timer;
    void tick() {
        const auto now = Clock::now();
        longest =
            std::max(longest, std::chrono::duration<double, std::milli>(now - last_tick).count());
        last_tick = now;
        if (change && *change && now >= next_change) {
            (*change)();
            ++changes;
            next_change = now + std::chrono::milliseconds(20);
            last_tick = Clock::now(); // the change itself is measured on its own
        }
        timer.start(std::chrono::milliseconds(1), [this] { tick(); });
    }
};

Loop run_loop(double seconds, const std::function<void()>& change) {
    LoopState s;
    s.change = &change;
    s.last_tick = Clock::now();
    s.next_change = s.last_tick;
    s.timer.start(std::chrono::milliseconds(1), [&s] { s.tick(); });
    const auto until = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < until)
        Tcl_DoOneEvent(0);
    s.timer.cancel();
    return {s.longest, s.changes};
}

} // namespace

int main(int argc, char** argv) {
    int photos = 10000;
    int in_albums = -1;
    double seconds = 5;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--photos"))
            photos = std::stoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--in-albums"))
            in_albums = std::stoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--seconds"))
            seconds = std::stod(argv[i + 1]);
    }
    if (in_albums < 0)
        in_albums = photos / 2;

    char tmpl[] = "/tmp/pc-bench-journal-XXXXXX";
    if (!mkdtemp(tmpl))
        return 1;
    const fs::path dir = tmpl;
    fs::current_path(dir);
    int status = 0;
    try {
        PictureChooserApp app;
        auto& in = app.interp();
        for (int i = 0; i < 100; ++i)
            Tcl_DoOneEvent(TCL_DONT_WAIT);

        // The selection as an import and many drops would leave it.
        TestAccess::folder_path(app) = fs::path(photo_path(0)).parent_path().string();
        for (int i = 0; i < photos - in_albums; ++i)
            TestAccess::all_photoes(app).push_back(photo_path(i));
        for (int a = 0; a < 10; ++a) {
            const std::string name = "相册 " + std::to_string(a + 1);
            std::vector<std::string> list;
            for (int i = photos - in_albums + a; i < photos; i += 10)
                list.push_back(photo_path(i));
            TestAccess::album_data(app).set(name, list);
            app.album_listbox()("insert", "end", name);
        }
        // Each change moves one photo into the first album and back, as drops would.
        bool into = true;
        std::function<void()> change = [&] {
            auto* first = TestAccess::album_data(app).find("相册 1");
            if (app.all_photoes().empty() || first->empty())
                into = first->empty();
            if (into) {
                first->push_back(app.all_photoes().back());
                TestAccess::all_photoes(app).pop_back();
            } else {
                TestAccess::all_photoes(app).push_back(first->back());
                first->pop_back();
            }
            into = !into;
            app.selection_changed();
        };

        std::vector<double> snapshot, encode, write, inline_all;
        const std::string scratch = (dir / "scratch.json").string();
        std::string bytes;
        for (int r = 0; r < 9; ++r) {
            auto t0 = Clock::now();
            journal::Selection s = app.selection_snapshot();
            snapshot.push_back(ms_since(t0));
            t0 = Clock::now();
            bytes = journal::encode(s);
            encode.push_back(ms_since(t0));
            t0 = Clock::now();
            journal::replace_file(scratch, bytes);
            write.push_back(ms_since(t0));
            inline_all.push_back(snapshot.back() + encode.back() + write.back());
        }
        std::cout << "journal_photos " << photos << "\n";
        std::cout << "journal_photos_in_albums " << in_albums << "\n";
        std::cout << "journal_bytes " << bytes.size() << "\n";
        std::cout << "snapshot_on_gui_thread_ms " << median(snapshot) << "\n";
        std::cout << "encode_on_writer_ms " << median(encode) << "\n";
        std::cout << "write_fsync_rename_on_writer_ms " << median(write) << "\n";
        std::cout << "all_on_gui_thread_would_stall_ms " << median(inline_all) << "\n";

        const std::function<void()> none;
        Loop idle = run_loop(seconds, none);
        std::cout << "longest_gap_no_changes_ms " << idle.longest_gap_ms << "\n";
        const auto written_before = app.journal().written();
        Loop busy = run_loop(seconds, change);
        app.journal().flush();
        std::cout << "longest_gap_journalling_ms " << busy.longest_gap_ms << "\n";
        std::cout << "changes " << busy.changes << "\n";
        std::cout << "journal_writes " << app.journal().written() - written_before << "\n";
        std::cout << "journal_file_bytes " << fs::file_size(dir / "selection.json") << "\n";
        in.call("destroy", ".");
    } catch (const std::exception& e) {
        std::cerr << "bench_journal: " << e.what() << std::endl;
        status = 1;
    }
    fs::current_path("/");
    fs::remove_all(dir);
    return status;
}
