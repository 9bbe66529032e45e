#include "tk/variable.h"

namespace tk {

Variable::Variable(Interp& in, const std::string& prefix) : in_(in), name_(in.unique(prefix)) {}

Variable::~Variable() {
    // Unsetting a variable that does not exist is no error; a deleted interpreter took it along.
    if (in_.raw() && !Tcl_InterpDeleted(in_.raw()))
        Tcl_UnsetVar(in_.raw(), name_.c_str(), TCL_GLOBAL_ONLY);
}

Obj Variable::get() const {
    return in_.call("set", name_);
}

void Variable::set(const Obj& value) const {
    in_.call("set", name_, value);
}

} // namespace tk
