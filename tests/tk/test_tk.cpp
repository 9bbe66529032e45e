// The thin Tk layer: argument objects only, callbacks, background errors, hand-over, photos.
#include "support/test_support.h"
#include "tk/dialogs.h"
#include "tk/font.h"
#include "tk/gui_thread.h"
#include "tk/interp.h"
#include "tk/photo.h"
#include "tk/timer.h"
#include "tk/variable.h"
#include "tk/widget.h"
#include "tk/window_owner.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <thread>

// Last: X11's macros (None, Bool) would break the headers above.
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <tk.h>

namespace fs = std::filesystem;
using testing_support::TempDir;
using testing_support::WorkingDir;

namespace {

// Texts that would do harm if they were ever spliced into a script.
const std::vector<std::string> hostile_names = {
    "[exec touch X]",
    "$x",
    "{",
    "}",
    "a\\b",
    "a;b",
    "say \"hi\"",
    "%x %W",
    "with spaces",
    "中文相册",
    "emoji 📷 here",
    "[exec touch X] $x { \\ ; \" %x 中 📷",
    "",
    "\\",
};

TEST(TkLayer, HostileTextPassesThroughWidgetsUnchangedAndIsNeverEvaluated) {
    TempDir dir;
    WorkingDir cwd(dir.path());
    tk::Interp in;
    auto root = tk::Widget::root(in);
    auto menu = tk::Widget::create(in, "menu", root, "-tearoff", 0);
    auto list = tk::Widget::create(in, "listbox", root);
    auto entry = tk::Widget::create(in, "entry", root);
    for (size_t i = 0; i < hostile_names.size(); ++i) {
        const auto& name = hostile_names[i];
        menu("add", "command", "-label", name);
        list("insert", "end", name);
        entry("delete", 0, "end");
        entry("insert", 0, name);
        in.update();
        EXPECT_EQ(menu("entrycget", static_cast<int>(i), "-label").str(), name);
        EXPECT_EQ(list("get", static_cast<int>(i)).str(), name);
        EXPECT_EQ(entry("get").str(), name);
        auto label = tk::Widget::create(in, "label", root, "-text", name);
        EXPECT_EQ(label.cget("-text"), name);
    }
    EXPECT_FALSE(fs::exists(dir / "X"));
}

TEST(TkLayer, BindingFieldsAreDeliveredAsArgumentsNotSubstitutedIntoScripts) {
    TempDir dir;
    WorkingDir cwd(dir.path());
    tk::Interp in;
    std::vector<std::string> seen;
    tk::Command cmd(in, tk::procedure([&](const std::vector<tk::Obj>& args) {
                        for (auto& a : args)
                            seen.push_back(a.str());
                    }));
    auto root = tk::Widget::root(in);
    auto frame = tk::Widget::create(in, "frame", root, "-width", 50, "-height", 50);
    frame.pack();
    in.update();
    frame.bind("<<Poke>>", cmd, "%d");
    in.call("event", "generate", frame.path(), "<<Poke>>", "-data", "[exec touch X] $x");
    in.update();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], "[exec touch X] $x");
    EXPECT_FALSE(fs::exists(dir / "X"));
}

TEST(TkLayer, ErrorsCarryTheInterpretersMessage) {
    tk::Interp in;
    try {
        in.call("no_such_command", "arg");
        FAIL() << "expected tk::Error";
    } catch (const tk::Error& e) {
        EXPECT_NE(std::string(e.what()).find("no_such_command"), std::string::npos);
        // The one error shape: the interpreter's text is the reason, and no file is named.
        EXPECT_EQ(e.reason(), e.what());
        EXPECT_TRUE(e.file().empty());
    }
    tk::Command thrower(in, tk::procedure([](const std::vector<tk::Obj>&) {
                            throw std::runtime_error("the photo is gone");
                        }));
    EXPECT_THROW(in.call(thrower.name()), tk::Error);
}

TEST(TkLayer, ErrorInsideAnEventHandlerGoesToStandardErrorAndTheLoopGoesOn) {
    tk::Interp in;
    int after_error = 0;
    tk::Command thrower(in, tk::procedure([](const std::vector<tk::Obj>&) {
                            throw std::runtime_error("decode failed");
                        }));
    tk::Command later(in, tk::procedure([&](const std::vector<tk::Obj>&) { ++after_error; }));
    in.call("after", 0, thrower.name());
    in.call("after", 1, later.name());
    testing::internal::CaptureStderr();
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Tcl reports background errors from an idle handler, after the event that raised them.
    while ((after_error == 0 || in.last_background_error().empty()) &&
           std::chrono::steady_clock::now() < until)
        Tcl_DoOneEvent(TCL_DONT_WAIT);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(after_error, 1);
    EXPECT_NE(err.find("decode failed"), std::string::npos);
    EXPECT_EQ(in.last_background_error(), "decode failed");
    // No error dialog was opened.
    EXPECT_EQ(in.call("winfo", "children", ".").str(), "");
}

