#include "widgets/WindowPlace.h"

#include "tk/screen_scale.h"

#include <charconv>
#include <cstdio>

namespace {

const char* const bind_tag = "PcWindowPlace";

// Parses one decimal integer with an optional sign at `s`, advancing it.
bool read_int(std::string_view& s, int& out, bool sign_allowed) {
    const char* b = s.data();
    const char* e = s.data() + s.size();
    if (!sign_allowed && b != e && (*b == '-' || *b == '+'))
        return false;
    if (b != e && *b == '+')
        ++b;
    auto [p, ec] = std::from_chars(b, e, out);
    if (ec != std::errc{} || p == b)
        return false;
    s.remove_prefix(static_cast<size_t>(p - s.data()));
    return true;
}

} // namespace

std::optional<WindowPlacement> parse_placement(const std::string& text) {
    std::string_view s = text;
    WindowPlacement p;
    constexpr std::string_view zoomed = "zoomed ";
    if (s.substr(0, zoomed.size()) == zoomed) {
        p.zoomed = true;
        s.remove_prefix(zoomed.size());
    }
    if (!read_int(s, p.width, false) || s.empty() || s.front() != 'x')
        return std::nullopt;
    s.remove_prefix(1);
    if (!read_int(s, p.height, false))
        return std::nullopt;
    // Below this the window's regions have no room; beyond it no screen has pixels.
    if (p.width < 200 || p.height < 150 || p.width > 32767 || p.height > 32767)
        return std::nullopt;
    if (s.empty())
        return p;
    // "+x+y" or "-x-y" from Tk's own geometry text: only the "+" form comes back from
    // `wm geometry`, and that is the only one written.
    if (s.front() != '+')
        return std::nullopt;
    s.remove_prefix(1);
    int x = 0, y = 0;
    if (!read_int(s, x, true) || s.empty() || s.front() != '+')
        return std::nullopt;
    s.remove_prefix(1);
    if (!read_int(s, y, true) || !s.empty())
        return std::nullopt;
    p.position = std::make_pair(x, y);
    return p;
}

std::string format_placement(const WindowPlacement& p) {
    std::string out = p.zoomed ? "zoomed " : "";
    out += std::to_string(p.width) + "x" + std::to_string(p.height);
    if (p.position)
        out += "+" + std::to_string(p.position->first) + "+" + std::to_string(p.position->second);
    return out;
}

WindowPlace::WindowPlace(tk::Interp& in, const settings::Record& settings, double scale) : in_(in) {
    std::optional<WindowPlacement> kept;
    if (settings.has(key)) {
        const auto& v = settings.get(key);
        if (v.is_string())
            kept = parse_placement(v.get<std::string>());
    }
    WindowPlacement fresh;
    fresh.width = tk::scaled(fresh.width, scale);
    fresh.height = tk::scaled(fresh.height, scale);
    const WindowPlacement p = kept.value_or(fresh);
    WindowPlacement unzoomed = p;
    unzoomed.zoomed = false;
    in_.call("wm", "geometry", ".", format_placement(unzoomed));
    if (p.zoomed)
        in_.call("wm", "attributes", ".", "-zoomed", 1);
    mapped_ = tk::Command(in_, tk::procedure([this](const std::vector<tk::Obj>&) {
                              if (opened_.empty())
                                  opened_ = format_placement(current());
                          }));
    // A tag of its own on "." alone: a binding on "." itself would also run for every widget
    // inside the window.
    auto tags = tk::to_list(in_, in_.call("bindtags", "."));
    tags.insert(tags.begin(), tk::Obj(bind_tag));
    in_.call("bindtags", ".", tk::Obj::list(tags));
    in_.call("bind", bind_tag, "<Map>", mapped_.script());
}

WindowPlacement WindowPlace::current() const {
    if (before_fullscreen_)
        return *before_fullscreen_;
    auto p = parse_placement(in_.call("wm", "geometry", ".").str());
    WindowPlacement out = p.value_or(WindowPlacement{});
    out.zoomed = in_.call("wm", "attributes", ".", "-zoomed").str() == "1";
    return out;
}

void WindowPlace::toggle_fullscreen() {
    if (!fullscreen_)
        before_fullscreen_ = current();
    fullscreen_ = !fullscreen_;
    in_.call("wm", "attributes", ".", "-fullscreen", fullscreen_ ? 1 : 0);
    if (!fullscreen_)
        before_fullscreen_.reset();
}

bool WindowPlace::store(settings::Record& settings) {
    const std::string now = format_placement(current());
    if (!settings.has(key) && (opened_.empty() || now == opened_))
        return false; // left as it opened: the file stays as it was
    if (settings.has(key) && settings.get(key) == settings::Json(now))
        return false;
    settings.set(key, now);
    return true;
}
