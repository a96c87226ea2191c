// XMP: the kept properties read from a packet, in each form writers use
// (elements, attributes, arrays, languages), and written afresh as a packet
// of their own. XMP is parsed with GLib's GMarkup, which expands no entities
// and reads no document type definitions; depth, items and texts have caps.
#include <glib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string_view>

#include "KeptFields.h"
#include "Metadata.h"
#include "MetadataPayloads.h"

namespace fb {

using namespace metadatadetail;

namespace {

// Turns an XMP packet into a list of property values and turns such a list back into a packet.
// Reading goes from readXmp or readXmpDates through readXmpProperties, which checks the bytes, to
// an XmpParser that lives for one parse. GMarkup calls its start, text and end handlers in
// document order; a stack of element roles decides what each piece of markup means, and a property
// joins the result when its element closes or as an attribute of a Description. Writing, in
// xmpPayload, builds the packet as one string and puts kXmpHeader in front.
constexpr std::string_view kRdf = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";
constexpr std::string_view kXmlNamespace = "http://www.w3.org/XML/1998/namespace";

// Looks the property up in kXmpNames by linear search. A property the table does not list gets the
// first entry instead of an error, so whatever xmpPayload writes needs an entry there, or it would
// go out under another property's tag.
const XmpName& nameOf(XmpProperty property) {
    for (const XmpName& name : kXmpNames) {
        if (name.property == property) {
            return name;
        }
    }
    return kXmpNames[0];
}

// Text without the control characters XML does not allow.
std::string cleanText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        // The cast matters where char is signed: bytes of multi-byte UTF-8 characters would
        // compare as negative and be dropped.
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x20 || c == '\t' || c == '\n' || c == '\r') {
            out += c;
        }
    }
    return out;
}

// A role-driven state machine over GMarkup's callbacks. At most one property is open at a time,
// because beneath a Property only Array, Item and Inside can occur, so a single current_, text_
// and item_ are enough. The result is moved out at the end of parse, so an instance serves one
// packet.
class XmpParser {
  public:
    explicit XmpParser(std::span<const XmpName> names) : names_(names) {}

    // All or nothing: malformed markup, an element left open or too deep a nesting gives an empty
    // list, even if some properties had already been collected.
    std::vector<XmpValue> parse(std::string_view text) {
        static const GMarkupParser callbacks = {
            [](GMarkupParseContext*, const gchar* name, const gchar** attrNames,
               const gchar** attrValues, gpointer self, GError** error) {
                static_cast<XmpParser*>(self)->start(name, attrNames, attrValues, error);
            },
            [](GMarkupParseContext*, const gchar*, gpointer self, GError**) {
                static_cast<XmpParser*>(self)->end();
            },
            [](GMarkupParseContext*, const gchar* content, gsize length, gpointer self, GError**) {
                static_cast<XmpParser*>(self)->text({content, length});
            },
            nullptr, nullptr};
        // `this` is handed over as user data and comes back as `self` in each callback. Treating
        // CDATA as text sends such sections to text() like ordinary content.
        GMarkupParseContext* context =
            g_markup_parse_context_new(&callbacks, G_MARKUP_TREAT_CDATA_AS_TEXT, this, nullptr);
        GError* error = nullptr;
        // end_parse runs only if parse succeeded; it is the step that reports elements still open
        // when the text ends.
        const bool ok = g_markup_parse_context_parse(context, text.data(),
                                                     static_cast<gssize>(text.size()), &error) &&
                        g_markup_parse_context_end_parse(context, &error);
        if (error != nullptr) {
            g_error_free(error);
        }
        g_markup_parse_context_free(context);
        if (!ok) {
            return {};
        }
        return std::move(values_);
    }

  private:
    // The role of an element follows from its parent's role and its own name. In a Description, a
    // wanted property holding rdf:Seq with one rdf:li "A" gives Property, Array, Item, and ends as
    // one value of form Seq with the item "A". Skipped covers an unwanted subtree, which harms
    // nothing; Inside marks content that spoils the property around it.
    enum class Role { Other, Description, Property, Skipped, Array, Item, Inside };
    struct Element {
        Role role = Role::Other;
        // Copies, since GMarkup's attribute strings last only for the callback, while the
        // declarations must hold until the element closes.
        std::vector<std::pair<std::string, std::string>> namespaces;  // declared here
    };

