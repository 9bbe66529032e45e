// The owned Tcl/Tk interpreter and the one way the program talks to it: argument objects.
//
// No script text is ever built from data here. A call is a list of Tcl objects run with
// Tcl_EvalObjv, so file names, album names and paths reach Tk exactly as they are.
#pragma once

#include "base/error.h"

// tk.h (and with it X11's macros such as None and Bool) stays out of our headers.
#include <tcl.h>

#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tk {

// An error reported by Tcl or Tk; the message (the reason) is the interpreter's own result text.
class Error : public base::Error {
  public:
    explicit Error(const std::string& reason) : base::Error("", "", reason) {}
};

// A callback called with the wrong number of arguments. The command procedure reports it as
// Tcl's own commands do: wrong # args: should be "<command> <usage>".
class WrongArgs : public Error {
  public:
    explicit WrongArgs(std::string usage) : Error("wrong # args"), usage_(std::move(usage)) {}
    const std::string& usage() const { return usage_; }

  private:
    std::string usage_;
};

// One counted reference to a Tcl object.
class Obj {
  public:
    Obj() : Obj(Tcl_NewObj()) {}
    explicit Obj(Tcl_Obj* o) : o_(o) { Tcl_IncrRefCount(o_); }
    Obj(const std::string& s) : Obj(Tcl_NewStringObj(s.data(), static_cast<int>(s.size()))) {}
    Obj(std::string_view s) : Obj(Tcl_NewStringObj(s.data(), static_cast<int>(s.size()))) {}
    Obj(const char* s) : Obj(Tcl_NewStringObj(s, -1)) {}
    Obj(int v) : Obj(Tcl_NewIntObj(v)) {}
    Obj(long v) : Obj(Tcl_NewWideIntObj(v)) {}
    Obj(long long v) : Obj(Tcl_NewWideIntObj(v)) {}
    Obj(unsigned long v) : Obj(Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(v))) {}
    Obj(double v) : Obj(Tcl_NewDoubleObj(v)) {}
    Obj(bool v) : Obj(Tcl_NewBooleanObj(v)) {}
    Obj(const Obj& other) : Obj(other.o_) {}
    Obj(Obj&& other) noexcept : o_(other.o_) { other.o_ = nullptr; }
    Obj& operator=(Obj other) noexcept {
        std::swap(o_, other.o_);
        return *this;
    }
    ~Obj() {
        if (o_)
            Tcl_DecrRefCount(o_);
    }

    // A list object of the given elements.
    static Obj list(const std::vector<Obj>& items);
    static Obj list(const std::vector<std::string>& items);

    Tcl_Obj* get() const { return o_; }
    // The text as the program uses it: UTF-8 with characters beyond U+FFFF as real 4-byte
    // sequences (Tcl 8.6 keeps them as surrogate pairs internally).
    std::string str() const;

  private:
    Tcl_Obj* o_;
};

class Interp;

// Values that come back from Tcl.
int to_int(Interp& in, const Obj& o);
double to_double(Interp& in, const Obj& o);
bool to_bool(Interp& in, const Obj& o);
std::vector<Obj> to_list(Interp& in, const Obj& o);

// Throws WrongArgs unless a callback got exactly `n` arguments; `usage` names them ("x y").
void check_args(const std::vector<Obj>& args, std::size_t n, const char* usage);

// Runs `fn` where an exception may not pass (destructors, teardown) and writes any failure to
// standard error with `what` in front, so that nothing fails unseen.
void report_failure(const char* what, const char* message) noexcept;
template <class F> void try_call(const char* what, F&& fn) noexcept {
    try {
        fn();
    } catch (const std::exception& e) {
        report_failure(what, e.what());
    } catch (...) {
        report_failure(what, "unknown exception");
    }
}

struct CommandData;

// A C++ function reachable from Tcl under a generated command name. The command lives as long
// as this object, and this object knows when Tcl deletes the command first (interpreter
// teardown, `rename name {}`): both lifetimes are tied through the command's token. Binding
// scripts carry only that name and %-fields.
class Command {
  public:
    using Fn = std::function<Obj(const std::vector<Obj>& args)>;
    Command() = default;
    Command(Interp& in, Fn fn);
    Command(Interp& in, std::string name, Fn fn);
    Command(Command&& other) noexcept;
    Command& operator=(Command&& other) noexcept;
    Command(const Command&) = delete;
    Command& operator=(const Command&) = delete;
    ~Command();

    const std::string& name() const { return name_; }
    // A binding script: the command name followed by the given %-fields, e.g. "%X %Y".
    std::string script(std::string_view fields = {}) const;

    // Whether the Tcl command still exists.
    bool alive() const { return token_ != nullptr; }

  private:
    friend struct CommandData;
    void adopt(Command&& other) noexcept;
    void release() noexcept;
    Interp* in_ = nullptr;
    std::string name_;
    Tcl_Command token_ = nullptr;
    CommandData* data_ = nullptr;
};

// Adapts a callback that returns nothing.
Command::Fn procedure(std::function<void(const std::vector<Obj>&)> fn);

class Interp {
  public:
    // Creates the interpreter and initialises Tcl and Tk (which opens the display).
    Interp();
    ~Interp();
    Interp(const Interp&) = delete;
    Interp& operator=(const Interp&) = delete;

    Tcl_Interp* raw() const { return interp_; }

    // Runs one command given as separate words; throws tk::Error with Tcl's message.
    Obj evalv(const std::vector<Obj>& words);
    template <class... A> Obj call(A&&... words) {
        return evalv(std::vector<Obj>{Obj(std::forward<A>(words))...});
    }
    // Runs a constant script of the program's own (never text built from data).
    Obj eval_constant(const char* script);

    // A fresh, unique Tcl command or widget name part.
    std::string unique(std::string_view prefix);

    // Processes pending events until none is left (Tcl's "update").
    void update();
    // Runs the event loop until no main window is left.
    void main_loop();
    // Whether Tk's main window still exists: after `destroy .` Tk commands fail, so teardown
    // code asks this before it tidies up windows.
    bool has_main_window() const;

    // What the background-error handler wrote last (for diagnostics and tests).
    const std::string& last_background_error() const { return last_bg_error_; }

  private:
    friend class Command;
    Tcl_Interp* interp_;
    unsigned long counter_ = 0;
    std::string last_bg_error_;
    std::unique_ptr<Command> bgerror_;
    std::unique_ptr<Command> window_owner_;
};

} // namespace tk
