// IPTC: the kept datasets read from bare IIM data or from the Photoshop
// image resources that hold it (an APP13 segment), and written afresh as one
// resource. Every read is bounded by the bytes it was given.
#include <algorithm>
#include <optional>
#include <string_view>

#include "KeptFields.h"
#include "Metadata.h"
#include "MetadataPayloads.h"

namespace fb {

using namespace metadatadetail;

namespace {

constexpr std::uint16_t kIptcResource = 0x0404;

// Walks the datasets, each a 5-byte head (0x1C, record, dataset, 16-bit size) and its value, until
// a head does not fit or lacks its marker. What was gathered before a bad head is still returned.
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
        // Once the limit is reached the walk goes on but adds nothing.
        if (keptDataset(record, dataset) && datasets.size() < kMaxIptcDatasets) {
            const auto from = iim.begin() + static_cast<std::ptrdiff_t>(pos);
            datasets.push_back({record, dataset, {from, from + static_cast<std::ptrdiff_t>(size)}});
        }
        pos += size;
    }
    // Stable, so repeats of one dataset keep their order: (2,25), (1,90), (2,5) become (1,90),
    // (2,5), (2,25).
    std::stable_sort(datasets.begin(), datasets.end(), [](const auto& a, const auto& b) {
        return a.record != b.record ? a.record < b.record : a.dataset < b.dataset;
    });
    return datasets;
}

// Returns a view into irb of the first resource with the IPTC id, or nothing when none is found
// before the blocks end or break off.
std::optional<std::span<const unsigned char>> iptcResource(std::span<const unsigned char> irb) {
    std::size_t pos = 0;
    // 12 is the smallest block: signature 4, id 2, empty name 2, size 4. It also makes the name's
    // length byte readable below.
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
        // Odd data is followed by a pad byte that its size leaves out. The last block may lack it,
        // and stepping past the end would make the loop's subtraction wrap.
        if (size % 2 != 0 && pos < irb.size()) {
            ++pos;
        }
    }
    return std::nullopt;
}

}  // namespace

// Takes an APP13 payload with its Photoshop header, bare image resources, or bare IIM, told apart
// by their first bytes.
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

namespace metadatadetail {

std::vector<unsigned char> iptcPayload(std::vector<IptcDataset> datasets) {
    // A size above 0x7FFF would set the high bit that marks an extended dataset, at which readIim
    // stops, so such values are dropped whole.
    std::erase_if(datasets, [](const IptcDataset& d) { return d.value.size() > 0x7FFF; });
    if (datasets.empty()) {
        return {};
    }
    // Sorting brings record 2 together, so the version written before its first dataset leads the
    // whole record.
    std::stable_sort(datasets.begin(), datasets.end(), [](const auto& a, const auto& b) {
        return a.record != b.record ? a.record < b.record : a.dataset < b.dataset;
    });
    std::vector<unsigned char> iim;
    bool versionWritten = false;
    for (const IptcDataset& d : datasets) {
        // Record 2 starts with its version, as readers expect.
        if (d.record == 2 && !versionWritten) {
            versionWritten = true;
            // Record 2, dataset 0, a size of 2 and the value 4.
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
    // The signature, the id kIptcResource as two bytes, and an empty name padded to two.
    out.insert(out.end(), {'8', 'B', 'I', 'M', 0x04, 0x04, 0, 0});
    const std::size_t size = iim.size();
    out.insert(out.end(),
               {static_cast<unsigned char>(size >> 24), static_cast<unsigned char>(size >> 16),
                static_cast<unsigned char>(size >> 8), static_cast<unsigned char>(size)});
    out.insert(out.end(), iim.begin(), iim.end());
    // The pad is not counted in the size: one record 2 dataset with a 5-byte value makes 7 + 5 + 5
    // = 17 bytes, written as 17 and followed by one zero.
    if (size % 2 != 0) {
        out.push_back(0);
    }
    return out;
}

}  // namespace metadatadetail

}  // namespace fb
