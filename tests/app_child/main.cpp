// A window driven by a script of its own, for tests that kill the process at some moment:
//   test_app_child <scenario> <ready-fd>
// run in the folder that holds pics/. The dialogs answer from fixed values; when the scenario
// has reached its point it writes one byte to <ready-fd>, and then it goes on (or idles, as a
// user who stopped) until it is killed. Scenarios:
//   albums  import pics/, albums "家人" (p2, p4) and "旅行" (p1), export to before.xlsx
//   burst   import pics/, album "A", then photos into the album and back out, over and over
//           (ready after 0.7 s of it)
//   measure import pics/, p1 into album "A", p2 shown in the loupe; prints what the screen's
//           scale changes, one "name value" line each, and ends
#include "app/PictureChooserApp.h"
#include "journal/SelectionJournal.h"
#include "widgets/ImageCanvas.h"

#include <chrono>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr const char* dialogs = R"tcl(
proc tk_messageBox {args} { return ok }
proc tk_chooseDirectory {args} { return $::child_folder }
proc tk_getSaveFile {args} { return $::child_save }
proc ::pc::askstring {title prompt} {
    set name [lindex $::child_names 0]
    set ::child_names [lrange $::child_names 1 end]
    return [list $name]
}
)tcl";

// Serves events for `ms` milliseconds: the pace of the scenario's own steps.
void pump(int ms) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < until)
        if (!Tcl_DoOneEvent(TCL_DONT_WAIT))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Serves events until the main window is on screen, so that drops find the viewer where it is
// shown; throws after `seconds`.
void wait_until_shown(tk::Interp& in, int seconds) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!tk::to_bool(in, in.call("winfo", "viewable", "."))) {
        if (std::chrono::steady_clock::now() > until)
            throw std::runtime_error("the main window did not come on screen");
        if (!Tcl_DoOneEvent(TCL_DONT_WAIT))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    in.call("update");
}

PointerEvent over_viewer(PictureChooserApp& app) {
    auto& v = app.display_convas().widget();
    return {0, 0, v.winfo("rootx") + v.winfo("width") / 2,
            v.winfo("rooty") + v.winfo("height") / 3};
}

void into_album(PictureChooserApp& app, std::shared_ptr<Thumbnail> t) {
    app.start_drag({}, t->image_path());
    app.drop(over_viewer(app), t);
}

void out_of_album(PictureChooserApp& app, std::shared_ptr<Thumbnail> t) {
    app.start_drag_album({}, t->image_path());
    app.drop_album(over_viewer(app), t);
}

void move_photo(PictureChooserApp& app, const std::string& name) {
    for (auto& t : app.photo_strip().shown())
        if (fs::path(t->image_path()).filename() == name)
            return into_album(app, t);
    throw std::runtime_error("not in the photo strip: " + name);
}

// The canvas items of `canvas` drawn as rectangles outlined in `colour`: their outline widths.
std::vector<std::string> outline_widths(tk::Interp& in, const tk::Widget& canvas,
                                        const std::string& colour) {
    std::vector<std::string> widths;
    for (const auto& item : tk::to_list(in, canvas("find", "all")))
        if (canvas("type", item).str() == "rectangle" &&
            canvas("itemcget", item, "-outline").str() == colour)
            widths.push_back(canvas("itemcget", item, "-width").str());
    return widths;
}

// Waits (serving events) until the loupe shows the full picture; throws after 10 s.
void wait_for_loupe(ImageCanvas& v) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (v.loupe_pending() || v.full_pending()) {
        if (std::chrono::steady_clock::now() > until)
            throw std::runtime_error("the loupe did not come");
        pump(5);
    }
    v.render_now();
}

void measure(PictureChooserApp& app) {
    auto& in = app.interp();
    auto bbox = [&](const tk::Widget& canvas, int item) {
        auto b = tk::to_list(in, canvas("bbox", item));
        return std::to_string(tk::to_int(in, b.at(2)) - tk::to_int(in, b.at(0))) + "x" +
               std::to_string(tk::to_int(in, b.at(3)) - tk::to_int(in, b.at(1)));
    };
    app.create_album();
    move_photo(app, "p1.jpg");
    in.call("update");
    auto& v = app.display_convas();
    v.load_image((fs::current_path() / "pics" / "p2.jpg").string());
    v.loupe();
    wait_for_loupe(v);
    in.call("update");
    std::cout
        << "scaling " << in.call("tk", "scaling").str() << "\n"
        << "cell " << bbox(app.thumbnail_canvas(), app.photo_strip().shown().at(0)->item()) << "\n"
        << "album_cell "
        << bbox(app.thumbnail_cur_canvas(), app.album_strip().shown().at(0)->item()) << "\n"
        << "label " << v.controls().width_label.winfo("width") << "x"
        << v.controls().width_label.winfo("height") << "\n"
        << "label_font "
        << in.call("font", "metrics", v.controls().width_label("cget", "-font"), "-linespace").str()
        << "\n"
        << "loupe " << v.shown_size().width << "x" << v.shown_size().height << " of "
        << v.original_image().cols << "x" << v.original_image().rows << "\n";
    for (const auto& w : outline_widths(in, app.thumbnail_canvas(), ThumbnailStrip::frame_colour))
        std::cout << "frame " << w << "\n";
    std::cout << "window " << in.call("winfo", "width", ".").str() << "x"
              << in.call("winfo", "height", ".").str() << std::endl;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3)
        return 2;
    const std::string scenario = argv[1];
    const int ready_fd = std::stoi(argv[2]);
    const pid_t parent = getppid();
    auto ready = [&] {
        char one = 1;
        if (write(ready_fd, &one, 1) != 1)
            _exit(3);
    };
    try {
        PictureChooserApp app;
        auto& in = app.interp();
        in.eval_constant(dialogs);
        in.call("set", "::child_folder", (fs::current_path() / "pics").string());
        in.call("set", "::child_save", (fs::current_path() / "before.xlsx").string());
        wait_until_shown(in, 10);
        in.call(
            "set", "::child_names",
            tk::Obj::list(std::vector<std::string>{scenario == "albums" ? "家人" : "A", "旅行"}));
        app.load_all_photo();
        app.join_imports_while_pumping();
        if (scenario == "albums") {
            app.create_album();
            move_photo(app, "p2.jpg");
            move_photo(app, "p4.jpg");
            app.create_album();
            move_photo(app, "p1.jpg");
            app.generate_xlsx();
            app.journal().flush(); // as it will be half a second later
            ready();
        } else if (scenario == "burst") {
            app.create_album();
            // Each state is the photos in order, split between the album and the strip.
            const size_t n = app.photo_strip().shown().size();
            const auto start = std::chrono::steady_clock::now();
            bool told = false;
            for (size_t k = 0; getppid() == parent; ++k) {
                if ((k / n) % 2 == 0)
                    into_album(app, app.photo_strip().shown().front());
                else
                    out_of_album(app, app.album_strip().shown().front());
                pump(3);
                // Ready once the journal has had time to follow the burst.
                if (!told &&
                    std::chrono::steady_clock::now() - start > std::chrono::milliseconds(700)) {
                    ready();
                    told = true;
                }
            }
        } else if (scenario == "measure") {
            measure(app);
            return 0;
        } else {
            return 2;
        }
        while (getppid() == parent)
            pump(100); // a user who stopped, until the test kills the window
    } catch (const std::exception& e) {
        std::cerr << "test_app_child: " << e.what() << std::endl;
        return 1;
    }
    return 0;
}
