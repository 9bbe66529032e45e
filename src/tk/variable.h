// A global Tcl variable owned by one C++ object, for widgets that take -variable or
// -textvariable.
#pragma once

#include "tk/interp.h"

#include <string>

namespace tk {

// A global variable of a fresh name starting with `prefix`, unset when this object goes.
class Variable {
  public:
    Variable(Interp& in, const std::string& prefix);
    ~Variable();
    Variable(const Variable&) = delete;
    Variable& operator=(const Variable&) = delete;

    const std::string& name() const { return name_; }
    Obj get() const;
    void set(const Obj& value) const;

  private:
    Interp& in_;
    std::string name_;
};

} // namespace tk
