/*
 * Edits an XMP packet as text, so that every byte outside an edit stays as it was. scan() parses
 * text_ into elements_, whose entries hold byte offsets into text_, resolved namespaces and the
 * indexes of parent and children. edit_list, set_text and remove look a property up with find(),
 * describe the change as Edit ranges and hand them to apply(), which changes the text and scans it
 * again. Element pointers and offsets taken before an apply() must therefore not be used after it.
 * Markup the scanner cannot accept ends in a std::runtime_error that gives the byte position.
 */
#include "export/sidecar_xml.h"

#include <algorithm>
#include <stdexcept>

namespace exporting {

namespace {

constexpr const char* rdf_ns = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";
constexpr const char* xml_ns = "http://www.w3.org/XML/1998/namespace";
constexpr std::size_t npos = std::string::npos;

bool space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

[[noreturn]] void fail(const std::string& why, std::size_t at) {
    throw std::runtime_error(why + " (at byte " + std::to_string(at) + ")");
}

// Appends one code point as one to four bytes; unescape has already refused anything above
// 0x10ffff. For example 0x9009 takes the three-byte branch: 0xe0|9, 0x80|0, 0x80|9, so e9 80 89.
void put_utf8(std::string& out, unsigned long c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xc0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3f));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xe0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (c & 0x3f));
    } else {
        out += static_cast<char>(0xf0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3f));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (c & 0x3f));
    }
}

// Character data as an XML parser hands it on: references replaced, line ends as '\n'; in an
// attribute's value each white-space character written as it is becomes a space.
std::string unescape(std::string_view raw, std::size_t at, bool attribute = false) {
    std::string out;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        const char c = raw[i];
        // "\r\n" counts as one line end: the '\n' is skipped, so the pair gives a single '\n', or
        // a single space in an attribute.
        if (c == '\r') {
            out += attribute ? ' ' : '\n';
            if (i + 1 < raw.size() && raw[i + 1] == '\n')
                ++i;
            continue;
        }
        if (attribute && (c == '\n' || c == '\t')) {
            out += ' ';
            continue;
        }
        if (c != '&') {
            out += c;
            continue;
        }
        // What a reference yields goes straight to `out` and is not looked at again, so "&amp;lt;"
        // becomes the text "&lt;" and not "<".
        const std::size_t semi = raw.find(';', i);
        if (semi == npos)
            fail("a '&' without ';'", at + i);
        const std::string_view name = raw.substr(i + 1, semi - i - 1);
        if (name == "lt")
            out += '<';
        else if (name == "gt")
            out += '>';
        else if (name == "amp")
            out += '&';
        else if (name == "quot")
            out += '"';
        else if (name == "apos")
            out += '\'';
        else if (name.size() > 1 && name[0] == '#') {
            const bool hex = name[1] == 'x';
            const std::string digits(name.substr(hex ? 2 : 1));
            std::size_t used = 0;
            unsigned long code = 0;
            try {
                code = std::stoul(digits, &used, hex ? 16 : 10);
            } catch (const std::exception&) {
                used = 0;
            }
            // stoul stops at the first character that is no digit, so `used` must reach the end:
            // "12z" gives 12 with used 2 of 3 and is refused. An overflow throws inside the try
            // and arrives here as used 0.
            if (digits.empty() || used != digits.size() || code > 0x10ffff)
                fail("a bad character reference", at + i);
            put_utf8(out, code);
        } else {
            fail("an entity XML does not define", at + i);
        }
        i = semi;
    }
    return out;
}