TEST(TkLayer, CommandIsRemovedWithItsOwner) {
    tk::Interp in;
    std::string name;
    {
        tk::Command cmd(in, tk::procedure([](const std::vector<tk::Obj>&) {}));
        name = cmd.name();
        EXPECT_NO_THROW(in.call(name));
    }
    EXPECT_THROW(in.call(name), tk::Error);
}

TEST(TkLayer, ACommandDeletedByTclFirstIsNotDeletedAgainByName) {
    tk::Interp in;
    tk::Command cmd(in, tk::procedure([](const std::vector<tk::Obj>&) {}));
    const std::string name = cmd.name();
    in.call("rename", name, "");
    EXPECT_FALSE(cmd.alive());
    // Another command now holds the name; the first one's end must leave it alone.
    in.call("proc", name, "", "return other");
    tk::Command moved = std::move(cmd);
    moved = tk::Command();
    EXPECT_EQ(in.call(name).str(), "other");

    // A moved command still lives, under its new owner, and goes with it.
    tk::Command a(in, tk::procedure([](const std::vector<tk::Obj>&) {}));
    const std::string a_name = a.name();
    std::optional<tk::Command> b(std::move(a));
    EXPECT_TRUE(b->alive());
    EXPECT_NO_THROW(in.call(a_name));
    b.reset();
    EXPECT_THROW(in.call(a_name), tk::Error);
}

TEST(TkLayer, CallbacksGivenTheWrongNumberOfArgumentsFailAsTclCommandsDo) {
    tk::Interp in;
    int calls = 0;
    tk::Command cmd(in, tk::procedure([&](const std::vector<tk::Obj>& args) {
                        tk::check_args(args, 2, "x y");
                        ++calls;
                    }));
    for (const std::vector<tk::Obj>& words :
         {std::vector<tk::Obj>{cmd.name()}, std::vector<tk::Obj>{cmd.name(), 1},
          std::vector<tk::Obj>{cmd.name(), 1, 2, 3}}) {
        try {
            in.evalv(words);
            ADD_FAILURE() << "no error";
        } catch (const tk::Error& e) {
            EXPECT_EQ(std::string(e.what()), "wrong # args: should be \"" + cmd.name() + " x y\"");
        }
    }
    in.call(cmd.name(), 1, 2);
    EXPECT_EQ(calls, 1);
}

TEST(TkLayer, ABackgroundErrorIsLoggedWithWhereItHappened) {
    tk::Interp in;
    tk::Command thrower(in, tk::procedure([](const std::vector<tk::Obj>&) {
                            throw std::runtime_error("decode failed");
                        }));
    in.call("after", 0, tk::Obj::list(std::vector<tk::Obj>{"eval", thrower.name()}));
    testing::internal::CaptureStderr();
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (in.last_background_error().empty() && std::chrono::steady_clock::now() < until)
        Tcl_DoOneEvent(TCL_DONT_WAIT);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("decode failed"), std::string::npos) << err;
    // Tcl's -errorinfo, on the same line: the command that failed and the timer that ran it.
    EXPECT_EQ(err, "Error in event handler: decode failed [while executing / \"" + thrower.name() +
                       "\" / (\"eval\" body line 1) / invoked from within / \"eval " +
                       thrower.name() + "\" / (\"after\" script)]\n");
}

TEST(TkLayer, TryCallReportsWhatFailedInsteadOfSwallowingIt) {
    testing::internal::CaptureStderr();
    tk::try_call("closing the dialog", [] { throw tk::Error("bad window path name"); });
    tk::try_call("nothing wrong", [] {});
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "closing the dialog: bad window path name\n");
}

TEST(TkLayer, AVariableIsUnsetWithItsOwner) {
    tk::Interp in;
    std::string name;
    {
        tk::Variable v(in, "::pc::v");
        name = v.name();
        v.set("[exec touch X] $x");
        EXPECT_EQ(v.get().str(), "[exec touch X] $x");
        EXPECT_EQ(in.call("set", name).str(), "[exec touch X] $x");
    }
    EXPECT_FALSE(tk::to_bool(in, in.call("info", "exists", name)));
}

