#include "widgets/AlbumRowNumbers.h"

namespace {

// The numbers' own binding tag, in place of the Listbox class's: a press on them selects in
// the album list, never in the numbers.
const char* const numbers_tag = "PcAlbumRowNumbers";

} // namespace

AlbumRowNumbers::AlbumRowNumbers(const tk::Widget& parent, const tk::Widget& rows,
                                 const tk::Widget& scrollbar)
    : rows_(rows), scrollbar_(scrollbar) {
    auto& in = rows_.interp();
    numbers_ = tk::Widget::create(in, "listbox", parent, "-width", 6, "-justify", "right",
                                  "-takefocus", 0, "-exportselection", 0, "-activestyle", "none",
                                  "-foreground", "#555555", "-selectforeground", "#555555");
    // Same border and ring as the rows, so that each number stands at its row's height.
    for (const char* option : {"-borderwidth", "-highlightthickness", "-relief", "-background",
                               "-selectbackground", "-selectborderwidth"})
        numbers_.configure(option, rows_.cget(option));
    numbers_.configure("-highlightbackground", rows_.cget("-highlightbackground"));
    // At the right of the album list's visible part: the photo strip, drawn later, covers the
    // list's last pixels.
    in.call("place", numbers_.path(), "-relx", visible_right, "-rely", 0.75, "-relheight", 0.25,
            "-anchor", "ne");

    // The rows scroll the scrollbar and the numbers alike.
    auto& scrolled =
        commands_.emplace_back(in, tk::procedure([this](const std::vector<tk::Obj>& args) {
                                   std::vector<tk::Obj> words{scrollbar_.path(), "set"};
                                   words.insert(words.end(), args.begin(), args.end());
                                   rows_.interp().evalv(words);
                                   if (!args.empty())
                                       numbers_("yview", "moveto", args[0]);
                               }));
    rows_.configure("-yscrollcommand", scrolled.name());

    in.call("bindtags", numbers_.path(), tk::Obj::list(std::vector<std::string>{numbers_tag}));
    auto& pressed =
        commands_.emplace_back(in, tk::procedure([this](const std::vector<tk::Obj>& a) {
                                   tk::check_args(a, 1, "y");
                                   auto& i = rows_.interp();
                                   const tk::Obj row = rows_("nearest", a[0]);
                                   if (tk::to_int(i, rows_("size")) == 0)
                                       return;
                                   rows_("selection", "clear", 0, "end");
                                   rows_("selection", "set", row);
                                   rows_("activate", row);
                                   i.call("event", "generate", rows_.path(), "<<ListboxSelect>>");
                               }));
    in.call("bind", numbers_tag, "<ButtonPress-1>", pressed.script("%y"));
    auto& selected = commands_.emplace_back(
        in, tk::procedure([this](const std::vector<tk::Obj>&) { follow_selection(); }));
    in.call("bind", rows_.path(), "<<ListboxSelect>>", "+" + selected.script());
}

AlbumRowNumbers::~AlbumRowNumbers() {
    tk::try_call("removing the album rows' numbers", [&] { numbers_.destroy(); });
}

std::string AlbumRowNumbers::text_for(size_t row, size_t count) {
    // Rows past the ninth have no number key.
    const std::string key = row < 9 ? std::to_string(row + 1) + " " : "";
    return key + "· " + std::to_string(count);
}

void AlbumRowNumbers::update(const std::vector<size_t>& counts) {
    numbers_.configure("-font", rows_.cget("-font"));
    numbers_("delete", 0, "end");
    for (size_t i = 0; i < counts.size(); ++i)
        numbers_("insert", "end", text_for(i, counts[i]));
    const auto view = tk::to_list(rows_.interp(), rows_("yview"));
    if (!view.empty())
        numbers_("yview", "moveto", view[0]);
    follow_selection();
}

void AlbumRowNumbers::follow_selection() {
    numbers_("selection", "clear", 0, "end");
    for (auto& row : tk::to_list(rows_.interp(), rows_("curselection")))
        numbers_("selection", "set", row);
}