// The reverse of unescape: white space that a parser would change is written as a reference. A
// '\r' would come back as '\n', and in an attribute a tab or '\n' would come back as a space.
std::string escaped(const std::string& text, bool attribute) {
    std::string out;
    for (const char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        // Escaping '>' as well keeps "]]>" out of the text, which XML forbids in character data.
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += attribute ? "&quot;" : "\"";
            break;
        case '\r':
            out += "&#xD;";
            break;
        case '\t':
            out += attribute ? "&#x9;" : "\t";
            break;
        case '\n':
            out += attribute ? "&#xA;" : "\n";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// Ends element names and attribute names alike; gives t.size() when the text runs out first, so
// callers check the position before reading there.
std::size_t name_end(const std::string& t, std::size_t i) {
    while (i < t.size() && !space(t[i]) && t[i] != '/' && t[i] != '>' && t[i] != '=')
        ++i;
    return i;
}

} // namespace

SidecarXml::SidecarXml(std::string text) : text_(std::move(text)) {
    scan();
}

// One pass from '<' to '<', with `open` as the stack of elements whose end tag is still to come.
// Elements are stored in the order of their start tags, so a parent has a lower index than its
// children. Indexes are used instead of pointers because elements_ grows during the pass.
void SidecarXml::scan() {
    elements_.clear();
    const std::string& t = text_;
    std::vector<std::size_t> open;
    // The URI `prefix` stands for in the element `e` (its own declarations first).
    const auto resolve = [&](std::size_t e, const std::string& prefix,
                             std::size_t at) -> std::string {
        if (prefix == "xml")
            return xml_ns;
        for (std::size_t i = e; i != npos; i = elements_[i].parent)
            for (const auto& [p, uri] : elements_[i].declared)
                if (p == prefix)
                    return uri;
        if (prefix.empty())
            return "";
        fail("the prefix \"" + prefix + "\" is not declared", at);
    };
    const auto split = [](const std::string& qname, std::string& prefix, std::string& local) {
        const std::size_t colon = qname.find(':');
        prefix = colon == npos ? "" : qname.substr(0, colon);
        local = colon == npos ? qname : qname.substr(colon + 1);
    };
    std::size_t i = 0;
    while (i < t.size()) {
        const std::size_t lt = t.find('<', i);
        const std::size_t text_end = lt == npos ? t.size() : lt;
        if (!open.empty() && text_end > i) {
            Element& e = elements_[open.back()];
            const std::string chars = unescape(std::string_view(t).substr(i, text_end - i), i);
            // Text is collected in pieces, because comments and child elements split it: "a<!-- x
            // -->b" gives "ab". has_text tells real text from mere indentation.
            e.text += chars;
            if (std::any_of(chars.begin(), chars.end(), [](char c) { return !space(c); }))
                e.has_text = true;
        }
        if (lt == npos)
            break;
        i = lt;
        if (t.compare(i, 4, "<!--") == 0) {
            const std::size_t end = t.find("-->", i + 4);
            if (end == npos)
                fail("a comment without its end", i);
            i = end + 3;
        } else if (t.compare(i, 9, "<![CDATA[") == 0) {
            const std::size_t end = t.find("]]>", i + 9);
            if (end == npos || open.empty())
                fail("character data outside an element or without its end", i);
            Element& e = elements_[open.back()];
            e.text += t.substr(i + 9, end - i - 9);
            e.has_text = true;
            i = end + 3;
        } else if (t.compare(i, 2, "<?") == 0) {
            // Skipped but left in text_, so the xpacket instructions around a packet outlive the
            // edits.
            const std::size_t end = t.find("?>", i + 2);
            if (end == npos)
                fail("a processing instruction without its end", i);
            i = end + 2;
        } else if (t.compare(i, 2, "<!") == 0) {
            // Comments and CDATA also begin with "<!", so they have to be tested before this.
            fail("a document type declaration, which XMP has no use for", i);
        } else if (t.compare(i, 2, "</") == 0) {
            const std::size_t n = name_end(t, i + 2);
            std::size_t gt = n;
            while (gt < t.size() && space(t[gt]))
                ++gt;
            // The end tag must repeat the name of the innermost open element as written, prefix
            // included; a different prefix for the same namespace does not match.
            if (open.empty() || gt >= t.size() || t[gt] != '>' ||
                t.compare(i + 2, n - i - 2, elements_[open.back()].qname) != 0)
                fail("an end tag that closes no open element", i);
            Element& e = elements_[open.back()];
            e.end_begin = i;
            e.end = gt + 1;
            open.pop_back();
            i = gt + 1;
        } else {
            if (open.empty() && !elements_.empty())
                fail("a second root element", i);
            Element e;
            e.begin = i;
            e.parent = open.empty() ? npos : open.back();
            const std::size_t n = name_end(t, i + 1);
            e.qname = t.substr(i + 1, n - i - 1);
            if (e.qname.empty())
                fail("a '<' without a name", i);
            std::size_t p = n;
            // Each round reads one attribute or finds the end of the tag. `before` is where the
            // last token ended, ahead of any white space.
            for (;;) {
                const std::size_t before = p;
                while (p < t.size() && space(t[p]))
                    ++p;
                if (p >= t.size())
                    fail("a start tag without its end", i);
                if (t[p] == '>' || t.compare(p, 2, "/>") == 0) {
                    e.self_closing = t[p] == '/';
                    e.start_end = p + (e.self_closing ? 2 : 1);
                    break;
                }
                if (p == before)
                    fail("attributes without space between them", p);
                Attribute a;
                // The range starts at the white space before the name, so cutting out x in <a
                // x="1" y="2"> leaves <a y="2">.
                a.begin = before;
                const std::size_t an = name_end(t, p);
                a.qname = t.substr(p, an - p);
                p = an;
                while (p < t.size() && space(t[p]))
                    ++p;
                if (a.qname.empty() || p >= t.size() || t[p] != '=')
                    fail("an attribute without a value", p);
                ++p;
                while (p < t.size() && space(t[p]))
                    ++p;
                if (p >= t.size() || (t[p] != '"' && t[p] != '\''))
                    fail("an attribute value without quotes", p);
                const std::size_t close = t.find(t[p], p + 1);
                // XML allows no '<' in an attribute value, so one before the closing quote means
                // that the quote belongs to later markup. When there is no '<' at all, find gives
                // npos, the largest value, and the test passes.
                if (close == npos || t.find('<', p + 1) < close)
                    fail("an attribute value without its end", p);
                a.value_begin = p + 1;
                a.value_end = close;
                a.value = unescape(std::string_view(t).substr(p + 1, close - p - 1), p + 1, true);
                a.end = close + 1;
                p = close + 1;
                if (a.qname == "xmlns")
                    e.declared.emplace_back("", a.value);
                else if (a.qname.starts_with("xmlns:"))
                    e.declared.emplace_back(a.qname.substr(6), a.value);
                e.attributes.push_back(std::move(a));
            }
            const std::size_t index = elements_.size();
            // The element is stored before its names are resolved, because resolve() walks
            // elements_ from this index upwards and a tag may use the prefixes it declares itself.
            elements_.push_back(std::move(e));
            Element& added = elements_.back();
            std::string prefix;
            split(added.qname, prefix, added.local);
            added.ns = resolve(index, prefix, added.begin);
            for (auto& a : added.attributes) {
                if (a.qname == "xmlns" || a.qname.starts_with("xmlns:"))
                    continue;
                std::string ap;
                split(a.qname, ap, a.local);
                // A default namespace does not apply to attributes, so one without a prefix has no
                // namespace.
                a.ns = ap.empty() ? "" : resolve(index, ap, a.begin);
            }
            if (added.parent != npos)
                elements_[added.parent].children.push_back(index);
            if (added.self_closing) {
                // A self-closing element has no inside: end_begin equals end, and text inserted
                // there would land behind the element. Content has to go in through fill().
                added.end_begin = added.start_end;
                added.end = added.start_end;
            } else {
                open.push_back(index);
            }
            i = added.start_end;
        }
    }
    if (elements_.empty() || !open.empty())
        fail("the XML ends inside an element", t.size());
    rdf_ = npos;
    // The first rdf:RDF in document order is taken at whatever depth, so a wrapper element around
    // it makes no difference.
    for (std::size_t e = 0; e < elements_.size() && rdf_ == npos; ++e)
        if (elements_[e].ns == rdf_ns && elements_[e].local == "RDF")
            rdf_ = e;
    if (rdf_ == npos)
        fail("no rdf:RDF element", 0);
}

std::vector<const SidecarXml::Element*> SidecarXml::descriptions() const {
    std::vector<const Element*> out;
    for (const std::size_t c : elements_[rdf_].children)
        if (elements_[c].ns == rdf_ns && elements_[c].local == "Description")
            out.push_back(&elements_[c]);
    return out;
}

// XMP lets a simple property stand as an attribute of its rdf:Description or as a child element,
// so both are searched and the first match wins. For an attribute the returned element is the
// description that carries it, not the property; callers must test `attribute` first. With no
// match both are null.
SidecarXml::Found SidecarXml::find(const XmpProperty& p) const {
    for (const Element* d : descriptions()) {
        for (const auto& a : d->attributes)
            if (a.ns == p.ns && a.local == p.name)
                return {d, &a};
        for (const std::size_t c : d->children)
            if (elements_[c].ns == p.ns && elements_[c].local == p.name)
                return {&elements_[c], nullptr};
    }
    return {};
}

// The colon is part of the result, so it can be put straight before a local name: "rdf:" for
// rdf:RDF, and nothing for a name without a prefix.
std::string SidecarXml::prefix_of(const Element& e) {
    const std::size_t colon = e.qname.find(':');
    return colon == npos ? "" : e.qname.substr(0, colon + 1);
}

// Finds a prefix that means `ns` at this element, or "" if there is none. Going outwards, a prefix
// already seen further in is shadowed: its outer declaration no longer holds here. `at` must be an
// entry of elements_ itself, since its index comes from pointer subtraction.
std::string SidecarXml::prefix_for(const Element& at, const std::string& ns) const {
    std::set<std::string> shadowed;
    for (std::size_t i = static_cast<std::size_t>(&at - elements_.data()); i != npos;
         i = elements_[i].parent)
        for (const auto& [prefix, uri] : elements_[i].declared) {
            if (!prefix.empty() && uri == ns && !shadowed.count(prefix))
                return prefix;
            shadowed.insert(prefix);
        }
    return "";
}

// `content` goes in as markup, so plain text must be escaped by the caller. If no prefix for the
// namespace is in scope at `description`, the new element declares p.prefix itself and needs no
// change to its ancestors.
std::string SidecarXml::new_property(const Element& description, const XmpProperty& p,
                                     const std::string& content) const {
    std::string prefix = prefix_for(description, p.ns);
    std::string declaration;
    if (prefix.empty()) {
        prefix = p.prefix;
        declaration = " xmlns:" + prefix + "=\"" + escaped(p.ns, true) + "\"";
    }
    const std::string qname = prefix + ":" + p.name;
    return "<" + qname + declaration + ">" + content + "</" + qname + ">";
}

std::size_t SidecarXml::spaces_before(std::size_t at) const {
    while (at > 0 && space(text_[at - 1]))
        --at;
    return at;
}

SidecarXml::Edit SidecarXml::fill(const Element& e, const std::string& content) const {
    // "<a/>" or "<a x="1" />": the "/>" becomes ">" + content + "</a>".
    return {e.start_end - 2, e.start_end, ">" + content + "</" + e.qname + ">"};
}

// The white space before the element goes too, so that removing an element on its own line leaves
// no blank line.
SidecarXml::Edit SidecarXml::remove_element(const Element& e) const {
    return {spaces_before(e.begin), e.end, ""};
}

// Only works out the edit; the caller applies it. The property goes into the first
// rdf:Description, and if there is none a new one with an empty about is put around it.
SidecarXml::Edit SidecarXml::add_property(const std::string& property) const {
    const auto all = descriptions();
    if (all.empty()) {
        const Element& rdf = elements_[rdf_];
        const std::string d = prefix_of(rdf) + "Description";
        const std::string description =
            "<" + d + " " + prefix_of(rdf) + "about=\"\">" + property + "</" + d + ">";
        if (rdf.self_closing)
            return fill(rdf, description);
        return {rdf.end_begin, rdf.end_begin, description};
    }
    const Element& d = *all.front();
    if (d.self_closing)
        return fill(d, property);
    // After the last child, indented as the first one is (or one more than the description).
    const std::size_t first = d.children.empty() ? d.begin : elements_[d.children.front()].begin;
    std::string indent = text_.substr(spaces_before(first), first - spaces_before(first));
    if (d.children.empty())
        indent += " ";
    // Inserting ahead of the white space before the end tag leaves that white space to indent the
    // end tag as before.
    const std::size_t at = spaces_before(d.end_begin);
    return {at, at, indent + property};
}

// All ranges count in the text as it was before the first edit, and must not overlap. Working from
// the back keeps them valid: with edits at 30 and 10, the one at 30 goes first and moves nothing
// at 10. The scan afterwards also checks that the result still parses.
void SidecarXml::apply(std::vector<Edit> edits) {
    std::sort(edits.begin(), edits.end(),
              [](const Edit& a, const Edit& b) { return a.begin > b.begin; });
    for (const auto& e : edits)
        text_.replace(e.begin, e.end - e.begin, e.with);
    scan();
}

// Takes the items whose text is in `drop` out of the list and appends those of `add`. `type` names
// the container ("Bag", for instance) and matters only when a list has to be made; an existing
// Bag, Seq or Alt keeps its kind. `add` is not compared with the items already there, so the
// caller leaves out what the list holds.
void SidecarXml::edit_list(const XmpProperty& p, const std::set<std::string>& drop,
                           const std::vector<std::string>& add, const std::string& type) {
    const Found f = find(p);
    const Element* d = descriptions().empty() ? nullptr : descriptions().front();
    const std::string rdf = d ? prefix_of(*d) : prefix_of(elements_[rdf_]);
    const auto items = [&](const std::vector<std::string>& texts, const std::string& indent) {
        std::string out;
        for (const auto& item : texts)
            out += indent + "<" + rdf + "li>" + escaped(item, false) + "</" + rdf + "li>";
        return out;
    };
    const auto new_array = [&](const std::vector<std::string>& texts) {
        const std::string container = rdf + type;
        return "<" + container + ">" + items(texts, "") + "</" + container + ">";
    };
    const Element* container = nullptr;
    if (f.element && !f.attribute)
        for (const std::size_t c : f.element->children) {
            const Element& e = elements_[c];
            if (e.ns == rdf_ns && (e.local == "Bag" || e.local == "Seq" || e.local == "Alt"))
                container = &e;
        }
    if (!container) {
        // None, or a plain text where the list belongs: made a list, that text its first item.
        std::vector<std::string> texts;
        std::vector<Edit> edits;
        // With nothing to add and no plain text to drop, the property stays in the form it has.
        if (add.empty() && !(f.attribute && drop.count(f.attribute->value)) &&
            !(f.element && drop.count(f.element->text)))
            return;
        if (f.attribute) {
            if (!drop.count(f.attribute->value))
                texts.push_back(f.attribute->value);
            edits.push_back({f.attribute->begin, f.attribute->end, ""});
        } else if (f.element) {
            // Structured content would be lost in the change to a list, so this throws before any
            // edit is applied.
            if (!f.element->children.empty() || f.element->attributes.size() > 0)
                throw std::runtime_error(std::string(p.prefix) + ":" + p.name +
                                         " holds something other than a list");
            if (f.element->has_text && !drop.count(f.element->text))
                texts.push_back(f.element->text);
            edits.push_back(remove_element(*f.element));
        }
        texts.insert(texts.end(), add.begin(), add.end());
        // The old form goes first, in an apply() of its own: add_property measures its position
        // and indentation in the text without it. From here on `f` and `d` are stale, which is why
        // descriptions() is called again.
        apply(edits);
        if (!texts.empty() && !descriptions().empty())
            apply({add_property(new_property(*descriptions().front(), p, new_array(texts)))});
        else if (!texts.empty())
            apply({add_property(new_property(elements_[rdf_], p, new_array(texts)))});
        return;
    }
    std::vector<Edit> edits;
    std::size_t kept = 0;
    const Element* last = nullptr;
    std::string indent;
    for (const std::size_t c : container->children) {
        const Element& li = elements_[c];
        // The white space before the first child is reused before each added item, so a list with
        // one item per line stays that way.
        if (!last)
            indent = text_.substr(spaces_before(li.begin), li.begin - spaces_before(li.begin));
        last = &li;
        // An item with child elements or attributes, xml:lang for instance, is never dropped and
        // counts as kept.
        const bool plain =
            li.ns == rdf_ns && li.local == "li" && li.children.empty() && li.attributes.empty();
        if (plain && drop.count(li.text))
            edits.push_back(remove_element(li));
        else
            ++kept;
    }
    // When the last item goes and none is added, the whole property is removed rather than left as
    // an empty list. A list that was empty before is not touched.
    if (kept == 0 && add.empty()) {
        if (!edits.empty())
            apply({remove_element(*f.element)});
        return;
    }
    if (!add.empty()) {
        // New items go behind the last child even if that child is being dropped: the insertion
        // starts at its end, later than the removal does, so apply() handles it first.
        if (container->self_closing)
            edits.push_back(fill(*container, items(add, "")));
        else if (last)
            edits.push_back({last->end, last->end, items(add, indent)});
        else
            edits.push_back({container->end_begin, container->end_begin, items(add, "")});
    }
    apply(edits);
}

// An existing property keeps its form, attribute or element; a missing one is added as an element.
void SidecarXml::set_text(const XmpProperty& p, const std::string& value) {
    const Found f = find(p);
    if (f.attribute) {
        apply({{f.attribute->value_begin, f.attribute->value_end, escaped(value, true)}});
        return;
    }
    if (!f.element) {
        const auto all = descriptions();
        const Element& at = all.empty() ? elements_[rdf_] : *all.front();
        apply({add_property(new_property(at, p, escaped(value, false)))});
        return;
    }
    // Children or attributes mean more than a plain value, which replacing the text would destroy
    // or leave with a wrong meaning, so nothing is changed.
    const Element& e = *f.element;
    if (!e.children.empty() || !e.attributes.empty())
        throw std::runtime_error(std::string(p.prefix) + ":" + p.name + " is not a plain text");
    if (e.self_closing)
        apply({fill(e, escaped(value, false))});
    else
        apply({{e.start_end, e.end_begin, escaped(value, false)}});
}

// Takes the property out in whatever form it has, a list with all its items included. The
// attribute case comes first because f.element is then the whole description. A property that is
// not there is no error.
void SidecarXml::remove(const XmpProperty& p) {
    const Found f = find(p);
    if (f.attribute)
        apply({{f.attribute->begin, f.attribute->end, ""}});
    else if (f.element)
        apply({remove_element(*f.element)});
}

} // namespace exporting