// The GUI thread blocked in the event loop waiting for events (as Tk_MainLoop waits), not
// polling: each hand-over must wake it, or it waits for an unrelated event.
TEST(GuiThread, HandOversWakeAnEventLoopThatWaits) {
    tk::Interp in;
    tk::GuiThread gui;
    std::atomic<int> served{0};
    std::atomic<bool> finished{false};
    std::thread worker([&] {
        try {
            for (int i = 0; i < 50; ++i) {
                // Long enough for the GUI thread to be asleep in the loop when the task comes.
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                gui.run([&] { ++served; });
            }
        } catch (const tk::Error&) {
        }
        finished = true;
    });
    // Only a failure waits for this: a hand-over left unserved for seconds.
    in.eval_constant("after 3000 {set ::pc_watchdog 1}");
    while (served < 50 && !finished &&
           !tk::to_bool(in, in.eval_constant("info exists ::pc_watchdog")))
        Tcl_DoOneEvent(0);
    gui.shutdown();
    worker.join();
    EXPECT_EQ(served, 50);
}

TEST(GuiThread, HandOversRunOnTheGuiThreadInOrder) {
    tk::Interp in;
    tk::GuiThread gui;
    std::vector<int> order;
    std::atomic<bool> finished{false};
    auto gui_id = std::this_thread::get_id();
    std::thread worker([&] {
        for (int i = 0; i < 200; ++i) {
            int got = gui.run([&] {
                EXPECT_EQ(std::this_thread::get_id(), gui_id);
                order.push_back(i);
                return i * 2;
            });
            EXPECT_EQ(got, i * 2);
        }
        EXPECT_THROW(gui.run([] { throw tk::Error("inside"); }), tk::Error);
        finished = true;
    });
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!finished && std::chrono::steady_clock::now() < until) {
        if (!Tcl_DoOneEvent(TCL_DONT_WAIT))
            std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    worker.join();
    ASSERT_EQ(order.size(), 200u);
    for (int i = 0; i < 200; ++i)
        EXPECT_EQ(order[static_cast<size_t>(i)], i);
}

TEST(GuiThread, ShutdownFailsWaitingAndLaterHandOversAtOnce) {
    tk::Interp in;
    tk::GuiThread gui;
    std::atomic<int> failures{0};
    std::thread worker([&] {
        try {
            gui.run([] {}); // never served: the loop is not running
        } catch (const tk::Error&) {
            ++failures;
        }
        try {
            gui.run([] {});
        } catch (const tk::Error&) {
            ++failures;
        }
    });
    // Makes it likely that the first hand-over already waits when the window goes; one that
    // comes after it fails at once all the same.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    gui.shutdown();
    worker.join();
    EXPECT_EQ(failures, 2);
    in.update(); // the queued event finds the bridge closed and does nothing
}

// A hand-over that runs a nested event loop (a dialog) while the main window closes: its caller
// must wait for it, since the task refers to the caller's own stack.
TEST(GuiThread, ATaskRunningWhenTheWindowClosesFinishesBeforeItsCallerGoesOn) {
    tk::Interp in;
    tk::GuiThread gui;
    tk::Command closer(in, tk::procedure([&](const std::vector<tk::Obj>&) {
                           gui.shutdown();
                           in.call("set", "::answered", 1);
                       }));
    std::atomic<bool> finished{false};
    std::string got;
    bool later_failed = false;
    std::thread worker([&] {
        try {
            got = gui.run([&] {
                in.call("after", 20, closer.name());
                in.call("vwait", "::answered");
                return std::string("the folder");
            });
        } catch (const tk::Error& e) {
            got = std::string("failed: ") + e.what();
        }
        try {
            gui.run([] {});
        } catch (const tk::Error&) {
            later_failed = true;
        }
        finished = true;
    });
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!finished && std::chrono::steady_clock::now() < until) {
        if (!Tcl_DoOneEvent(TCL_DONT_WAIT))
            std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    worker.join();
    EXPECT_EQ(got, "the folder");
    EXPECT_TRUE(later_failed);
}

