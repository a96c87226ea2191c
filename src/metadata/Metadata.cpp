// Readers and writers for the kept metadata. Every read is bounded by the
// bytes it was given: offsets and counts are checked in 64 bits before use,
// each directory is visited at most once, and values and collections have
// fixed caps. XMP is parsed with GLib's GMarkup, which expands no entities
// and reads no document type definitions.
#include "Metadata.h"

#include <glib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string_view>
#include <type_traits>

namespace fb {
namespace {

// Caps on what is kept: a value larger than this is left out, and so is
// anything past the counts.
constexpr std::size_t kMaxFieldBytes = 16 * 1024;
constexpr std::size_t kMaxIptcDatasets = 256;
constexpr std::size_t kMaxXmpItems = 64;
constexpr std::size_t kMaxXmpText = 8 * 1024;
constexpr std::size_t kMaxXmpPacket = 1 << 20;
constexpr int kMaxXmpDepth = 64;

bool startsWith(std::span<const unsigned char> bytes, std::string_view prefix) {
    return bytes.size() >= prefix.size() &&
           std::memcmp(bytes.data(), prefix.data(), prefix.size()) == 0;
}

// ---------------------------------------------------------------------------
// EXIF

constexpr std::uint16_t kTagOrientation = 0x0112;
constexpr std::uint16_t kTagExifPointer = 0x8769;
constexpr std::uint16_t kTagGpsPointer = 0x8825;
constexpr std::uint16_t kTagExifVersion = 0x9000;
constexpr std::uint16_t kTagColourSpace = 0xA001;
constexpr std::uint16_t kTagPixelWidth = 0xA002;
constexpr std::uint16_t kTagPixelHeight = 0xA003;

constexpr std::uint16_t kTypeShort = 3;
constexpr std::uint16_t kTypeLong = 4;
constexpr std::uint16_t kTypeUndefined = 7;
constexpr std::uint16_t kTypeIfd = 13;

// Bytes per value of a TIFF type; 0 for a type we do not copy.
std::size_t typeSize(std::uint16_t type) {
    switch (type) {
        case 1:  // BYTE
        case 2:  // ASCII
        case 6:  // SBYTE
        case 7:  // UNDEFINED
            return 1;
        case 3:  // SHORT
        case 8:  // SSHORT
            return 2;
        case 4:   // LONG
        case 9:   // SLONG
        case 11:  // FLOAT
            return 4;
        case 5:   // RATIONAL
        case 10:  // SRATIONAL
        case 12:  // DOUBLE
            return 8;
        default:
            return 0;
    }
}

// IFD0 fields kept: image description, make, model, date and time, artist,
// copyright.
constexpr std::array<std::uint16_t, 6> kImageTags = {0x010E, 0x010F, 0x0110,
                                                     0x0132, 0x013B, 0x8298};

// EXIF IFD fields kept: exposure time, f-number, exposure program, ISO,
// sensitivity type, EXIF version, date taken and digitised with their time
// offsets and sub-seconds, APEX shutter, aperture and bias, maximum aperture,
// metering, light source, flash, focal length (and its 35 mm equivalent),
// colour space, exposure mode, white balance, scene type, lens specification,
// make and model.
constexpr std::array<std::uint16_t, 30> kPhotoTags = {
    0x829A, 0x829D, 0x8822, 0x8827, 0x8830, 0x9000, 0x9003, 0x9004, 0x9010, 0x9011,
    0x9012, 0x9201, 0x9202, 0x9204, 0x9205, 0x9207, 0x9208, 0x9209, 0x920A, 0x9290,
    0x9291, 0x9292, 0xA001, 0xA402, 0xA403, 0xA405, 0xA406, 0xA432, 0xA433, 0xA434};

bool kept(std::span<const std::uint16_t> tags, std::uint16_t tag) {
    return std::find(tags.begin(), tags.end(), tag) != tags.end();
}

class TiffReader {
  public:
    TiffReader(std::span<const unsigned char> tiff, bool little) : tiff_(tiff), little_(little) {}

