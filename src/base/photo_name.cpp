#include "base/photo_name.h"

namespace base {

bool accepted_photo_name(std::string_view name) {
    return name.ends_with(".jpg") || name.ends_with(".png") || name.ends_with(".JPG");
}

} // namespace base