    // Searches from the innermost open element outwards, so an inner declaration hides an outer
    // one for the same prefix. An undeclared prefix gives an empty namespace. The view returned
    // points into stack_ and is good only while the declaring element is open.
    std::string_view lookup(std::string_view prefix) const {
        for (auto e = stack_.rbegin(); e != stack_.rend(); ++e) {
            for (const auto& [p, uri] : e->namespaces) {
                if (p == prefix) {
                    return uri;
                }
            }
        }
        return prefix == "xml" ? kXmlNamespace : std::string_view{};
    }
    // (namespace, local name) of a qualified name.
    std::pair<std::string_view, std::string_view> resolve(std::string_view qname) const {
        // An unprefixed element name takes the default namespace, stored under the empty prefix.
        const auto colon = qname.find(':');
        if (colon == std::string_view::npos) {
            return {lookup(""), qname};
        }
        return {lookup(qname.substr(0, colon)), qname.substr(colon + 1)};
    }
    // Attributes without a prefix are in no namespace.
    std::pair<std::string_view, std::string_view> resolveAttribute(std::string_view qname) const {
        if (qname.find(':') == std::string_view::npos) {
            return {std::string_view{}, qname};
        }
        return resolve(qname);
    }
    static bool isNamespaceDeclaration(std::string_view name) {
        return name == "xmlns" || name.starts_with("xmlns:");
    }
    Role parentRole() const { return stack_.empty() ? Role::Other : stack_.back().role; }

    // Compares namespace URIs, not prefixes, so a packet may bind any prefix it likes to a
    // namespace.
    std::optional<XmpProperty> wantedProperty(std::string_view ns, std::string_view local) const {
        for (const XmpName& name : names_) {
            if (name.ns == ns && name.local == local) {
                return name.property;
            }
        }
        return std::nullopt;
    }

    // Keeps one value per property, in document order. A Description's attributes are added when
    // it opens, so they win over a child element for the same property.
    void add(XmpValue value) {
        for (const XmpValue& held : values_) {
            if (held.property == value.property) {
                return;  // the first one counts
            }
        }
        values_.push_back(std::move(value));
    }

    // Gives the new element its role and prepares the state that text() and end() will fill.
    // Setting `error` makes GMarkup stop, which empties the whole result.
    void start(const gchar* qname, const gchar** attrNames, const gchar** attrValues,
               GError** error) {
        if (static_cast<int>(stack_.size()) >= kMaxXmpDepth) {
            g_set_error_literal(error, G_MARKUP_ERROR, G_MARKUP_ERROR_INVALID_CONTENT, "deep");
            return;
        }
        // Declarations are gathered in a pass of their own, because an element's name and
        // attributes may use a prefix that a later attribute of the same element declares.
        Element element;
        for (int i = 0; attrNames[i] != nullptr; ++i) {
            const std::string_view name = attrNames[i];
            if (name == "xmlns") {
                element.namespaces.emplace_back("", attrValues[i]);
            } else if (name.starts_with("xmlns:")) {
                element.namespaces.emplace_back(std::string(name.substr(6)), attrValues[i]);
            }
        }
        // Pushed before any name is resolved, so that lookup sees this element's own declarations.
        // The parent is therefore the last entry but one.
        stack_.push_back(std::move(element));
        Element& self = stack_.back();
        const Role parent = stack_.size() >= 2 ? stack_[stack_.size() - 2].role : Role::Other;
        const auto [ns, local] = resolve(qname);
        const bool rdf = ns == kRdf;

        auto attribute = [&](std::string_view wantNs,
                             std::string_view wantLocal) -> std::optional<std::string_view> {
            for (int i = 0; attrNames[i] != nullptr; ++i) {
                if (isNamespaceDeclaration(attrNames[i])) {
                    continue;
                }
                const auto [ans, alocal] = resolveAttribute(attrNames[i]);
                if (ans == wantNs && alocal == wantLocal) {
                    return std::string_view(attrValues[i]);
                }
            }
            return std::nullopt;
        };

        switch (parent) {
            case Role::Description: {
                const auto wanted = wantedProperty(ns, local);
                // Any rdf:parseType, whatever its value, rules the property out. Its children
                // inherit Skipped, so their text is never collected.
                if (!wanted || attribute(kRdf, "parseType")) {
                    self.role = Role::Skipped;  // unwanted, or a structure
                    return;
                }
                self.role = Role::Property;
                current_ = XmpValue{*wanted, XmpForm::Simple, {}};
                currentOk_ = true;
                text_.clear();
                // A value given as rdf:resource starts off text_, and end() then treats it like
                // element text.
                if (const auto resource = attribute(kRdf, "resource")) {
                    text_ = *resource;
                }
                return;
            }
            case Role::Property: {
                // Only the first array in a property is accepted: it changes the form from Simple,
                // so a second one falls to the else branch and the property is dropped.
                if (rdf && (local == "Seq" || local == "Bag" || local == "Alt") &&
                    current_.items.empty() && current_.form == XmpForm::Simple) {
                    self.role = Role::Array;
                    current_.form = local == "Seq"   ? XmpForm::Seq
                                    : local == "Bag" ? XmpForm::Bag
                                                     : XmpForm::Alt;
                } else {
                    self.role = Role::Inside;  // a structure as the value
                    currentOk_ = false;
                }
                return;
            }
            case Role::Array: {
                if (rdf && local == "li") {
                    self.role = Role::Item;
                    item_ = XmpItem{};
                    if (const auto lang = attribute(kXmlNamespace, "lang")) {
                        item_.lang = cleanText(*lang);
                    }
                    // One item that is a structure or a reference discards the whole property, not
                    // just that item.
                    if (attribute(kRdf, "parseType") || attribute(kRdf, "resource")) {
                        currentOk_ = false;
                    }
                } else {
                    self.role = Role::Inside;
                    currentOk_ = false;
                }
                return;
            }
            case Role::Item:
            case Role::Inside:
                self.role = Role::Inside;
                currentOk_ = false;
                return;
            case Role::Skipped:
                self.role = Role::Skipped;
                return;
            case Role::Other:
                break;
        }
        // Reached only under Other elements, so a Description is found beneath any wrappers, while
        // one nested in a property value is not taken for a new set of properties.
        if (rdf && local == "Description") {
            self.role = Role::Description;
            for (int i = 0; attrNames[i] != nullptr; ++i) {
                if (isNamespaceDeclaration(attrNames[i])) {
                    continue;
                }
                const auto [ans, alocal] = resolveAttribute(attrNames[i]);
                if (const auto wanted = wantedProperty(ans, alocal)) {
                    std::string value = cleanText(attrValues[i]);
                    // An empty or overlong attribute is passed over without being recorded, so a
                    // later occurrence of the property can still count.
                    if (!value.empty() && value.size() <= kMaxXmpText) {
                        add(XmpValue{*wanted, XmpForm::Simple, {XmpItem{"", std::move(value)}}});
                    }
                }
            }
        }
    }