    std::optional<std::uint32_t> u16(std::uint64_t at) const {
        if (at > tiff_.size() || tiff_.size() - at < 2) {
            return std::nullopt;
        }
        const auto i = static_cast<std::size_t>(at);
        return little_ ? tiff_[i] | (tiff_[i + 1] << 8) : (tiff_[i] << 8) | tiff_[i + 1];
    }
    std::optional<std::uint32_t> u32(std::uint64_t at) const {
        const auto a = u16(at);
        const auto b = u16(at + 2);
        if (!a || !b) {
            return std::nullopt;
        }
        return little_ ? (*b << 16) | *a : (*a << 16) | *b;
    }
    std::span<const unsigned char> bytes() const { return tiff_; }

  private:
    std::span<const unsigned char> tiff_;
    bool little_;
};

struct RawEntry {
    std::uint16_t tag;
    std::uint16_t type;
    std::uint32_t count;
    std::uint64_t valueAt;  // where the value's bytes start
    std::uint64_t size;     // count x type size (0 for an unknown type)
};

// Calls `visit` for each entry of the directory at `offset` that lies within
// the block.
template <typename Visit>
void forEachEntry(const TiffReader& tiff, std::uint64_t offset, Visit visit) {
    const auto count = tiff.u16(offset);
    if (!count) {
        return;
    }
    for (std::uint32_t i = 0; i < *count; ++i) {
        const std::uint64_t at = offset + 2 + 12 * std::uint64_t{i};
        const auto tag = tiff.u16(at);
        const auto type = tiff.u16(at + 2);
        const auto n = tiff.u32(at + 4);
        const auto inlineOrOffset = tiff.u32(at + 8);
        if (!tag || !type || !n || !inlineOrOffset) {
            return;  // the directory runs past the block
        }
        RawEntry entry{static_cast<std::uint16_t>(*tag), static_cast<std::uint16_t>(*type), *n, 0,
                       0};
        entry.size = std::uint64_t{*n} * typeSize(entry.type);
        entry.valueAt = entry.size <= 4 ? at + 8 : std::uint64_t{*inlineOrOffset};
        visit(entry);
    }
}

std::optional<TiffField> fieldOf(const TiffReader& tiff, const RawEntry& entry) {
    if (entry.size == 0 || entry.size > kMaxFieldBytes) {
        return std::nullopt;
    }
    const auto bytes = tiff.bytes();
    if (entry.valueAt > bytes.size() || bytes.size() - entry.valueAt < entry.size) {
        return std::nullopt;
    }
    TiffField field{entry.tag, entry.type, entry.count, {}};
    const auto from = bytes.begin() + static_cast<std::ptrdiff_t>(entry.valueAt);
    field.value.assign(from, from + static_cast<std::ptrdiff_t>(entry.size));
    return field;
}

std::optional<std::uint32_t> pointerOf(const TiffReader& tiff, const RawEntry& entry) {
    if ((entry.type != kTypeLong && entry.type != kTypeIfd) || entry.count != 1) {
        return std::nullopt;
    }
    return tiff.u32(entry.valueAt);
}

// Sorted by tag, the first of equal tags kept, as a directory must be.
void sortUnique(std::vector<TiffField>& fields) {
    std::stable_sort(fields.begin(), fields.end(),
                     [](const TiffField& a, const TiffField& b) { return a.tag < b.tag; });
    fields.erase(std::unique(fields.begin(), fields.end(),
                             [](const TiffField& a, const TiffField& b) { return a.tag == b.tag; }),
                 fields.end());
}

}  // namespace

ExifFields readExif(std::span<const unsigned char> tiff, bool keepGps) {
    ExifFields exif;
    if (tiff.size() < 8) {
        return exif;
    }
    if (tiff[0] == 'I' && tiff[1] == 'I') {
        exif.littleEndian = true;
    } else if (!(tiff[0] == 'M' && tiff[1] == 'M')) {
        return exif;
    }
    const TiffReader reader(tiff, exif.littleEndian);
    const auto first = reader.u32(4);
    if (reader.u16(2) != 42u || !first) {
        return exif;
    }
    std::optional<std::uint32_t> photoAt;
    std::optional<std::uint32_t> gpsAt;
    forEachEntry(reader, *first, [&](const RawEntry& entry) {
        if (entry.tag == kTagOrientation && (entry.type == kTypeShort || entry.type == kTypeLong) &&
            entry.count >= 1) {
            const auto value =
                entry.type == kTypeShort ? reader.u16(entry.valueAt) : reader.u32(entry.valueAt);
            if (value && *value >= 1 && *value <= 8 && exif.orientation == 1) {
                exif.orientation = static_cast<int>(*value);
            }
        } else if (entry.tag == kTagExifPointer) {
            photoAt = photoAt ? photoAt : pointerOf(reader, entry);
        } else if (entry.tag == kTagGpsPointer) {
            gpsAt = gpsAt ? gpsAt : pointerOf(reader, entry);
        } else if (kept(kImageTags, entry.tag)) {
            if (auto field = fieldOf(reader, entry)) {
                exif.image.push_back(std::move(*field));
            }
        }
    });
    // Each directory is read once and points nowhere further, so a block
    // whose pointers run in circles is read like any other.
    if (photoAt && *photoAt != *first) {
        forEachEntry(reader, *photoAt, [&](const RawEntry& entry) {
            if (kept(kPhotoTags, entry.tag)) {
                if (auto field = fieldOf(reader, entry)) {
                    exif.photo.push_back(std::move(*field));
                }
            }
        });
    }
    if (keepGps && gpsAt && *gpsAt != *first && (!photoAt || *gpsAt != *photoAt)) {
        forEachEntry(reader, *gpsAt, [&](const RawEntry& entry) {
            if (entry.tag <= 0x001F) {
                if (auto field = fieldOf(reader, entry)) {
                    exif.gps.push_back(std::move(*field));
                }
            }
        });
    }
    sortUnique(exif.image);
    sortUnique(exif.photo);
    sortUnique(exif.gps);
    return exif;
}

// ---------------------------------------------------------------------------
// IPTC

namespace {

constexpr std::string_view kPhotoshopHeader{"Photoshop 3.0\0", 14};
constexpr std::uint16_t kIptcResource = 0x0404;

// Record 1: the coded character set. Record 2: date and time created,
// by-line (creator) and its title, credit, source, copyright notice and
// caption.
bool keptDataset(std::uint8_t record, std::uint8_t dataset) {
    if (record == 1) {
        return dataset == 90;
    }
    if (record == 2) {
        switch (dataset) {
            case 55:
            case 60:
            case 80:
            case 85:
            case 110:
            case 115:
            case 116:
            case 120:
                return true;
            default:
                return false;
        }
    }
    return false;
}

std::vector<IptcDataset> readIim(std::span<const unsigned char> iim) {
    std::vector<IptcDataset> datasets;
    std::size_t pos = 0;
    while (iim.size() - pos >= 5 && iim[pos] == 0x1C) {
        const std::uint8_t record = iim[pos + 1];
        const std::uint8_t dataset = iim[pos + 2];
        const std::size_t size = (std::size_t{iim[pos + 3]} << 8) | iim[pos + 4];
        pos += 5;
        // An extended dataset (length of the length in the low bits) is
        // never one of ours: the walk ends there.
        if ((size & 0x8000) != 0 || size > iim.size() - pos) {
            break;
        }
        if (keptDataset(record, dataset) && datasets.size() < kMaxIptcDatasets) {
            const auto from = iim.begin() + static_cast<std::ptrdiff_t>(pos);
            datasets.push_back({record, dataset, {from, from + static_cast<std::ptrdiff_t>(size)}});
        }
        pos += size;
    }
    std::stable_sort(datasets.begin(), datasets.end(), [](const auto& a, const auto& b) {
        return a.record != b.record ? a.record < b.record : a.dataset < b.dataset;
    });
    return datasets;
}

std::optional<std::span<const unsigned char>> iptcResource(std::span<const unsigned char> irb) {
    std::size_t pos = 0;
    while (irb.size() - pos >= 12 && startsWith(irb.subspan(pos), "8BIM")) {
        const std::uint16_t id = static_cast<std::uint16_t>((irb[pos + 4] << 8) | irb[pos + 5]);
        pos += 6;
        // A Pascal name padded to an even size, then the data's size.
        const std::size_t nameBytes = (std::size_t{irb[pos]} + 2) & ~std::size_t{1};
        if (nameBytes > irb.size() - pos || irb.size() - pos - nameBytes < 4) {
            break;
        }
        pos += nameBytes;
        const std::uint64_t size = (std::uint64_t{irb[pos]} << 24) | (irb[pos + 1] << 16) |
                                   (irb[pos + 2] << 8) | irb[pos + 3];
        pos += 4;
        if (size > irb.size() - pos) {
            break;
        }
        if (id == kIptcResource) {
            return irb.subspan(pos, static_cast<std::size_t>(size));
        }
        pos += static_cast<std::size_t>(size);
        if (size % 2 != 0 && pos < irb.size()) {
            ++pos;
        }
    }
    return std::nullopt;
}

}  // namespace

std::vector<IptcDataset> readIptc(std::span<const unsigned char> data) {
    if (startsWith(data, kPhotoshopHeader)) {
        data = data.subspan(kPhotoshopHeader.size());
    }
    if (startsWith(data, "8BIM")) {
        const auto resource = iptcResource(data);
        return resource ? readIim(*resource) : std::vector<IptcDataset>{};
    }
    return readIim(data);
}

// ---------------------------------------------------------------------------
// XMP

namespace {

constexpr std::string_view kRdf = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";
constexpr std::string_view kXmlNamespace = "http://www.w3.org/XML/1998/namespace";
constexpr std::string_view kDc = "http://purl.org/dc/elements/1.1/";
constexpr std::string_view kXmpRights = "http://ns.adobe.com/xap/1.0/rights/";
constexpr std::string_view kPhotoshop = "http://ns.adobe.com/photoshop/1.0/";
constexpr std::string_view kXmpBasic = "http://ns.adobe.com/xap/1.0/";
constexpr std::string_view kXmpHeader{"http://ns.adobe.com/xap/1.0/\0", 29};

struct XmpName {
    std::string_view ns;
    std::string_view local;
    XmpProperty property;
};
constexpr std::array<XmpName, 8> kXmpNames = {{
    {kDc, "creator", XmpProperty::Creator},
    {kDc, "rights", XmpProperty::Rights},
    {kDc, "description", XmpProperty::Description},
    {kXmpRights, "UsageTerms", XmpProperty::UsageTerms},
    {kXmpRights, "WebStatement", XmpProperty::WebStatement},
    {kXmpRights, "Marked", XmpProperty::Marked},
    {kPhotoshop, "Credit", XmpProperty::Credit},
    {kPhotoshop, "DateCreated", XmpProperty::DateCreated},
}};

// The properties that say when a photo was taken.
constexpr std::array<XmpName, 2> kXmpDateNames = {{
    {kPhotoshop, "DateCreated", XmpProperty::DateCreated},
    {kXmpBasic, "CreateDate", XmpProperty::CreateDate},
}};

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
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x20 || c == '\t' || c == '\n' || c == '\r') {
            out += c;
        }
    }
    return out;
}

