#include "settings/setting.h"

namespace settings {

Json s() {
    Json d = Json::object();
    d["bg_color"] = "white";            // Tk colour name of the window backgrounds
    d["alpha"] = "1";                   // window opacity, handed to "-alpha" as it stands
    d["text_font"] = "Microsoft YaHei"; // font family of the controls
    d["text_size"] = 16;                // font size of the controls, in points
    d["arrow_up"] = "0up.png";          // window icon, looked up with path()
    d["arrow_down"] = "0down.png";      // kept in the file, read by nothing
    d["shortcut"] = "<Alt-q>";          // kept in the file, read by nothing
    d["sound_file"] = "msg.wav";        // kept in the file, read by nothing
    d["sound_on"] = false;              // export also copies photos into one folder per album
    d["watchlist"] = "config.xlsx";     // kept in the file, read by nothing
    d["qrcode"] = "weixin.png";         // kept in the file, read by nothing
    d["restminutes"] = 5;               // kept in the file, read by nothing
    d["workminutes"] = 30;              // kept in the file, read by nothing
    return d;
}

const Json& added_defaults() {
    static const Json d = [] {
        Json o = Json::object();
        o["small_pictures"] = false;  // workbook pictures reduced to 320 pixels on the long side
        o["original_copies"] = false; // album-folder copies are the photo files' own bytes
        o["xmp_sidecars"] = false;    // albums written as keywords into XMP sidecars
        o["cell_cache_mib"] = 1024;   // bound of the cache of exact cells, in MiB; 0 turns it off
        return o;
    }();
    return d;
}

} // namespace settings