    // Closes the innermost element; items are stored here, and finished properties are handed to
    // add().
    void end() {
        if (stack_.empty()) {
            return;
        }
        const Role role = stack_.back().role;
        stack_.pop_back();
        if (role == Role::Item) {
            item_.text = cleanText(item_.text);
            // Items that are empty or beyond the cap are left out quietly; the rest of the
            // property is kept.
            if (!item_.text.empty() && current_.items.size() < kMaxXmpItems) {
                current_.items.push_back(std::move(item_));
            }
            item_ = XmpItem{};
        } else if (role == Role::Property) {
            // For an array, text_ holds at most the text ahead of the container, such as
            // indentation, and is ignored.
            if (current_.form == XmpForm::Simple) {
                std::string value = cleanText(text_);
                if (!value.empty()) {
                    current_.items.push_back(XmpItem{"", std::move(value)});
                }
            }
            if (currentOk_ && !current_.items.empty()) {
                add(std::move(current_));
            }
            current_ = XmpValue{};
            text_.clear();
        }
    }

    // Content may arrive in several calls, for example around a CDATA section, so it is appended.
    // Text outside an item or a simple property is ignored.
    void text(std::string_view content) {
        const Role role = parentRole();
        std::string* into = role == Role::Item ? &item_.text
                            : role == Role::Property && current_.form == XmpForm::Simple ? &text_
                                                                                         : nullptr;
        if (into == nullptr) {
            return;
        }
        // Too long a text drops the whole property instead of cutting it short. The limit counts
        // bytes: with room for 10 left, a piece of 11 is refused entirely.
        if (into->size() + content.size() > kMaxXmpText) {
            currentOk_ = false;
            return;
        }
        into->append(content);
    }

    std::span<const XmpName> names_;
    std::vector<Element> stack_;
    std::vector<XmpValue> values_;
    XmpValue current_;
    // Set when a property opens; once cleared, it stays so until the next property, and end()
    // discards the value.
    bool currentOk_ = false;
    std::string text_;
    XmpItem item_;
};

