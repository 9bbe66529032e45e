/*
 * Runs the application in a scratch directory and drives it with synthetic pointer events, with
 * Tk's modal dialogs replaced by procedures that take queued answers and log each question. A test
 * queues its answers after restart() and before the action that asks, then reads the log with
 * asked(). The pointer helpers run the event loop with `update` only, so work scheduled for later
 * needs settle() or wait_for().
 */
#include "app_fixture.h"

#include "support/event_loop.h"
#include "tk/timer.h"
#include "widgets/ImageCanvas.h"

#include <opencv2/imgcodecs.hpp>

#include <thread>

namespace {

// Each kind of dialog has a first-in, first-out queue; an empty one answers as if the user
// cancelled. Message boxes of a type other than okcancel return ok and use up no answer. Every log
// entry has three elements, which asked() relies on. `proc` does not create namespaces, so ::pc
// must exist before this is evaluated.
constexpr const char* fake_dialogs = R"tcl(
namespace eval ::test {
    variable answers
    array set answers {okcancel {} directory {} save {} string {}}
    variable asked {}
    proc next {kind default} {
        variable answers
        if {[llength $answers($kind)] == 0} { return $default }
        set a [lindex $answers($kind) 0]
        set answers($kind) [lrange $answers($kind) 1 end]
        return $a
    }
}
proc tk_messageBox {args} {
    set o [dict merge {-type ok -title {} -message {}} $args]
    lappend ::test::asked [list tk_messageBox [dict get $o -title] [dict get $o -message]]
    if {[dict get $o -type] eq "okcancel"} { return [::test::next okcancel cancel] }
    return ok
}
proc tk_chooseDirectory {args} {
    lappend ::test::asked [list tk_chooseDirectory {} {}]
    return [::test::next directory {}]
}
proc tk_getSaveFile {args} {
    lappend ::test::asked [list tk_getSaveFile {} $args]
    return [::test::next save {}]
}
proc ::pc::askstring {title prompt} {
    lappend ::test::asked [list askstring $title $prompt]
    return [::test::next string {}]
}
)tcl";

} // namespace

void AppTest::SetUp() {
    dir = std::make_unique<testing_support::TempDir>();
    cwd = std::make_unique<testing_support::WorkingDir>(dir->path());
    restart();
}

// Keeps dir and cwd, so a second run finds the files the first one left. Evaluating the fake
// dialogs again empties the queues and the log.
void AppTest::restart() {
    if (app && app->alive())
        in().call("destroy", ".");
    // Without this the assignment below would construct the new app while the old one still
    // existed.
    app.reset();
    app = std::make_unique<PictureChooserApp>();
    in().eval_constant(fake_dialogs);
    in().update();
    if (!wait_for([&] { return tk::to_bool(in(), in().call("winfo", "viewable", ".")); }, 10))
        ADD_FAILURE() << "the main window did not come on screen within 10 s";
    // What start-up leaves for the window once it is up (the journal's offer or message).
    settle();
}

void AppTest::TearDown() {
    if (app && app->alive())
        in().call("destroy", ".");
    // Reverse order of SetUp(): cwd was made from dir's path, so dir goes last.
    app.reset();
    cwd.reset();
    dir.reset();
}

void AppTest::answer_okcancel(bool ok) {
    in().call("lappend", "::test::answers(okcancel)", ok ? "ok" : "cancel");
}
void AppTest::answer_directory(const std::string& path) {
    in().call("lappend", "::test::answers(directory)", path);
}
void AppTest::answer_save(const std::string& path) {
    in().call("lappend", "::test::answers(save)", path);
}
void AppTest::answer_string(std::optional<std::string> text) {
    // The query's result is a list: empty for Cancel, else the one answer.
    tk::Obj answer = text ? tk::Obj::list(std::vector<std::string>{*text}) : tk::Obj("");
    // lappend adds the list as a single element: "a b" is queued as {{a b}}, and `next` takes off
    // one level to return the one-element list {a b}. Cancel stays in the queue as an empty
    // element.
    in().call("lappend", "::test::answers(string)", answer);
}

std::vector<AppTest::Asked> AppTest::asked() {
    std::vector<Asked> out;
    for (auto& entry : tk::to_list(in(), in().call("set", "::test::asked"))) {
        auto f = tk::to_list(in(), entry);
        out.push_back({f.at(0).str(), f.at(1).str(), f.at(2).str()});
    }
    return out;
}

void AppTest::pump(int ms) {
    testing_support::pump(ms);
}

bool AppTest::wait_for(const std::function<bool()>& done, double seconds) {
    return testing_support::wait_for(done, seconds);
}