class XmpParser {
  public:
    explicit XmpParser(std::span<const XmpName> names) : names_(names) {}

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
        GMarkupParseContext* context =
            g_markup_parse_context_new(&callbacks, G_MARKUP_TREAT_CDATA_AS_TEXT, this, nullptr);
        GError* error = nullptr;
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
    enum class Role { Other, Description, Property, Skipped, Array, Item, Inside };
    struct Element {
        Role role = Role::Other;
        std::vector<std::pair<std::string, std::string>> namespaces;  // declared here
    };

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

    std::optional<XmpProperty> wantedProperty(std::string_view ns, std::string_view local) const {
        for (const XmpName& name : names_) {
            if (name.ns == ns && name.local == local) {
                return name.property;
            }
        }
        return std::nullopt;
    }

    void add(XmpValue value) {
        for (const XmpValue& held : values_) {
            if (held.property == value.property) {
                return;  // the first one counts
            }
        }
        values_.push_back(std::move(value));
    }

    void start(const gchar* qname, const gchar** attrNames, const gchar** attrValues,
               GError** error) {
        if (static_cast<int>(stack_.size()) >= kMaxXmpDepth) {
            g_set_error_literal(error, G_MARKUP_ERROR, G_MARKUP_ERROR_INVALID_CONTENT, "deep");
            return;
        }
        Element element;
        for (int i = 0; attrNames[i] != nullptr; ++i) {
            const std::string_view name = attrNames[i];
            if (name == "xmlns") {
                element.namespaces.emplace_back("", attrValues[i]);
            } else if (name.starts_with("xmlns:")) {
                element.namespaces.emplace_back(std::string(name.substr(6)), attrValues[i]);
            }
        }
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
                if (!wanted || attribute(kRdf, "parseType")) {
                    self.role = Role::Skipped;  // unwanted, or a structure
                    return;
                }
                self.role = Role::Property;
                current_ = XmpValue{*wanted, XmpForm::Simple, {}};
                currentOk_ = true;
                text_.clear();
                if (const auto resource = attribute(kRdf, "resource")) {
                    text_ = *resource;
                }
                return;
            }
            case Role::Property: {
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
        if (rdf && local == "Description") {
            self.role = Role::Description;
            for (int i = 0; attrNames[i] != nullptr; ++i) {
                if (isNamespaceDeclaration(attrNames[i])) {
                    continue;
                }
                const auto [ans, alocal] = resolveAttribute(attrNames[i]);
                if (const auto wanted = wantedProperty(ans, alocal)) {
                    std::string value = cleanText(attrValues[i]);
                    if (!value.empty() && value.size() <= kMaxXmpText) {
                        add(XmpValue{*wanted, XmpForm::Simple, {XmpItem{"", std::move(value)}}});
                    }
                }
            }
        }
    }

