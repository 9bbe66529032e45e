// Beside each row of the album list, its number key and how many photos its album holds:
// "1 · 12" for the first row, "· 12" past the ninth. A narrow list of its own over the right
// edge of the album list, scrolled with it, so the rows' own text stays the album's name.
// A press on it selects the row under the pointer as a press on the row would.
#pragma once

#include "tk/interp.h"
#include "tk/widget.h"

#include <cstddef>
#include <string>
#include <vector>

class AlbumRowNumbers {
  public:
    // `rows` is the album list and `scrollbar` the scrollbar that follows it; both are children
    // of `parent`, as the numbers become.
    AlbumRowNumbers(const tk::Widget& parent, const tk::Widget& rows, const tk::Widget& scrollbar);
    ~AlbumRowNumbers();
    AlbumRowNumbers(const AlbumRowNumbers&) = delete;
    AlbumRowNumbers& operator=(const AlbumRowNumbers&) = delete;

    // `counts[i]`: the photos of row i's album. Also takes the rows' font and selection.
    void update(const std::vector<size_t>& counts);
    static std::string text_for(size_t row, size_t count);
    // Where the album list stops being visible, as a fraction of the main window's width: the
    // photo region starts there. The list spans 0.75 to 1.0 of the height.
    static constexpr double visible_right = 0.16;
    const tk::Widget& widget() const { return numbers_; }

  private:
    void follow_selection();

    tk::Widget rows_;
    tk::Widget scrollbar_;
    tk::Widget numbers_;
    std::vector<tk::Command> commands_;
};