// Posted calls: the worker goes on at once, the calls run on the GUI thread in the order they
// were made together with waiting ones, a failing one does not stop the rest, and a call posted
// on the GUI thread itself runs later, from the loop.
TEST(GuiThread, PostedCallsRunInOrderWithWaitingOnesAndNeverInline) {
    tk::Interp in;
    tk::GuiThread gui;
    const auto gui_id = std::this_thread::get_id();
    std::vector<int> order;
    std::atomic<bool> finished{false};
    std::thread worker([&] {
        for (int i = 0; i < 100; ++i) {
            if (i % 10 == 9) {
                gui.run([&, i] { order.push_back(i); });
                continue;
            }
            EXPECT_TRUE(gui.post([&, i] {
                EXPECT_EQ(std::this_thread::get_id(), gui_id);
                order.push_back(i);
                if (i == 3)
                    throw tk::Error("a failing call");
            }));
        }
        finished = true;
    });
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (order.size() < 100 && std::chrono::steady_clock::now() < until)
        if (!Tcl_DoOneEvent(TCL_DONT_WAIT))
            std::this_thread::sleep_for(std::chrono::microseconds(200));
    worker.join();
    ASSERT_EQ(order.size(), 100u);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(order[static_cast<size_t>(i)], i);

    bool ran = false;
    ASSERT_TRUE(gui.post([&] { ran = true; }));
    EXPECT_FALSE(ran);
    in.update();
    EXPECT_TRUE(ran);
}

// A posted call refers to its owner: once the owner shut the bridge down it must never run,
// neither one queued before nor one posted after.
TEST(GuiThread, ShutdownDropsPostedCallsNotStarted) {
    tk::Interp in;
    tk::GuiThread gui;
    int ran = 0;
    std::thread worker([&] { EXPECT_TRUE(gui.post([&] { ++ran; })); });
    worker.join();
    gui.shutdown();
    EXPECT_FALSE(gui.post([&] { ++ran; }));
    in.update();
    EXPECT_EQ(ran, 0);
}

TEST(Timer, FiresOnceAfterItsDelayUnlessCancelledRestartedMovedOrDestroyed) {
    tk::Interp in;
    auto serve_until = [&](const std::function<bool()>& done) {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!done() && std::chrono::steady_clock::now() < until)
            if (!Tcl_DoOneEvent(TCL_DONT_WAIT))
                std::this_thread::sleep_for(std::chrono::microseconds(200));
    };
    std::vector<std::string> fired;
    tk::Timer t;
    EXPECT_FALSE(t.pending());
    const auto started = std::chrono::steady_clock::now();
    t.start(std::chrono::milliseconds(30), [&] { fired.push_back("first"); });
    EXPECT_TRUE(t.pending());
    in.update(); // not yet: only the loop's timer turn after the delay runs it
    // On a loaded machine the delay may be over already; only then may it have fired.
    if (std::chrono::steady_clock::now() - started < std::chrono::milliseconds(30)) {
        EXPECT_TRUE(fired.empty());
    }
    serve_until([&] { return !fired.empty(); });
    EXPECT_EQ(fired, std::vector<std::string>{"first"});
    EXPECT_FALSE(t.pending());

    // A restart replaces the callback; a cancelled one and a destroyed one never run.
    t.start(std::chrono::milliseconds(0), [&] { fired.push_back("replaced"); });
    t.start(std::chrono::milliseconds(0), [&] { fired.push_back("second"); });
    tk::Timer cancelled;
    cancelled.start(std::chrono::milliseconds(0), [&] { fired.push_back("cancelled"); });
    cancelled.cancel();
    EXPECT_FALSE(cancelled.pending());
    {
        tk::Timer gone;
        gone.start(std::chrono::milliseconds(0), [&] { fired.push_back("destroyed"); });
    }
    // A moved timer fires from its new owner; the old one holds nothing, and a callback may
    // start its own timer again (a failing one is written out, not thrown into Tcl).
    tk::Timer moved;
    moved.start(std::chrono::milliseconds(0), [&] {
        fired.push_back("moved");
        throw tk::Error("a failing callback");
    });
    tk::Timer owner(std::move(moved));
    EXPECT_FALSE(moved.pending());
    EXPECT_TRUE(owner.pending());
    int again = 0;
    tk::Timer self;
    std::function<void()> tick = [&] {
        if (++again < 3)
            self.start(std::chrono::milliseconds(0), tick);
    };
    self.start(std::chrono::milliseconds(0), tick);
    serve_until([&] { return fired.size() == 3 && again == 3; });
    in.update();
    EXPECT_EQ(fired, (std::vector<std::string>{"first", "second", "moved"}));
    EXPECT_EQ(again, 3);
    EXPECT_FALSE(self.pending());
}

