// Frame and scan headers, a stage of the stream check: the frame's
// components and the store for kept coefficients; each scan's components,
// tables and progression checked as libjpeg-turbo checks them (get_sof and
// get_sos of jdmarker.c, jdinput.c, start_pass of jdphuff.c), then its data
// parsed by the scan parser for its coding.
#include "JpegScanSetup.h"

#include <algorithm>
#include <cstdlib>

namespace fb::streamcheck {

bool ScanSetup::readFrame(unsigned char marker, std::size_t at, std::size_t end,
                          std::size_t markerPos) {
    if (frame_.seen) {
        return corrupt(markerPos, "second frame");
    }
    frame_.seen = true;
    switch (marker) {
        case 0xC0:
        case 0xC1:
            break;
        case 0xC2:
            frame_.progressive = true;
            break;
        case 0xC9:
            frame_.arithmetic = true;
            break;
        case 0xCA:
            frame_.arithmetic = true;
            frame_.progressive = true;
            break;
        default:  // lossless and hierarchical frames
            return fail(JpegStatus::Unsupported, markerPos, "unsupported kind of JPEG");
    }
    if (end - at < 6) {
        return corrupt(markerPos, "frame header cut short");
    }
    if (data_[at] != 8) {
        return fail(JpegStatus::Unsupported, markerPos, "not 8 bits per sample");
    }
    frame_.height = u16(at + 1);
    frame_.width = u16(at + 3);
    const int count = data_[at + 5];
    if (frame_.width < 1 || frame_.height < 1 || frame_.width > kMaxDimension ||
        frame_.height > kMaxDimension) {
        return corrupt(markerPos, "bad picture size");
    }
    if (count < 1 || count > kMaxComponents ||
        end - at != 6 + 3 * static_cast<std::size_t>(count)) {
        return corrupt(markerPos, "bad frame header");
    }
    frame_.components.resize(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        Component& component = frame_.components[static_cast<std::size_t>(i)];
        const std::size_t c = at + 6 + 3 * static_cast<std::size_t>(i);
        component.id = data_[c];
        component.h = data_[c + 1] >> 4;
        component.v = data_[c + 1] & 0x0F;
        component.quantSlot = data_[c + 2];
        if (component.h < 1 || component.h > 4 || component.v < 1 || component.v > 4) {
            return corrupt(markerPos, "bad sampling factor");
        }
        component.coefficientBit.fill(-1);
        frame_.maxH = std::max(frame_.maxH, component.h);
        frame_.maxV = std::max(frame_.maxV, component.v);
    }
    for (Component& component : frame_.components) {
        component.widthInBlocks = ceilDiv(frame_.width * component.h, frame_.maxH * 8);
        component.heightInBlocks = ceilDiv(frame_.height * component.v, frame_.maxV * 8);
    }
    // An arithmetic-coded stream is parsed, not kept: its decode reads it.
    if (frame_.arithmetic) {
        stopKeeping();
    } else if (store_ != nullptr) {
        prepareStore();
    }
    return true;
}

// Room for the kept coefficients of every block, zeros until a scan
// brings them (fresh pages from calloc: nothing to clear). Without the
// memory the check goes on, keeping none.
void ScanSetup::prepareStore() {
    const int count = static_cast<int>(frame_.components.size());
    int blocksInMcu = 0;
    for (const Component& component : frame_.components) {
        blocksInMcu += component.h * component.v;
    }
    if (count > 4 || (count > 1 && blocksInMcu > kMaxBlocksInMcu)) {
        return;
    }
    // Components are named by their ids in the one scan made from them.
    for (int i = 0; i < count; ++i) {
        for (int j = 0; j < i; ++j) {
            if (frame_.components[static_cast<std::size_t>(i)].id ==
                frame_.components[static_cast<std::size_t>(j)].id) {
                return;
            }
        }
    }
    const int mcusAcross = ceilDiv(frame_.width, frame_.maxH * 8);
    const int mcusDown = ceilDiv(frame_.height, frame_.maxV * 8);
    std::size_t total = 0;
    store_->components.clear();
    for (Component& component : frame_.components) {
        JpegCoefficients::Component kept;
        kept.id = component.id;
        kept.h = component.h;
        kept.v = component.v;
        // Only what the transform reads: every scan runs through these
        // values, so each one not read costs memory traffic.
        kept.kept = coefficientsReadAtScale(store_->scale, component.h, component.v, frame_.maxH,
                                            frame_.maxV) |
                    1u;
        kept.perBlock = bitCount(kept.kept & ~1ull);
        kept.blocksAcross = mcusAcross * component.h;
        kept.blocksDown = mcusDown * component.v;
        kept.first = total;
        total += static_cast<std::size_t>(kept.blocksAcross) *
                 static_cast<std::size_t>(kept.blocksDown) *
                 static_cast<std::size_t>(kept.perBlock);
        store_->components.push_back(kept);
    }
    for (JpegCoefficients::Component& kept : store_->components) {
        kept.firstDc = total;
        total +=
            static_cast<std::size_t>(kept.blocksAcross) * static_cast<std::size_t>(kept.blocksDown);
    }
    if (total > store_->maxBytes / sizeof(std::int16_t)) {
        store_->components.clear();
        return;
    }
    // Not cleared here: a block's values are cleared when its first scan
    // reaches it (memory that has just been written is in the cache),
    // and only the blocks no scan has to reach are cleared now.
    auto* values = static_cast<std::int16_t*>(std::malloc(total * sizeof(std::int16_t)));
    if (values == nullptr) {
        store_->components.clear();
        return;
    }
    store_->values.reset(values);
    store_->count = total;
    for (std::size_t i = 0; i < frame_.components.size(); ++i) {
        Component& component = frame_.components[i];
        const JpegCoefficients::Component& kept = store_->components[i];
        component.values = values + kept.first;
        component.dcValues = values + kept.firstDc;
        component.blocksAcross = kept.blocksAcross;
        component.perBlock = static_cast<std::size_t>(kept.perBlock);
        component.unvisited = true;
        // The MCU padding past the component's own blocks, which a scan
        // of the component alone does not reach.
        for (int row = 0; row < kept.blocksDown; ++row) {
            const int from = row < component.heightInBlocks ? component.widthInBlocks : 0;
            for (int column = from; column < kept.blocksAcross; ++column) {
                const Kept block = keptAt(component, static_cast<std::size_t>(row),
                                          static_cast<std::size_t>(column));
                clearValues(block.values, component.perBlock);
                *block.dc = 0;
            }
        }
        std::array<int, 64> positionSlot{};
        positionSlot[0] = -1;  // the DC value is kept apart
        int slot = 0;
        for (std::size_t position = 1; position < 64; ++position) {
            positionSlot[position] = ((kept.kept >> position) & 1u) != 0 ? slot++ : -1;
        }
        component.slot.fill(-1);
        component.keptZigzag = 0;
        for (std::size_t k = 0; k < 64; ++k) {
            component.slot[k] =
                static_cast<std::int8_t>(positionSlot[static_cast<std::size_t>(kNatural[k])]);
            if (component.slot[k] >= 0) {
                component.keptZigzag |= 1ull << k;
            }
        }
    }
    store_->width = frame_.width;
    store_->height = frame_.height;
    store_->maxH = frame_.maxH;
    store_->maxV = frame_.maxV;
    recording_ = true;
}

bool ScanSetup::readScan(std::size_t at, std::size_t end, std::size_t markerPos) {
    if (!frame_.seen) {
        return corrupt(markerPos, "scan before frame");
    }
    if (end - at < 1) {
        return corrupt(markerPos, "scan header cut short");
    }
    const int count = data_[at];
    if (count < 1 || count > 4 || end - at != 1 + 2 * static_cast<std::size_t>(count) + 3) {
        return corrupt(markerPos, "bad scan header");
    }
    std::vector<ScanComponent> scan;
    std::array<int, 4> dcSlot{}, acSlot{};
    for (int i = 0; i < count; ++i) {
        const std::size_t c = at + 1 + 2 * static_cast<std::size_t>(i);
        Component* component = nullptr;
        for (Component& candidate : frame_.components) {
            if (candidate.id == data_[c]) {
                component = &candidate;
            }
        }
        for (const ScanComponent& earlier : scan) {
            if (earlier.component == component) {
                component = nullptr;
            }
        }
        if (component == nullptr) {
            return corrupt(markerPos, "scan names a missing or repeated component");
        }
        if (component->dcQuant == 0) {
            if (component->quantSlot > 3 ||
                dcQuant_[static_cast<std::size_t>(component->quantSlot)] == 0) {
                return corrupt(markerPos, "scan uses a missing quantisation table");
            }
            component->dcQuant = dcQuant_[static_cast<std::size_t>(component->quantSlot)];
            component->quant = quant_[static_cast<std::size_t>(component->quantSlot)];
            if (recording_) {
                for (std::size_t i = 0; i < frame_.components.size(); ++i) {
                    if (&frame_.components[i] == component) {
                        store_->components[i].quant = component->quant;
                    }
                }
            }
        }
        component->dc = 0;
        dcSlot[static_cast<std::size_t>(i)] = data_[c + 1] >> 4;
        acSlot[static_cast<std::size_t>(i)] = data_[c + 1] & 0x0F;
        scan.push_back({component, 0, dcSlot[static_cast<std::size_t>(i)],
                        acSlot[static_cast<std::size_t>(i)], nullptr, nullptr, nullptr, nullptr});
    }
    if (!libjpegFindsComponents(scan)) {
        stopKeeping();
    }
    const std::size_t p = at + 1 + 2 * static_cast<std::size_t>(count);
    const int ss = data_[p];
    const int se = data_[p + 1];
    const int ah = data_[p + 2] >> 4;
    const int al = data_[p + 2] & 0x0F;

    if (frame_.progressive) {
        if (!checkProgression(scan, ss, se, ah, al, markerPos)) {
            return false;
        }
    } else {
        for (ScanComponent& s : scan) {
            if (s.component->sent) {
                return corrupt(markerPos, "component sent twice");
            }
            s.component->sent = true;
        }
        // libjpeg warns of these when the scan starts to decode, which
        // a decode from kept coefficients would not see.
        if (ss != 0 || se != 63 || ah != 0 || al != 0) {
            stopKeeping();
        }
    }
    for (ScanComponent& sc : scan) {
        sc.dcShift = frame_.progressive ? al : 0;
    }
    // Every table slot has arithmetic statistics.
    if (frame_.arithmetic) {
        return readArithmeticData(scan, ss, se, ah, al);
    }
    // The Huffman tables the scan needs, as libjpeg-turbo finds them.
    const bool dcFirst = frame_.progressive && ss == 0 && ah == 0;
    const bool needsDc = !frame_.progressive || dcFirst;
    const bool needsAc = !frame_.progressive || ss > 0;
    for (std::size_t i = 0; i < scan.size(); ++i) {
        if (needsDc) {
            scan[i].dc = table(dc_, dcSlot[i], true);
            if (scan[i].dc == nullptr || !scan[i].dc->allSymbolsAtMost(15)) {
                return corrupt(markerPos, "scan uses a missing or bad DC table");
            }
            if (counts_ != nullptr) {
                scan[i].dcCounts = counts_->dc[static_cast<std::size_t>(dcSlot[i])].data();
            }
        }
        if (needsAc) {
            scan[i].ac = table(ac_, acSlot[i], false);
            if (scan[i].ac == nullptr) {
                return corrupt(markerPos, "scan uses a missing AC table");
            }
            if (counts_ != nullptr) {
                scan[i].acCounts = counts_->ac[static_cast<std::size_t>(acSlot[i])].data();
            }
        }
    }
    return readEntropyData(scan, ss, se, ah);
}

// Whether libjpeg-turbo, reading the scan's header, finds the components
// it names. It marks a component found by its place in the scan but
// looks for the mark at the component's place in the frame (and among
// the frame's first four only), so a scan naming them out of the
// frame's order can stop it (JERR_BAD_COMPONENT_ID) where this check
// finds nothing wrong.
bool ScanSetup::libjpegFindsComponents(const std::vector<ScanComponent>& scan) const {
    const std::size_t searched = std::min<std::size_t>(frame_.components.size(), 4);
    std::array<bool, 4> marked{};
    for (std::size_t i = 0; i < scan.size(); ++i) {
        std::size_t c = 0;
        while (c < searched && (frame_.components[c].id != scan[i].component->id || marked[c])) {
            ++c;
        }
        if (c == searched) {
            return false;
        }
        marked[i] = true;
    }
    return true;
}

// A table slot; a sequential stream that never defined the first two
// gets the standard tables, as libjpeg-turbo gives it.
const HuffmanTable* ScanSetup::table(std::array<HuffmanTable, 4>& tables, int slot, bool isDc) {
    if (slot > 3) {
        return nullptr;
    }
    HuffmanTable& found = tables[static_cast<std::size_t>(slot)];
    if (!found.defined() && !frame_.progressive && slot < 2) {
        const StandardTable& standard = isDc ? standardDc(slot) : standardAc(slot);
        if (!found.build(standard.counts, standard.symbols.data())) {
            return nullptr;
        }
    }
    return found.defined() ? &found : nullptr;
}

// libjpeg's checks of a progressive scan: bad parameters are errors,
// an order that does not follow on from the scans before is a warning
// (JWRN_BOGUS_PROGRESSION) that fails the photo here as there.
bool ScanSetup::checkProgression(std::vector<ScanComponent>& scan, int ss, int se, int ah, int al,
                                 std::size_t markerPos) {
    const bool dcBand = ss == 0;
    bool bad = false;
    if (dcBand) {
        bad = se != 0;
    } else {
        bad = ss > se || se > 63 || scan.size() != 1;
    }
    if (ah != 0 && al != ah - 1) {
        bad = true;
    }
    if (al > 13 || bad) {
        return corrupt(markerPos, "bad progressive scan parameters");
    }
    for (ScanComponent& s : scan) {
        Component& component = *s.component;
        if (!dcBand && component.coefficientBit[0] < 0) {
            return corrupt(markerPos, "AC scan before the DC scan");
        }
        for (int k = ss; k <= se; ++k) {
            const int expected = component.coefficientBit[static_cast<std::size_t>(k)] < 0
                                     ? 0
                                     : component.coefficientBit[static_cast<std::size_t>(k)];
            if (ah != expected) {
                return corrupt(markerPos, "scan does not follow on from the scans before");
            }
            component.coefficientBit[static_cast<std::size_t>(k)] = al;
        }
        if (!dcBand && component.nonZero.empty()) {
            component.nonZero.assign(static_cast<std::size_t>(component.widthInBlocks) *
                                         static_cast<std::size_t>(component.heightInBlocks),
                                     0);
        }
    }
    return true;
}

}  // namespace fb::streamcheck