// Shared by both readers; `names` decides which properties are looked for. An empty or oversized
// packet, or one with a NUL before its trailing padding, gives an empty list without being parsed.
// Size is measured after the padding is removed.
std::vector<XmpValue> readXmpProperties(std::span<const unsigned char> packet,
                                        std::span<const XmpName> names) {
    // Writers pad with NULs; GMarkup takes the text only.
    while (!packet.empty() && packet.back() == 0) {
        packet = packet.first(packet.size() - 1);
    }
    if (packet.empty() || packet.size() > kMaxXmpPacket ||
        std::memchr(packet.data(), 0, packet.size()) != nullptr) {
        return {};
    }
    return XmpParser(names).parse({reinterpret_cast<const char*>(packet.data()), packet.size()});
}

}  // namespace

std::vector<XmpValue> readXmp(std::span<const unsigned char> packet) {
    return readXmpProperties(packet, kXmpNames);
}

std::vector<XmpValue> readXmpDates(std::span<const unsigned char> packet) {
    return readXmpProperties(packet, kXmpDateNames);
}

namespace {

// Escapes for both element text and quoted attribute values, hence the double quote. Control
// characters XML forbids are dropped, as in cleanText.
void appendEscaped(std::string& out, std::string_view text) {
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            // Written as a reference because XML parsers turn a literal carriage return into a
            // line feed.
            case '\r':
                out += "&#13;";
                break;
            default:
                if (static_cast<unsigned char>(c) >= 0x20 || c == '\t' || c == '\n') {
                    out += c;
                }
        }
    }
}

// Must agree with the xmlns declarations in xmpPayload. Any namespace other than kDc and
// kXmpRights gets "photoshop", which is why xmp:CreateDate has to be filtered out first.
std::string_view prefixOf(std::string_view ns) {
    return ns == kDc ? "dc" : ns == kXmpRights ? "xmpRights" : "photoshop";
}

}  // namespace

namespace metadatadetail {

// Builds kXmpHeader followed by the packet, with values in the order given. When nothing is left
// to write the result is wholly empty, without even the header.
std::vector<unsigned char> xmpPayload(const std::vector<XmpValue>& all) {
    // Only the kept properties are written (xmp:CreateDate is read for names
    // by date alone).
    std::vector<XmpValue> values;
    for (const XmpValue& value : all) {
        if (value.property != XmpProperty::CreateDate) {
            values.push_back(value);
        }
    }
    if (values.empty()) {
        return {};
    }
    std::string x;
    x += "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n";
    x += "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n";
    x += "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n";
    x += "<rdf:Description rdf:about=\"\"";
    // All three prefixes are declared whether used or not, so any tag prefixOf yields is bound.
    x += " xmlns:dc=\"" + std::string(kDc) + "\"";
    x += " xmlns:xmpRights=\"" + std::string(kXmpRights) + "\"";
    x += " xmlns:photoshop=\"" + std::string(kPhotoshop) + "\">\n";
    for (const XmpValue& value : values) {
        const XmpName& name = nameOf(value.property);
        const std::string tag = std::string(prefixOf(name.ns)) + ":" + std::string(name.local);
        x += " <" + tag + ">";
        // A simple value writes its first item only, and no language; arrays keep their container
        // kind, so the parser reads back the same form.
        if (value.form == XmpForm::Simple) {
            appendEscaped(x, value.items.empty() ? std::string_view{} : value.items[0].text);
        } else {
            const char* kind = value.form == XmpForm::Seq   ? "rdf:Seq"
                               : value.form == XmpForm::Bag ? "rdf:Bag"
                                                            : "rdf:Alt";
            x += "<";
            x += kind;
            x += ">";
            for (const XmpItem& item : value.items) {
                x += "<rdf:li";
                if (!item.lang.empty()) {
                    x += " xml:lang=\"";
                    appendEscaped(x, item.lang);
                    x += "\"";
                }
                x += ">";
                appendEscaped(x, item.text);
                x += "</rdf:li>";
            }
            x += "</";
            x += kind;
            x += ">";
        }
        x += "</" + tag + ">\n";
    }
    x += "</rdf:Description>\n</rdf:RDF>\n</x:xmpmeta>\n<?xpacket end=\"w\"?>";
    std::vector<unsigned char> out(kXmpHeader.begin(), kXmpHeader.end());
    out.insert(out.end(), x.begin(), x.end());
    return out;
}

}  // namespace metadatadetail

}  // namespace fb