TEST(Photo, PixelsArriveInTheRightChannelsAndTheImageIsDeletedWithItsOwner) {
    tk::Interp in;
    // 2 x 1 pixels, B,G,R: pure blue then pure red.
    const std::uint8_t bgr[] = {255, 0, 0, 0, 0, 255};
    std::string name;
    {
        tk::Photo photo(in, bgr, 2, 1, 6);
        name = photo.name();
        EXPECT_EQ(in.call(name, "get", 0, 0).str(), "0 0 255");
        EXPECT_EQ(in.call(name, "get", 1, 0).str(), "255 0 0");
        EXPECT_EQ(in.call("image", "width", name).str(), "2");
        // No channel became alpha.
        EXPECT_FALSE(tk::to_bool(in, in.call(name, "transparency", "get", 0, 0)));
    }
    EXPECT_EQ(in.call("image", "names").str().find(name), std::string::npos);
}

// Tk frees its font cache with the main window: a hold that outlives the window must not touch
// it afterwards (the sanitizer build sees a stale access or a leak).
TEST(FontHold, FontsAreLetGoWithTheOwnerOrWithTheMainWindowWhicheverGoesFirst) {
    tk::Interp in;
    auto label = tk::Widget::create(in, "label", tk::Widget(in, "."), "-text", "W:1095");
    const tk::Obj small = tk::Obj::list(std::vector<tk::Obj>{"Helvetica", -11});
    {
        tk::FontHold hold(in);
        hold.hold(small);
        hold.hold(small); // once is enough
        label.configure("-font", small);
    }
    // The label still has its own use of the font.
    EXPECT_EQ(tk::to_list(in, tk::Obj(label.cget("-font"))).at(1).str(), "-11");

    tk::FontHold outliving(in);
    outliving.hold(tk::Obj::list(std::vector<tk::Obj>{"Helvetica", -13}));
    in.call("destroy", ".");
    EXPECT_NO_THROW(outliving.hold(tk::Obj::list(std::vector<tk::Obj>{"Helvetica", -14})));
}

TEST(Dialogs, AnswersComeFromTheNamedCommandsSoTestsCanReplaceThem) {
    tk::Interp in;
    tk::dialogs::install(in);
    in.eval_constant("proc tk_messageBox {args} { set ::asked $args; return ok }");
    in.eval_constant("proc tk_chooseDirectory {args} { return {/tmp/a b} }");
    in.eval_constant("proc tk_getSaveFile {args} { set ::save $args; return {} }");
    EXPECT_TRUE(tk::dialogs::askokcancel(in, "Quit", "是否保存当前选片结果？"));
    EXPECT_EQ(in.eval_constant("dict get $::asked -message").str(), "是否保存当前选片结果？");
    EXPECT_EQ(tk::dialogs::askdirectory(in), "/tmp/a b");
    EXPECT_EQ(tk::dialogs::asksaveasfilename(in, ".xlsx"), "");
    EXPECT_EQ(in.eval_constant("set ::save").str(), "-defaultextension .xlsx");
}

// A path longer than Tk's three inches stays on its line: the box breaks only lines wider than
// the screen.
TEST(Dialogs, AMessageBoxKeepsEachLineOfItsCallerWhole) {
    tk::Interp in;
    tk::dialogs::install(in);
    const std::string path = "/home/someone/Pictures/2024 holiday in the mountains/day three/"
                             "IMG_20240807_101530_HDR_final.JPG";
    in.eval_constant(
        "after 300 {\n"
        "    set m .__tk__messagebox.msg\n"
        "    set ::got [list [$m cget -wraplength] [winfo reqheight $m] \\\n"
        "        [font metrics [$m cget -font] -linespace] \\\n"
        "        [font measure [$m cget -font] [lindex [split [$m cget -text] \\n] 1]]]\n"
        "    .__tk__messagebox.ok invoke\n"
        "}");
    tk::dialogs::showinfo(in, "Done", "工作簿：\n" + path);
    const tk::Obj got = in.eval_constant("set ::got");
    const int wrap = tk::to_int(in, in.eval_constant("lindex $::got 0"));
    const int height = tk::to_int(in, in.eval_constant("lindex $::got 1"));
    const int line = tk::to_int(in, in.eval_constant("lindex $::got 2"));
    const int path_width = tk::to_int(in, in.eval_constant("lindex $::got 3"));
    const int screen = tk::to_int(in, in.eval_constant("winfo screenwidth ."));
    EXPECT_EQ(wrap, screen - 100) << got.str();
    ASSERT_GT(path_width, 3 * 96) << "a line Tk would break at three inches";
    EXPECT_LT(height, 3 * line) << "two lines, none broken: " << got.str();
}

