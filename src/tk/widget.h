// A small value handle on one Tk widget: its interpreter and path name.
#pragma once

#include "tk/interp.h"

#include <string>

namespace tk {

class Widget {
  public:
    Widget() = default;
    Widget(Interp& in, std::string path) : in_(&in), path_(std::move(path)) {}

    // Creates a widget of Tk class command `type` ("label", "canvas", ...) as a new child of
    // `parent`, with the given option words.
    template <class... A>
    static Widget create(Interp& in, const char* type, const Widget& parent, A&&... options) {
        std::string path = child_path(in, parent.path());
        in.call(type, path, std::forward<A>(options)...);
        return Widget(in, path);
    }
    static Widget root(Interp& in) { return Widget(in, "."); }

    const std::string& path() const { return path_; }
    Interp& interp() const { return *in_; }
    explicit operator bool() const { return in_ != nullptr; }

    // Runs a widget subcommand: w("configure", "-text", t) is `$w configure -text $t`.
    template <class... A> Obj operator()(A&&... words) const {
        return in_->call(path_, std::forward<A>(words)...);
    }
    template <class... A> void configure(A&&... options) const {
        in_->call(path_, "configure", std::forward<A>(options)...);
    }
    std::string cget(const char* option) const { return in_->call(path_, "cget", option).str(); }
    template <class... A> void place(A&&... options) const {
        in_->call("place", path_, std::forward<A>(options)...);
    }
    template <class... A> void pack(A&&... options) const {
        in_->call("pack", path_, std::forward<A>(options)...);
    }
    template <class... A> void grid(A&&... options) const {
        in_->call("grid", path_, std::forward<A>(options)...);
    }
    // A command prefix that calls one of this widget's subcommands, as a list object
    // ({path set}) for options such as -yscrollcommand and a scrollbar's -command.
    Obj subcommand(const char* name) const { return Obj::list(std::vector<Obj>{path_, name}); }
    // Binds `event` to a script made only of a command name and %-fields.
    void bind(const char* event, const Command& cmd, std::string_view fields = {}) const {
        in_->call("bind", path_, event, cmd.script(fields));
    }
    int winfo(const char* what) const { return to_int(*in_, in_->call("winfo", what, path_)); }
    bool exists() const { return to_bool(*in_, in_->call("winfo", "exists", path_)); }
    // Destroying an already destroyed widget is harmless, as `destroy` is in Tk.
    void destroy() const { in_->call("destroy", path_); }

    static std::string child_path(Interp& in, const std::string& parent) {
        return (parent == "." ? std::string() : parent) + "." + in.unique("w");
    }

  private:
    Interp* in_ = nullptr;
    std::string path_;
};

} // namespace tk
