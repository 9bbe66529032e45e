#include "export/sidecar.h"

#include "base/utf8.h"
#include "export/error.h"
#include "export/sidecar_xml.h"

#include <algorithm>
#include <cstdlib>
#include <exiv2/exiv2.hpp>
#include <mutex>
#include <optional>

namespace exporting {

namespace {

// A property this program owns, as exiv2 names it and as it stands in the file. Each is edited
// by edit_list or edit_text below and has its field in SidecarOwned and its kind in the record.
struct Owned {
    const char* key;
    XmpProperty xml;
};
constexpr Owned subject_property{"Xmp.dc.subject",
                                 {"http://purl.org/dc/elements/1.1/", "subject", "dc"}};
constexpr Owned hierarchy_property{
    "Xmp.lr.hierarchicalSubject",
    {"http://ns.adobe.com/lightroom/1.0/", "hierarchicalSubject", "lr"}};
constexpr Owned label_property{"Xmp.xmp.Label", {"http://ns.adobe.com/xap/1.0/", "Label", "xmp"}};
// Every XMP packet is RDF; a file that never names its namespace is something else (XML of
// another kind, which the XMP toolkit would read as an empty packet and we would overwrite).
constexpr const char* write_action = "cannot write XMP sidecar";
// A new sidecar before the merge: no property yet.
constexpr const char* new_packet =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
    " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
    "  <rdf:Description rdf:about=\"\"\n"
    "    xmlns:dc=\"http://purl.org/dc/elements/1.1/\"\n"
    "    xmlns:lr=\"http://ns.adobe.com/lightroom/1.0/\">\n"
    "  </rdf:Description>\n"
    " </rdf:RDF>\n"
    "</x:xmpmeta>\n";
constexpr std::string_view rdf_namespace = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";

// Characters XML 1.0 allows in text (surrogates and code points past U+10FFFF are no UTF-8).
bool xml_char(char32_t c) {
    return c == 0x9 || c == 0xa || c == 0xd || (c >= 0x20 && c <= 0xd7ff) ||
           (c >= 0xe000 && c <= 0xfffd) || c >= 0x10000;
}

// Advances `i` past the character at album[i] when it may stand in keyword text as it is.
bool plain_char_at(std::string_view album, std::size_t& i) {
    std::size_t next = i;
    const auto c = base::next_code_point(album, next);
    if (!c || !xml_char(*c))
        return false;
    i = next;
    return true;
}

// exiv2 reports parse failures through its log, not through decode's result: while a parse
// runs on this thread, the messages are collected for the error instead of going to stderr.
thread_local std::string* collected = nullptr;

void exiv2_message(int level, const char* text) {
    if (!collected) {
        Exiv2::LogMsg::defaultHandler(level, text);
        return;
    }
    std::string line = text ? text : "";
    while (!line.empty() && (line.back() == '\n' || line.back() == ' '))
        line.pop_back();
    if (!collected->empty())
        *collected += "; ";
    *collected += line;
}

class Collecting {
  public:
    explicit Collecting(std::string& into) { collected = &into; }
    ~Collecting() { collected = nullptr; }
    Collecting(const Collecting&) = delete;
    Collecting& operator=(const Collecting&) = delete;
};

// exiv2 calls the lock around its calls into the XMP toolkit, which keeps global state; the
// toolkit may re-enter (registering a namespace while parsing), hence recursive.
std::recursive_mutex toolkit_lock;

void lock_toolkit(void* data, bool lock) {
    auto* m = static_cast<std::recursive_mutex*>(data);
    if (lock)
        m->lock();
    else
        m->unlock();
}

void init_exiv2() {
    static std::once_flag once;
    std::call_once(once, [] {
        Exiv2::LogMsg::setHandler(exiv2_message);
        Exiv2::XmpParser::initialize(lock_toolkit, &toolkit_lock);
        // exiv2 keeps the namespaces it learnt from sidecars in memory it frees only here.
        std::atexit([] { Exiv2::XmpParser::terminate(); });
    });
}

bool blank(std::string_view bytes) {
    return bytes.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

Exiv2::XmpData parse(std::string_view bytes, const std::string& path) {
    init_exiv2();
    Exiv2::XmpData data;
    if (blank(bytes))
        return data;
    if (bytes.find(rdf_namespace) == std::string_view::npos)
        throw Error(unreadable_sidecar, path, "the file holds no XMP (no RDF)");
    std::string messages;
    int rc = 0;
    try {
        Collecting c(messages);
        rc = Exiv2::XmpParser::decode(data, std::string(bytes));
    } catch (const Exiv2::AnyError& e) {
        throw Error(unreadable_sidecar, path, e.what());
    }
    if (rc != 0)
        throw Error(unreadable_sidecar, path,
                    messages.empty() ? "exiv2 cannot parse it (" + std::to_string(rc) + ")"
                                     : messages);
    return data;
}

struct Items {
    std::vector<std::string> values;
    Exiv2::TypeId type = Exiv2::xmpBag; // a Seq stays a Seq
};

Items items(const Exiv2::XmpData& data, const char* key) {
    Items out;
    auto it = data.findKey(Exiv2::XmpKey(key));
    if (it == data.end())
        return out;
    const Exiv2::Value& v = it->value();
    const auto type = v.typeId();
    if (type == Exiv2::xmpBag || type == Exiv2::xmpSeq || type == Exiv2::xmpAlt) {
        out.type = type;
        for (long i = 0; i < v.count(); ++i)
            out.values.push_back(v.toString(i));
    } else {
        out.values.push_back(v.toString()); // a lone text where a list belongs: kept as an item
    }
    return out;
}

void set_items(Exiv2::XmpData& data, const char* key, const Items& items) {
    auto it = data.findKey(Exiv2::XmpKey(key));
    if (it != data.end())
        data.erase(it);
    if (items.values.empty())
        return;
    Exiv2::XmpArrayValue v(items.type);
    for (const auto& item : items.values)
        v.read(item);
    data.add(Exiv2::XmpKey(key), &v);
}

bool contains(const std::vector<std::string>& v, const std::string& s) {
    return std::find(v.begin(), v.end(), s) != v.end();
}

const char* array_type(Exiv2::TypeId type) {
    return type == Exiv2::xmpSeq ? "Seq" : type == Exiv2::xmpAlt ? "Alt" : "Bag";
}

// Takes out of the list `p` what this program put in (`ours`) and `wanted` no longer holds,
// and adds each item of `wanted` that is missing: in the file's text `xml`, and in `data`, the
// properties exiv2 must read in the result. Returns what this program has put in now.
std::set<std::string> edit_list(SidecarXml& xml, Exiv2::XmpData& data, const Owned& p,
                                const std::vector<std::string>& wanted,
                                const std::set<std::string>& ours, bool& changed) {
    Items now = items(data, p.key);
    Items next{{}, now.type};
    std::set<std::string> drop;
    for (const auto& item : now.values) {
        if (!ours.count(item) || contains(wanted, item))
            next.values.push_back(item);
        else
            drop.insert(item);
    }
    std::set<std::string> owned;
    std::vector<std::string> add;
    for (const auto& w : wanted) {
        if (!contains(next.values, w)) {
            next.values.push_back(w);
            add.push_back(w);
            owned.insert(w);
        } else if (ours.count(w)) {
            owned.insert(w);
        }
    }
    if (next.values != now.values) {
        xml.edit_list(p.xml, drop, add, array_type(now.type));
        set_items(data, p.key, next);
        changed = true;
    }
    return owned;
}

// A text property this program owns: set to `wanted` (and then ours), or with nothing wanted,
// taken out when it holds what this program put in (`ours`); a value anyone else wrote stays.
// Returns what this program has put in now.
std::set<std::string> edit_text(SidecarXml& xml, Exiv2::XmpData& data, const Owned& p,
                                const std::optional<std::string>& wanted,
                                const std::set<std::string>& ours, bool& changed) {
    auto it = data.findKey(Exiv2::XmpKey(p.key));
    const std::optional<std::string> now =
        it == data.end() ? std::nullopt : std::optional(it->toString());
    if (wanted) {
        if (now != wanted) {
            xml.set_text(p.xml, *wanted);
            if (it != data.end())
                data.erase(it);
            data[p.key] = *wanted;
            changed = true;
        }
        return {*wanted};
    }
    if (now && ours.count(*now)) {
        xml.remove(p.xml);
        data.erase(it);
        changed = true;
    }
    return {};
}

// Every property as exiv2 reads it (name, type, value), in one order.
std::vector<std::string> properties(const Exiv2::XmpData& data) {
    std::vector<std::string> out;
    for (const auto& d : data)
        out.push_back(d.key() + '\0' + d.typeName() + '\0' + d.toString());
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace

std::string keyword_text(std::string_view album) {
    bool plain = true;
    for (std::size_t i = 0; i < album.size() && plain;)
        plain = plain_char_at(album, i);
    if (plain)
        return std::string(album);
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (std::size_t i = 0; i < album.size();) {
        const std::size_t start = i;
        if (album[i] != '%' && plain_char_at(album, i)) {
            out.append(album.substr(start, i - start));
            continue;
        }
        const auto b = static_cast<unsigned char>(album[i++]);
        out += '%';
        out += hex[b >> 4];
        out += hex[b & 0xf];
    }
    return out;
}

SidecarMerge merge_sidecar(std::string_view existing, const std::vector<std::string>& albums,
                           const SidecarOwned& before, const std::string& path) {
    Exiv2::XmpData data = parse(existing, path);
    std::optional<SidecarXml> xml;
    try {
        xml.emplace(blank(existing) ? std::string(new_packet) : std::string(existing));
    } catch (const std::exception& e) {
        throw Error(unreadable_sidecar, path, e.what());
    }
    std::vector<std::string> subject, hierarchy;
    for (const auto& a : albums) {
        if (a.empty() || contains(subject, a))
            continue; // exiv2 drops empty items; an album without a name has no keyword
        subject.push_back(a);
        hierarchy.push_back(std::string(keyword_root) + "|" + a);
    }
    SidecarMerge m;
    m.changed = false;
    try {
        m.owned.subject =
            edit_list(*xml, data, subject_property, subject, before.subject, m.changed);
        m.owned.hierarchy =
            edit_list(*xml, data, hierarchy_property, hierarchy, before.hierarchy, m.changed);
        // The label is the user's (darktable and digiKam read it as a colour): one this program
        // wrote in earlier exports is taken out, and none is written.
        m.owned.label =
            edit_text(*xml, data, label_property, std::nullopt, before.label, m.changed);
    } catch (const std::runtime_error& e) {
        throw Error(write_action, path, e.what());
    }
    if (!m.changed)
        return m;
    // The text was edited, not written anew from exiv2's model: what exiv2 reads in it must be
    // exactly that model, ours edited and everything else as it was.
    const Exiv2::XmpData result = parse(xml->text(), path);
    if (properties(result) != properties(data))
        throw Error(write_action, path,
                    "the merge would change more than the album keywords, so it is left as it is");
    if (!result.empty())
        m.xmp = xml->text();
    return m;
}

SidecarKeywords read_sidecar_keywords(std::string_view xmp, const std::string& path) {
    const Exiv2::XmpData data = parse(xmp, path);
    SidecarKeywords k;
    k.subject = items(data, subject_property.key).values;
    k.hierarchy = items(data, hierarchy_property.key).values;
    auto it = data.findKey(Exiv2::XmpKey(label_property.key));
    if (it != data.end())
        k.label = it->toString();
    return k;
}

} // namespace exporting
