#include "widgets/ControlFont.h"

#include <algorithm>
#include <iostream>
#include <optional>

int drawn_font_size(int size) {
    const int drawn = std::clamp(size, -max_drawn_font_size, max_drawn_font_size);
    // Every control asks for the font: one line per value, not one per control.
    static std::optional<int> told;
    if (drawn != size && told != size) {
        told = size;
        std::cerr << "text_size " << size << " is too large to draw; the controls use " << drawn
                  << " (the settings keep " << size << ")" << std::endl;
    }
    return drawn;
}
