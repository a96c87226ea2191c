// Huffman-coded scans, a stage of the stream check: the MCU loop of a scan
// (restart intervals and their markers, end-of-band runs passed over a block
// at a time, the end of the data to the bit), as libjpeg-turbo's jdhuff.c and
// jdphuff.c run it, each block parsed by the block parsers of
// JpegSequentialScan.h and JpegProgressiveScan.h.
#include "JpegSequentialScan.h"

#include <algorithm>

namespace fb::streamcheck {

bool SequentialScan::readEntropyData(const std::vector<ScanComponent>& scan, int ss, int se,
                                     int ah) {
    BitReader bits(data_, size_, pos_);
    const bool single = scan.size() == 1;
    int mcusAcross = 0, mcusDown = 0;
    if (single) {
        mcusAcross = scan[0].component->widthInBlocks;
        mcusDown = scan[0].component->heightInBlocks;
    } else {
        mcusAcross = ceilDiv(frame_.width, frame_.maxH * 8);
        mcusDown = ceilDiv(frame_.height, frame_.maxV * 8);
        int blocks = 0;
        for (const ScanComponent& s : scan) {
            blocks += s.component->h * s.component->v;
        }
        if (blocks > kMaxBlocksInMcu) {
            return corrupt(pos_, "too many blocks in an MCU");
        }
    }
    ScanKind kind = ScanKind::Sequential;
    if (frame_.progressive) {
        if (ss == 0) {
            kind = ah == 0 ? ScanKind::DcFirst : ScanKind::DcRefine;
        } else {
            kind = ah == 0 ? ScanKind::AcFirst : ScanKind::AcRefine;
        }
    }

    const auto total =
        static_cast<std::uint64_t>(mcusAcross) * static_cast<std::uint64_t>(mcusDown);
    // The MCU's place, for kept coefficients.
    int mcuRow = 0, mcuColumn = 0;
    auto nextMcu = [&] {
        if (++mcuColumn == mcusAcross) {
            mcuColumn = 0;
            ++mcuRow;
        }
    };
    int restartsLeft = restartInterval_;
    int nextRestart = 0;
    std::uint32_t eobRun = 0;
    for (std::uint64_t mcu = 0; mcu < total; ++mcu) {
        if (restartInterval_ > 0) {
            if (restartsLeft == 0) {
                if (eobRun != 0) {
                    return corrupt(bits.position(), "end-of-band run crosses a restart");
                }
                unsigned char marker = 0;
                std::size_t markerPos = 0;
                if (!bits.endsHere(marker, markerPos)) {
                    return corrupt(bits.position(),
                                   "restart interval does not end where its data does");
                }
                if (marker != 0xD0 + nextRestart) {
                    return corrupt(markerPos, "restart marker missing or out of order");
                }
                std::size_t after = markerPos;
                while (data_[after] == 0xFF) {
                    ++after;
                }
                bits.restartAt(after + 1);
                for (const ScanComponent& sc : scan) {
                    sc.component->dc = 0;
                }
                nextRestart = (nextRestart + 1) & 7;
                restartsLeft = restartInterval_;
            }
            --restartsLeft;
        }
        if (single) {
            const ScanComponent& s = scan[0];
            if (kind == ScanKind::AcFirst && eobRun > 1 &&
                !(recording_ && s.component->unvisited)) {
                // The blocks an end-of-band run covers hold nothing to
                // read (nor, after the component's first AC scan,
                // anything to clear): this one and the rest of the run
                // are passed over at once, up to the scan's end or the
                // next restart.
                std::uint64_t more = std::min<std::uint64_t>(eobRun - 1, total - mcu - 1);
                if (restartInterval_ > 0) {
                    more = std::min<std::uint64_t>(more, static_cast<std::uint64_t>(restartsLeft));
                    restartsLeft -= static_cast<int>(more);
                }
                eobRun -= static_cast<std::uint32_t>(1 + more);
                mcu += more;
                const std::uint64_t column = static_cast<std::uint64_t>(mcuColumn) + more;
                mcuRow += static_cast<int>(column / static_cast<std::uint64_t>(mcusAcross));
                mcuColumn = static_cast<int>(column % static_cast<std::uint64_t>(mcusAcross));
                nextMcu();
                continue;
            }
            if (kind == ScanKind::AcRefine && eobRun > 1 &&
                (s.component->nonZero[static_cast<std::size_t>(mcu)] & band(ss, se)) == 0) {
                // Within an end-of-band run a block with no non-zero
                // coefficient in the band has no correction bit either.
                --eobRun;
                nextMcu();
                continue;
            }
            const std::size_t block = static_cast<std::size_t>(mcu);
            Kept kept;
            if (recording_) {
                kept = keptAt(*s.component, static_cast<std::size_t>(mcuRow),
                              static_cast<std::size_t>(mcuColumn));
            }
            if (!decodeBlock(bits, kind, s, block, ss, se, eobRun, kept)) {
                return false;
            }
        } else {
            for (const ScanComponent& s : scan) {
                const Component& component = *s.component;
                for (int y = 0; y < component.v; ++y) {
                    for (int x = 0; x < component.h; ++x) {
                        Kept kept;
                        if (recording_) {
                            kept = keptAt(component,
                                          static_cast<std::size_t>(mcuRow * component.v + y),
                                          static_cast<std::size_t>(mcuColumn * component.h + x));
                        }
                        if (!decodeBlock(bits, kind, s, 0, ss, se, eobRun, kept)) {
                            return false;
                        }
                    }
                }
            }
        }
        nextMcu();
    }
    if (eobRun != 0) {
        return corrupt(bits.position(), "end-of-band run runs past the scan");
    }
    if (kind == ScanKind::Sequential || kind == ScanKind::AcFirst) {
        for (const ScanComponent& s : scan) {
            s.component->unvisited = false;
        }
    }
    unsigned char marker = 0;
    std::size_t markerPos = 0;
    if (!bits.endsHere(marker, markerPos)) {
        return corrupt(bits.position(), "scan does not end where its data does");
    }
    pos_ = markerPos;
    return true;
}

}  // namespace fb::streamcheck
