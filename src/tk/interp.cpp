#include "tk/interp.h"

#include "base/diagnostics.h"
#include "tk/window_owner.h"

#include <tk.h>

#include <utility>

namespace tk {

// What Tcl holds for one command: the function and, while it lives, the C++ owner.
struct CommandData {
    Command::Fn fn;
    Command* owner = nullptr;

    // Tcl deletes the command (its owner's release(), `rename`, or the interpreter's end).
    static void deleted(ClientData cd) {
        auto* data = static_cast<CommandData*>(cd);
        if (data->owner) {
            data->owner->token_ = nullptr;
            data->owner->data_ = nullptr;
        }
        delete data;
    }
};

namespace {

int command_proc(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    auto* data = static_cast<CommandData*>(cd);
    try {
        std::vector<Obj> args;
        args.reserve(static_cast<size_t>(objc > 0 ? objc - 1 : 0));
        for (int i = 1; i < objc; ++i)
            args.emplace_back(objv[i]);
        Obj result = data->fn(args);
        Tcl_SetObjResult(interp, result.get());
        return TCL_OK;
    } catch (const WrongArgs& e) {
        Tcl_WrongNumArgs(interp, 1, objv, e.usage().c_str());
        return TCL_ERROR;
    } catch (const std::exception& e) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj(e.what(), -1));
        return TCL_ERROR;
    } catch (...) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj("unknown C++ exception", -1));
        return TCL_ERROR;
    }
}

// Tcl's -errorinfo without the message it starts with, its lines joined by " / ":
// `while executing "::pc::cb53" / ("after" script)`.
std::string one_line_trace(const std::string& info, const std::string& message) {
    std::string_view rest(info);
    if (rest.starts_with(message))
        rest.remove_prefix(message.size());
    std::string out;
    bool line_start = true;
    for (char c : rest) {
        if (c == '\n') {
            line_start = true;
            continue;
        }
        if (line_start && c == ' ')
            continue;
        if (line_start && !out.empty())
            out += " / ";
        line_start = false;
        out += c;
    }
    return out;
}

std::string interp_message(Tcl_Interp* interp) {
    return Obj(Tcl_GetObjResult(interp)).str();
}

} // namespace

Obj Obj::list(const std::vector<Obj>& items) {
    std::vector<Tcl_Obj*> raw;
    raw.reserve(items.size());
    for (const auto& i : items)
        raw.push_back(i.get());
    return Obj(Tcl_NewListObj(static_cast<int>(raw.size()), raw.data()));
}

Obj Obj::list(const std::vector<std::string>& items) {
    std::vector<Obj> objs(items.begin(), items.end());
    return list(objs);
}

std::string Obj::str() const {
    int len = 0;
    const char* s = Tcl_GetStringFromObj(o_, &len);
    // Plain ASCII needs no conversion; everything else goes through Tcl's UTF-8 encoder, which
    // joins surrogate pairs into the 4-byte form that the file system and C++ expect.
    bool ascii = true;
    for (int i = 0; i < len && ascii; ++i)
        ascii = static_cast<unsigned char>(s[i]) < 0x80;
    if (ascii)
        return std::string(s, static_cast<size_t>(len));
    static Tcl_Encoding utf8 = Tcl_GetEncoding(nullptr, "utf-8");
    Tcl_DString ds;
    Tcl_UtfToExternalDString(utf8, s, len, &ds);
    std::string out(Tcl_DStringValue(&ds), static_cast<size_t>(Tcl_DStringLength(&ds)));
    Tcl_DStringFree(&ds);
    return out;
}

int to_int(Interp& in, const Obj& o) {
    int v = 0;
    if (Tcl_GetIntFromObj(in.raw(), o.get(), &v) != TCL_OK)
        throw Error(interp_message(in.raw()));
    return v;
}

double to_double(Interp& in, const Obj& o) {
    double v = 0;
    if (Tcl_GetDoubleFromObj(in.raw(), o.get(), &v) != TCL_OK)
        throw Error(interp_message(in.raw()));
    return v;
}

bool to_bool(Interp& in, const Obj& o) {
    int v = 0;
    if (Tcl_GetBooleanFromObj(in.raw(), o.get(), &v) != TCL_OK)
        throw Error(interp_message(in.raw()));
    return v != 0;
}

void check_args(const std::vector<Obj>& args, std::size_t n, const char* usage) {
    if (args.size() != n)
        throw WrongArgs(usage);
}

void report_failure(const char* what, const char* message) noexcept {
    base::diagnose(what, message);
}

std::vector<Obj> to_list(Interp& in, const Obj& o) {
    int n = 0;
    Tcl_Obj** items = nullptr;
    if (Tcl_ListObjGetElements(in.raw(), o.get(), &n, &items) != TCL_OK)
        throw Error(interp_message(in.raw()));
    return std::vector<Obj>(items, items + n);
}

