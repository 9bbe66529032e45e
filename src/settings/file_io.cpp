#include "settings/file_io.h"

#include "base/atomic_file.h"
#include "base/error.h"
#include "base/file.h"
#include "settings/error.h"

namespace settings {

namespace {

// The settings layer's own shape of a file error: "<file>: <action>: <reason>".
template <class Op> auto in_settings_shape(Op&& op) {
    try {
        return op();
    } catch (const base::Error& e) {
        throw Error(e);
    }
}

} // namespace

std::string read_bytes(const std::string& f) {
    // A FIFO would block start-up before any window shows; a device may never end.
    base::ReadOptions o;
    o.regular_only = true;
    return in_settings_shape([&] { return base::read_file(f, "cannot read", o); });
}

void remove_stale_temporaries(const std::string& f) {
    base::remove_stale_temp_files_of(f);
}

void write_atomic(const std::string& f, std::string_view bytes) {
    base::ReplaceOptions o;
    o.follow_links = true;
    in_settings_shape([&] { base::replace_file(f, bytes, "cannot write", o); });
}

} // namespace settings
