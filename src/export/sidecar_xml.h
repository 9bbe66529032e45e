// The text of an XMP packet, edited in place: a few properties of its top-level rdf:Description
// elements, found by namespace and local name, get items taken out or added, or are set or taken
// out, and every other byte of the file stays as it was. Reading the packet into a model and
// writing the model out would change what the model cannot hold (a property whose value is a
// resource, for one, comes back as literal text).
#pragma once

#include <cstddef>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace exporting {

struct XmpProperty {
    const char* ns;     // the namespace URI
    const char* name;   // the local name
    const char* prefix; // the prefix used when the packet has none for the namespace
};

class SidecarXml {
  public:
    // Scans `text` as XML. Throws std::runtime_error with the reason when it is no XML this can
    // edit (not well formed, a DOCTYPE, no rdf:RDF element).
    explicit SidecarXml(std::string text);

    // Takes out of the array property `p` each plain item (text only) whose text is in `drop`,
    // and appends `add` as items; a property left with no item goes. A missing property is
    // made as an array of `type` ("Bag", "Seq", "Alt"); a plain text where an array belongs is
    // made an array holding that text first.
    void edit_list(const XmpProperty& p, const std::set<std::string>& drop,
                   const std::vector<std::string>& add, const std::string& type = "Bag");
    // Sets the plain text property `p` to `value` (its attribute or element keeps its form).
    void set_text(const XmpProperty& p, const std::string& value);
    // Takes the property `p` out, whatever its form.
    void remove(const XmpProperty& p);

    const std::string& text() const { return text_; }

  private:
    struct Attribute {
        std::string qname, ns, local, value;
        std::size_t begin = 0, end = 0;             // from the space before the name to the quote
        std::size_t value_begin = 0, value_end = 0; // inside the quotes
    };
    struct Element {
        std::string qname, ns, local;
        std::size_t begin = 0;     // '<'
        std::size_t start_end = 0; // after the start tag's '>'
        std::size_t end_begin = 0; // the end tag's '<' (start_end when self-closing)
        std::size_t end = 0;       // after the end tag
        bool self_closing = false;
        std::vector<Attribute> attributes;
        std::vector<std::size_t> children; // elements
        bool has_text = false;             // non-space character data of its own
        std::string text;                  // that character data, unescaped
        std::size_t parent = 0;            // npos for the root
        std::vector<std::pair<std::string, std::string>> declared; // its xmlns: prefix -> URI
    };
    struct Edit {
        std::size_t begin, end;
        std::string with;
    };
    struct Found {
        const Element* element = nullptr; // the property element, or the description
        const Attribute* attribute = nullptr;
    };

    void scan();
    Found find(const XmpProperty& p) const;
    std::vector<const Element*> descriptions() const;
    // A prefix bound to `ns` where `at` stands; "" when there is none.
    std::string prefix_for(const Element& at, const std::string& ns) const;
    // The text of the property `p`, holding `content`, as a child of `description`.
    std::string new_property(const Element& description, const XmpProperty& p,
                             const std::string& content) const;
    // The edit that adds `property` (its whole text) to the first description.
    Edit add_property(const std::string& property) const;
    // The edit that takes `e` out, with the spaces before it.
    Edit remove_element(const Element& e) const;
    // The edit that gives the self-closing `e` the content `content`.
    Edit fill(const Element& e, const std::string& content) const;
    // The prefix of an element's qualified name, with its colon ("rdf:"; "" for none).
    static std::string prefix_of(const Element& e);
    // The start of the spaces that come before `at` (back to the last non-space byte).
    std::size_t spaces_before(std::size_t at) const;
    // Applies `edits` (none overlapping) and scans again.
    void apply(std::vector<Edit> edits);

    std::string text_;
    std::vector<Element> elements_; // in document order; [0] is the root
    std::size_t rdf_ = 0;           // the rdf:RDF element
};

} // namespace exporting