    void end() {
        if (stack_.empty()) {
            return;
        }
        const Role role = stack_.back().role;
        stack_.pop_back();
        if (role == Role::Item) {
            item_.text = cleanText(item_.text);
            if (!item_.text.empty() && current_.items.size() < kMaxXmpItems) {
                current_.items.push_back(std::move(item_));
            }
            item_ = XmpItem{};
        } else if (role == Role::Property) {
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

    void text(std::string_view content) {
        const Role role = parentRole();
        std::string* into = role == Role::Item ? &item_.text
                            : role == Role::Property && current_.form == XmpForm::Simple ? &text_
                                                                                         : nullptr;
        if (into == nullptr) {
            return;
        }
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
    bool currentOk_ = false;
    std::string text_;
    XmpItem item_;
};

}  // namespace

namespace {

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

// ---------------------------------------------------------------------------
// Whole photos

PhotoMetadata readJpegMetadata(std::span<const unsigned char> jpeg, bool keepGps) {
    PhotoMetadata metadata;
    bool exifSeen = false;
    bool xmpSeen = false;
    bool iptcSeen = false;
    (void)forEachHeaderSegment(
        jpeg, [&](unsigned char marker, std::span<const unsigned char> payload) {
            if (marker == kJpegApp1 && !exifSeen && startsWith(payload, {"Exif\0\0", 6})) {
                exifSeen = true;
                metadata.exif = readExif(payload.subspan(6), keepGps);
            } else if (marker == kJpegApp1 && !xmpSeen && startsWith(payload, kXmpHeader)) {
                xmpSeen = true;
                metadata.xmp = readXmp(payload.subspan(kXmpHeader.size()));
            } else if (marker == kJpegApp13 && !iptcSeen && startsWith(payload, kPhotoshopHeader)) {
                iptcSeen = true;
                metadata.iptc = readIptc(payload);
            }
            return !(exifSeen && xmpSeen && iptcSeen);
        });
    return metadata;
}

namespace {

bool isTiffHeader(std::span<const unsigned char> bytes) {
    return startsWith(bytes, {"II*\0", 4}) || startsWith(bytes, {"MM\0*", 4});
}

// The TIFF structure in an EXIF blob, however it is wrapped.
std::span<const unsigned char> tiffOfExifBlob(std::span<const unsigned char> blob) {
    if (startsWith(blob, {"Exif\0\0", 6})) {
        return blob.subspan(6);
    }
    if (isTiffHeader(blob)) {
        return blob;
    }
    // HEIF: a four-byte offset from its end to the TIFF header.
    if (blob.size() >= 4) {
        const std::uint64_t offset =
            (std::uint64_t{blob[0]} << 24) | (blob[1] << 16) | (blob[2] << 8) | blob[3];
        if (offset <= blob.size() - 4) {
            const auto rest = blob.subspan(4 + static_cast<std::size_t>(offset));
            if (isTiffHeader(rest)) {
                return rest;
            }
        }
        const auto after = blob.subspan(4);
        if (startsWith(after, {"Exif\0\0", 6})) {
            return after.subspan(6);
        }
        if (isTiffHeader(after)) {
            return after;
        }
    }
    return {};
}

}  // namespace

PhotoMetadata readMetadataBlobs(std::span<const unsigned char> exif,
                                std::span<const unsigned char> xmp,
                                std::span<const unsigned char> iptc, bool keepGps) {
    PhotoMetadata metadata;
    metadata.exif = readExif(tiffOfExifBlob(exif), keepGps);
    if (startsWith(xmp, kXmpHeader)) {
        xmp = xmp.subspan(kXmpHeader.size());
    }
    metadata.xmp = readXmp(xmp);
    metadata.iptc = readIptc(iptc);
    return metadata;
}

// ---------------------------------------------------------------------------
// Writers

namespace {

class TiffWriter {
  public:
    explicit TiffWriter(bool little) : little_(little) {}
    void u16(std::uint32_t v) {
        if (little_) {
            out_.push_back(static_cast<unsigned char>(v));
            out_.push_back(static_cast<unsigned char>(v >> 8));
        } else {
            out_.push_back(static_cast<unsigned char>(v >> 8));
            out_.push_back(static_cast<unsigned char>(v));
        }
    }
    void u32(std::uint32_t v) {
        if (little_) {
            u16(v & 0xFFFF);
            u16(v >> 16);
        } else {
            u16(v >> 16);
            u16(v & 0xFFFF);
        }
    }
    std::vector<unsigned char>& out() { return out_; }
    bool little() const { return little_; }

  private:
    bool little_;
    std::vector<unsigned char> out_;
};

TiffField shortField(bool little, std::uint16_t tag, std::uint16_t value) {
    TiffField field{tag, kTypeShort, 1, {}};
    field.value = little ? std::vector<unsigned char>{static_cast<unsigned char>(value),
                                                      static_cast<unsigned char>(value >> 8)}
                         : std::vector<unsigned char>{static_cast<unsigned char>(value >> 8),
                                                      static_cast<unsigned char>(value)};
    return field;
}

TiffField longField(bool little, std::uint16_t tag, std::uint32_t value) {
    TiffField field{tag, kTypeLong, 1, {}};
    for (int i = 0; i < 4; ++i) {
        const int shift = little ? 8 * i : 8 * (3 - i);
        field.value.push_back(static_cast<unsigned char>(value >> shift));
    }
    return field;
}

std::size_t directoryBytes(const std::vector<TiffField>& fields) {
    std::size_t bytes = 2 + 12 * fields.size() + 4;
    for (const TiffField& field : fields) {
        if (field.value.size() > 4) {
            bytes += field.value.size() + field.value.size() % 2;
        }
    }
    return bytes;
}

// Writes a directory at the writer's end (which must be `at`), its values
// after it; no next directory.
void writeDirectory(TiffWriter& w, const std::vector<TiffField>& fields, std::size_t at) {
    std::size_t data = at + 2 + 12 * fields.size() + 4;
    w.u16(static_cast<std::uint32_t>(fields.size()));
    for (const TiffField& field : fields) {
        w.u16(field.tag);
        w.u16(field.type);
        w.u32(field.count);
        if (field.value.size() <= 4) {
            auto& out = w.out();
            out.insert(out.end(), field.value.begin(), field.value.end());
            out.insert(out.end(), 4 - field.value.size(), 0);
        } else {
            w.u32(static_cast<std::uint32_t>(data));
            data += field.value.size() + field.value.size() % 2;
        }
    }
    w.u32(0);
    for (const TiffField& field : fields) {
        if (field.value.size() > 4) {
            auto& out = w.out();
            out.insert(out.end(), field.value.begin(), field.value.end());
            if (field.value.size() % 2 != 0) {
                out.push_back(0);
            }
        }
    }
}

// The EXIF segment's payload; empty when there is nothing to say.
std::vector<unsigned char> exifPayload(const ExifFields& exif, const MetadataTarget& target) {
    const bool little = exif.littleEndian;
    std::vector<TiffField> photo;
    std::optional<TiffField> sourceColourSpace;
    for (const TiffField& field : exif.photo) {
        if (field.tag == kTagColourSpace) {
            sourceColourSpace = field;
        } else {
            photo.push_back(field);
        }
    }
    const int orientation =
        target.orientation >= 1 && target.orientation <= 8 ? target.orientation : 1;
    // The version alone says nothing about the photo.
    const bool photoSays = std::any_of(photo.begin(), photo.end(),
                                       [](const TiffField& f) { return f.tag != kTagExifVersion; });
    if (!photoSays) {
        photo.clear();
    }
    if (exif.image.empty() && photo.empty() && exif.gps.empty() && orientation == 1) {
        return {};
    }
    if (!photo.empty()) {
        const bool hasVersion = std::any_of(photo.begin(), photo.end(), [](const TiffField& f) {
            return f.tag == kTagExifVersion;
        });
        if (!hasVersion) {
            photo.push_back(TiffField{kTagExifVersion, kTypeUndefined, 4, {'0', '2', '3', '2'}});
        }
        if (target.srgb) {
            photo.push_back(shortField(little, kTagColourSpace, 1));
        } else if (sourceColourSpace) {
            photo.push_back(*sourceColourSpace);
        }
        photo.push_back(
            longField(little, kTagPixelWidth, static_cast<std::uint32_t>(target.width)));
        photo.push_back(
            longField(little, kTagPixelHeight, static_cast<std::uint32_t>(target.height)));
        sortUnique(photo);
    }
    std::vector<TiffField> image = exif.image;
    image.push_back(shortField(little, kTagOrientation, static_cast<std::uint16_t>(orientation)));
    // Pointers first with a placeholder: their values depend on the sizes.
    if (!photo.empty()) {
        image.push_back(longField(little, kTagExifPointer, 0));
    }
    if (!exif.gps.empty()) {
        image.push_back(longField(little, kTagGpsPointer, 0));
    }
    sortUnique(image);
    const std::size_t imageAt = 8;
    const std::size_t photoAt = imageAt + directoryBytes(image);
    const std::size_t gpsAt = photoAt + (photo.empty() ? 0 : directoryBytes(photo));
    for (TiffField& field : image) {
        if (field.tag == kTagExifPointer) {
            field = longField(little, kTagExifPointer, static_cast<std::uint32_t>(photoAt));
        } else if (field.tag == kTagGpsPointer) {
            field = longField(little, kTagGpsPointer, static_cast<std::uint32_t>(gpsAt));
        }
    }
    TiffWriter w(little);
    const std::string_view header{"Exif\0\0", 6};
    w.out().insert(w.out().end(), header.begin(), header.end());
    w.out().push_back(little ? 'I' : 'M');
    w.out().push_back(little ? 'I' : 'M');
    w.u16(42);
    w.u32(static_cast<std::uint32_t>(imageAt));
    writeDirectory(w, image, imageAt);
    if (!photo.empty()) {
        writeDirectory(w, photo, photoAt);
    }
    if (!exif.gps.empty()) {
        writeDirectory(w, exif.gps, gpsAt);
    }
    return std::move(w.out());
}

// Removes the largest value of the three lists; false when there is none.
bool dropLargestField(ExifFields& exif) {
    std::vector<TiffField>* from = nullptr;
    std::size_t index = 0;
    std::size_t largest = 0;
    for (std::vector<TiffField>* list : {&exif.image, &exif.photo, &exif.gps}) {
        for (std::size_t i = 0; i < list->size(); ++i) {
            if (from == nullptr || (*list)[i].value.size() > largest) {
                from = list;
                index = i;
                largest = (*list)[i].value.size();
            }
        }
    }
    if (from == nullptr) {
        return false;
    }
    from->erase(from->begin() + static_cast<std::ptrdiff_t>(index));
    return true;
}

std::vector<unsigned char> iptcPayload(std::vector<IptcDataset> datasets) {
    std::erase_if(datasets, [](const IptcDataset& d) { return d.value.size() > 0x7FFF; });
    if (datasets.empty()) {
        return {};
    }
    std::stable_sort(datasets.begin(), datasets.end(), [](const auto& a, const auto& b) {
        return a.record != b.record ? a.record < b.record : a.dataset < b.dataset;
    });
    std::vector<unsigned char> iim;
    bool versionWritten = false;
    for (const IptcDataset& d : datasets) {
        // Record 2 starts with its version, as readers expect.
        if (d.record == 2 && !versionWritten) {
            versionWritten = true;
            iim.insert(iim.end(), {0x1C, 2, 0, 0, 2, 0, 4});
        }
        iim.push_back(0x1C);
        iim.push_back(d.record);
        iim.push_back(d.dataset);
        iim.push_back(static_cast<unsigned char>(d.value.size() >> 8));
        iim.push_back(static_cast<unsigned char>(d.value.size() & 0xFF));
        iim.insert(iim.end(), d.value.begin(), d.value.end());
    }
    std::vector<unsigned char> out(kPhotoshopHeader.begin(), kPhotoshopHeader.end());
    out.insert(out.end(), {'8', 'B', 'I', 'M', 0x04, 0x04, 0, 0});
    const std::size_t size = iim.size();
    out.insert(out.end(),
               {static_cast<unsigned char>(size >> 24), static_cast<unsigned char>(size >> 16),
                static_cast<unsigned char>(size >> 8), static_cast<unsigned char>(size)});
    out.insert(out.end(), iim.begin(), iim.end());
    if (size % 2 != 0) {
        out.push_back(0);
    }
    return out;
}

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

std::string_view prefixOf(std::string_view ns) {
    return ns == kDc ? "dc" : ns == kXmpRights ? "xmpRights" : "photoshop";
}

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
    x += " xmlns:dc=\"" + std::string(kDc) + "\"";
    x += " xmlns:xmpRights=\"" + std::string(kXmpRights) + "\"";
    x += " xmlns:photoshop=\"" + std::string(kPhotoshop) + "\">\n";
    for (const XmpValue& value : values) {
        const XmpName& name = nameOf(value.property);
        const std::string tag = std::string(prefixOf(name.ns)) + ":" + std::string(name.local);
        x += " <" + tag + ">";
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

template <typename T>
std::size_t valueBytes(const T& value) {
    if constexpr (std::is_same_v<T, IptcDataset>) {
        return value.value.size();
    } else {
        std::size_t bytes = 0;
        for (const XmpItem& item : value.items) {
            bytes += item.text.size() + item.lang.size();
        }
        return bytes;
    }
}

template <typename T>
void dropLargest(std::vector<T>& values) {
    auto largest = std::max_element(values.begin(), values.end(), [](const T& a, const T& b) {
        return valueBytes(a) < valueBytes(b);
    });
    if (largest != values.end()) {
        values.erase(largest);
    }
}

}  // namespace

std::vector<JpegSegment> metadataSegments(const PhotoMetadata& metadata,
                                          const MetadataTarget& target) {
    std::vector<JpegSegment> segments;
    ExifFields exif = metadata.exif;
    for (;;) {
        std::vector<unsigned char> payload = exifPayload(exif, target);
        if (payload.size() <= kMaxSegmentPayload) {
            if (!payload.empty()) {
                segments.push_back({kJpegApp1, std::move(payload)});
            }
            break;
        }
        if (!dropLargestField(exif)) {
            break;
        }
    }
    std::vector<XmpValue> xmp = metadata.xmp;
    while (!xmp.empty()) {
        std::vector<unsigned char> payload = xmpPayload(xmp);
        if (payload.size() <= kMaxSegmentPayload) {
            segments.push_back({kJpegApp1, std::move(payload)});
            break;
        }
        dropLargest(xmp);
    }
    std::vector<IptcDataset> iptc = metadata.iptc;
    while (!iptc.empty()) {
        std::vector<unsigned char> payload = iptcPayload(iptc);
        if (payload.empty()) {
            break;
        }
        if (payload.size() <= kMaxSegmentPayload) {
            segments.push_back({kJpegApp13, std::move(payload)});
            break;
        }
        dropLargest(iptc);
    }
    return segments;
}

}  // namespace fb