// Tcl 8.6 keeps a character beyond U+FFFF as a surrogate pair once a string has been through
// its internal form (here `string range`, as a real dialog's entry does): what the program gets
// back must still be the 4-byte UTF-8 that names the folder on disk.
TEST(Dialogs, EmojiInAChosenFolderSurvivesTclsInternalStringForm) {
    TempDir dir;
    const fs::path folder = dir / "相册 📷 2024";
    fs::create_directory(folder);
    tk::Interp in;
    tk::dialogs::install(in);
    in.call("set", "::chosen", folder.string());
    in.eval_constant("proc tk_chooseDirectory {args} { string range $::chosen 0 end }");
    const std::string got = tk::dialogs::askdirectory(in);
    EXPECT_EQ(got, folder.string());
    EXPECT_TRUE(fs::is_directory(got));
}

TEST(Dialogs, AskstringReturnsTypedTextOrNothingOnCancel) {
    tk::Interp in;
    tk::dialogs::install(in);
    // Answer the real dialog from the event loop.
    in.eval_constant("after 100 {.pc_askstring.entry insert 0 {[exec touch X] 📷}; "
                     ".pc_askstring.buttons.ok invoke}");
    auto answer = tk::dialogs::askstring(in, "New Album", "Enter name of new album");
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(*answer, "[exec touch X] 📷");
    in.eval_constant("after 100 {.pc_askstring.buttons.cancel invoke}");
    EXPECT_FALSE(tk::dialogs::askstring(in, "New Album", "Enter name of new album").has_value());
    EXPECT_FALSE(tk::to_bool(in, in.call("winfo", "exists", ".pc_askstring")));
}

} // namespace

namespace {

// A 32-bit property of an X window, if it has one.
std::optional<long> cardinal_property(Display* d, unsigned long w, const char* name) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::optional<long> out;
    if (XGetWindowProperty(d, w, XInternAtom(d, name, False), 0, 1, False, XA_CARDINAL, &type,
                           &format, &count, &after, &data) == Success &&
        type == XA_CARDINAL && format == 32 && count == 1)
        out = *reinterpret_cast<long*>(data);
    if (data)
        XFree(data);
    return out;
}

std::string text_property(Display* d, unsigned long w, const char* name) {
    XTextProperty text{};
    std::string out;
    if (XGetTextProperty(d, w, &text, XInternAtom(d, name, False)) && text.value)
        out.assign(reinterpret_cast<const char*>(text.value), text.nitems);
    if (text.value)
        XFree(text.value);
    return out;
}

// Window managers and tools find a program's windows by the process id on them: the main
// window, a toplevel of the program's own and one made by Tcl code (as Tk's standard dialogs
// are) each carry this process's id and host, on the window the window manager sees.
TEST(Windows, EveryToplevelCarriesTheProcessIdAndHostOnItsWrapper) {
    tk::Interp in;
    in.call("toplevel", ".own");
    in.eval_constant("toplevel .made_by_tcl -class Dialog; button .own.b; pack .own.b");
    Tk_Window main = Tk_MainWindow(in.raw());
    Display* d = Tk_Display(main);
    char host[256] = {};
    ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
    for (const char* top : {".", ".own", ".made_by_tcl"}) {
        SCOPED_TRACE(top);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!tk::to_bool(in, in.call("winfo", "viewable", top))) {
            ASSERT_LT(std::chrono::steady_clock::now(), until) << "never on screen";
            Tcl_DoOneEvent(TCL_DONT_WAIT);
        }
        in.call("update");
        const unsigned long w = tk::wrapper_window(in, top);
        ASSERT_NE(w, 0u);
        EXPECT_NE(w, Tk_WindowId(Tk_NameToWindow(in.raw(), top, main)))
            << "marked its inner window, which no window manager sees";
        EXPECT_EQ(cardinal_property(d, w, "_NET_WM_PID"), std::optional<long>(getpid()));
        EXPECT_EQ(text_property(d, w, "WM_CLIENT_MACHINE"), host);
    }
    // Not a toplevel: nothing to mark.
    EXPECT_EQ(tk::wrapper_window(in, ".own.b"), 0u);
    EXPECT_EQ(tk::wrapper_window(in, ".no_such_window"), 0u);
}

} // namespace