Command::Command(Interp& in, Fn fn) : Command(in, "::pc::cb" + in.unique(""), std::move(fn)) {}

Command::Command(Interp& in, std::string name, Fn fn) : in_(&in), name_(std::move(name)) {
    data_ = new CommandData{std::move(fn), this};
    token_ =
        Tcl_CreateObjCommand(in.raw(), name_.c_str(), command_proc, data_, CommandData::deleted);
}

Command::Command(Command&& other) noexcept {
    adopt(std::move(other));
}

Command& Command::operator=(Command&& other) noexcept {
    if (this != &other) {
        release();
        adopt(std::move(other));
    }
    return *this;
}

Command::~Command() {
    release();
}

void Command::adopt(Command&& other) noexcept {
    in_ = std::exchange(other.in_, nullptr);
    name_ = std::move(other.name_);
    token_ = std::exchange(other.token_, nullptr);
    data_ = std::exchange(other.data_, nullptr);
    if (data_)
        data_->owner = this;
}

void Command::release() noexcept {
    // A command Tcl already deleted has cleared token_; one whose name was taken over by
    // another command is still removed by its own token, never by name.
    if (token_ && !Tcl_InterpDeleted(in_->raw()))
        Tcl_DeleteCommandFromToken(in_->raw(), token_);
    else if (data_)
        data_->owner = nullptr; // the interpreter's end deletes it; nobody to tell then
    token_ = nullptr;
    data_ = nullptr;
    in_ = nullptr;
}

std::string Command::script(std::string_view fields) const {
    std::string s = name_;
    if (!fields.empty()) {
        s += ' ';
        s += fields;
    }
    return s;
}

Command::Fn procedure(std::function<void(const std::vector<Obj>&)> fn) {
    return [fn = std::move(fn)](const std::vector<Obj>& args) {
        fn(args);
        return Obj();
    };
}

Interp::Interp() : interp_(Tcl_CreateInterp()) {
    if (Tcl_Init(interp_) != TCL_OK || Tk_Init(interp_) != TCL_OK) {
        std::string msg = interp_message(interp_);
        Tcl_DeleteInterp(interp_);
        interp_ = nullptr;
        throw Error(msg);
    }
    Tcl_Eval(interp_, "namespace eval ::pc {}");
    // Errors inside event handlers go to standard error and the event loop goes on; Tk's own
    // handler would open a dialog instead. `interp bgerror` calls the handler with the message
    // and the options dictionary, whose -errorinfo says where the error happened: it goes on the
    // same line, so that each error stays one line of the log.
    bgerror_ = std::make_unique<Command>(
        *this, "::pc::bgerror", procedure([this](const std::vector<Obj>& args) {
            check_args(args, 2, "message options");
            last_bg_error_ = args[0].str();
            Tcl_Obj* info = nullptr;
            Obj key("-errorinfo");
            std::string trace;
            if (Tcl_DictObjGet(nullptr, args[1].get(), key.get(), &info) == TCL_OK && info)
                trace = one_line_trace(Obj(info).str(), last_bg_error_);
            base::diagnose("Error in event handler",
                           trace.empty() ? last_bg_error_ : last_bg_error_ + " [" + trace + "]");
        }));
    call("interp", "bgerror", "", "::pc::bgerror");
    window_owner_ = std::make_unique<Command>(mark_toplevels_with_process(*this));
}

Interp::~Interp() {
    if (!interp_)
        return;
    bgerror_.reset();
    window_owner_.reset();
    Tcl_Preserve(interp_);
    if (!Tcl_InterpDeleted(interp_))
        Tcl_DeleteInterp(interp_);
    Tcl_Release(interp_);
}

Obj Interp::evalv(const std::vector<Obj>& words) {
    std::vector<Tcl_Obj*> raw;
    raw.reserve(words.size());
    for (const auto& w : words)
        raw.push_back(w.get());
    if (Tcl_EvalObjv(interp_, static_cast<int>(raw.size()), raw.data(), TCL_EVAL_GLOBAL) != TCL_OK)
        throw Error(interp_message(interp_));
    return Obj(Tcl_GetObjResult(interp_));
}

Obj Interp::eval_constant(const char* script) {
    if (Tcl_EvalEx(interp_, script, -1, TCL_EVAL_GLOBAL) != TCL_OK)
        throw Error(interp_message(interp_));
    return Obj(Tcl_GetObjResult(interp_));
}

std::string Interp::unique(std::string_view prefix) {
    return std::string(prefix) + std::to_string(++counter_);
}

void Interp::update() {
    while (Tcl_DoOneEvent(TCL_DONT_WAIT)) {
    }
}

bool Interp::has_main_window() const {
    return interp_ && !Tcl_InterpDeleted(interp_) && Tk_MainWindow(interp_) != nullptr;
}

void Interp::main_loop() {
    Tk_MainLoop();
}

} // namespace tk