// Settled means that `after info` lists no timer or idle script. A script that keeps rescheduling
// itself never gets there, hence the deadline, which ends in a test failure rather than a hang.
void AppTest::settle(double seconds) {
    const auto until = std::chrono::steady_clock::now() +
                       std::chrono::milliseconds(static_cast<long>(seconds * 1000));
    for (;;) {
        // Tk's `update` also waits for the display to answer what was asked of it so far.
        in().call("update");
        const auto pending = tk::to_list(in(), in().call("after", "info"));
        if (pending.empty())
            return;
        if (std::chrono::steady_clock::now() > until) {
            std::string scripts;
            for (const auto& id : pending)
                scripts +=
                    " [" + tk::to_list(in(), in().call("after", "info", id)).at(0).str() + "]";
            ADD_FAILURE() << "the window still had work scheduled after " << seconds
                          << " s:" << scripts;
            return;
        }
        // Sleeps in the event loop until the next event, a timer of the window's included.
        tk::Timer look;
        // Tcl_DoOneEvent(0) blocks until something happens; this 5 ms timer bounds the sleep so
        // that the deadline is looked at again.
        look.start(std::chrono::milliseconds(5), [] {});
        Tcl_DoOneEvent(0);
    }
}

void AppTest::press(const std::string& widget, int x, int y, int x_root, int y_root) {
    // A canvas picks its current item from pointer motion, so the pointer arrives before it
    // presses.
    in().call("event", "generate", widget, "<Motion>", "-x", x, "-y", y, "-rootx", x_root, "-rooty",
              y_root);
    in().call("event", "generate", widget, "<ButtonPress-1>", "-x", x, "-y", y, "-rootx", x_root,
              "-rooty", y_root);
    in().update();
}

void AppTest::release(const std::string& widget, int x, int y, int x_root, int y_root) {
    in().call("event", "generate", widget, "<ButtonRelease-1>", "-x", x, "-y", y, "-rootx", x_root,
              "-rooty", y_root);
    in().update();
}

std::pair<int, int> AppTest::centre_of(const std::string& widget) {
    auto q = [&](const char* what) { return tk::to_int(in(), in().call("winfo", what, widget)); };
    return {q("rootx") + q("width") / 2, q("rooty") + q("height") / 2};
}

void AppTest::drag(const tk::Widget& canvas, ThumbnailStrip& s, size_t index,
                   std::pair<int, int> to) {
    // The strip puts off refreshes to an idle moment, and a refresh can move items, so their
    // coordinates are read after it.
    in().call("update", "idletasks");
    auto& t = s.shown().at(index);
    auto c = tk::to_list(in(), canvas("coords", t->item()));
    const double left = tk::to_double(in(), canvas("canvasx", 0));
    const double top = tk::to_double(in(), canvas("canvasy", 0));
    // Canvas to widget coordinates: an item at 1500 in a view starting at 1400 gives 100, plus 30
    // to land inside the thumbnail. Nothing scrolls here, so the thumbnail must already be in
    // view.
    int x = static_cast<int>(tk::to_double(in(), c[0]) - left) + 30;
    int y = static_cast<int>(tk::to_double(in(), c[1]) - top) + 30;
    int rx = canvas.winfo("rootx") + x;
    int ry = canvas.winfo("rooty") + y;
    press(canvas.path(), x, y, rx, ry);
    // Only the root coordinates tell where the drop happened; x and y still name the place of the
    // press.
    release(canvas.path(), x, y, to.first, to.second);
}

std::pair<int, int> AppTest::viewer_point() {
    auto& v = app->display_convas().widget();
    return {v.winfo("rootx") + v.winfo("width") / 2, v.winfo("rooty") + v.winfo("height") / 3};
}

std::string AppTest::write_photo(const std::string& name, int width, int height, cv::Scalar bgr) {
    // The corner shares m's pixels, so painting it white changes the photo: 400x300 gets a 100x75
    // patch, and sides under 4 still get one pixel.
    cv::Mat m(height, width, CV_8UC3, bgr);
    // A little structure so that scaling and rotation are visible in the pixels.
    cv::Mat corner = m(cv::Rect(0, 0, std::max(1, width / 4), std::max(1, height / 4)));
    corner.setTo(cv::Scalar(255, 255, 255));
    auto p = (dir->path() / name).string();
    std::filesystem::create_directories(std::filesystem::path(p).parent_path());
    if (!cv::imwrite(p, m))
        throw std::runtime_error("cannot write test photo " + p);
    return p;
}
