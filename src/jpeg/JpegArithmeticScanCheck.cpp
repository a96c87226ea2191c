// Arithmetic-coded scans, a stage of the stream check: every MCU of a scan
// as libjpeg-turbo's jdarith.c decodes it, through ArithmeticScanReader,
// with its restart intervals and the end of its data.
#include "JpegArithmeticScanCheck.h"

namespace fb::streamcheck {

// The arithmetic-coded data of a scan, MCU by MCU as libjpeg-turbo
// decodes it (jdarith.c). Any bits decode to something, and the decoder
// is fed zeros once its data meets a marker, as the standard lets an
// encoder leave out the trailing zero bytes: what tells damage is a code
// libjpeg finds impossible, a DC value no picture has, bytes left over
// before a marker, and restart markers that are missing or out of order.
bool ArithmeticScanCheck::readArithmeticData(const std::vector<ScanComponent>& scan, int ss, int se,
                                             int ah, int al) {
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
    ArithmeticScanReader reader({data_, size_}, conditioning_);
    // Per component of the scan: its DC conditioning state and last DC
    // value, which restart with each interval.
    struct DcState {
        int context = 0;
        int last = 0;
    };
    std::vector<DcState> dc(scan.size());
    const bool dcStatistics = !frame_.progressive || (ss == 0 && ah == 0);
    const bool acStatistics = !frame_.progressive || ss != 0;
    auto startInterval = [&](std::size_t at) {
        for (std::size_t i = 0; i < scan.size(); ++i) {
            if (dcStatistics) {
                reader.resetDcStatistics(scan[i].dcSlot);
                dc[i] = {};
            }
            if (acStatistics) {
                reader.resetAcStatistics(scan[i].acSlot);
            }
        }
        reader.startAt(at);
    };
    auto block = [&](std::size_t i, std::size_t index) {
        const ScanComponent& s = scan[i];
        switch (kind) {
            case ScanKind::Sequential:
            case ScanKind::DcFirst: {
                int difference = 0;
                if (!reader.dcDifference(s.dcSlot, dc[i].context, difference)) {
                    return corrupt(reader.position(), "impossible arithmetic code");
                }
                // Kept to 16 bits and shifted, as libjpeg holds it (a
                // sequential scan's Al is not applied).
                dc[i].last = (dc[i].last + difference) & 0xFFFF;
                const auto held = static_cast<std::int16_t>(
                    static_cast<std::uint16_t>(static_cast<unsigned>(dc[i].last) << s.dcShift));
                if (!dcValuePossible(held, s.component->dcQuant)) {
                    return corrupt(reader.position(), "DC value out of range");
                }
                return kind == ScanKind::DcFirst || reader.sequentialAc(s.acSlot) ||
                       corrupt(reader.position(), "impossible arithmetic code");
            }
            case ScanKind::DcRefine:
                reader.dcRefinement();
                return true;
            case ScanKind::AcFirst:
                return reader.acFirst(s.acSlot, ss, se, al, s.component->nonZero[index]) ||
                       corrupt(reader.position(), "impossible arithmetic code");
            case ScanKind::AcRefine:
                return reader.acRefinement(s.acSlot, ss, se, s.component->nonZero[index]) ||
                       corrupt(reader.position(), "impossible arithmetic code");
        }
        return true;
    };

    startInterval(pos_);
    const auto total =
        static_cast<std::uint64_t>(mcusAcross) * static_cast<std::uint64_t>(mcusDown);
    int restartsLeft = restartInterval_;
    int nextRestart = 0;
    for (std::uint64_t mcu = 0; mcu < total; ++mcu) {
        if (restartInterval_ > 0) {
            if (restartsLeft == 0) {
                unsigned char marker = 0;
                std::size_t markerPos = 0;
                if (reader.ranOut()) {
                    return corrupt(size_, "data ends inside a scan");
                }
                if (!arithmeticDataEnds(reader, marker, markerPos)) {
                    return corrupt(reader.position(),
                                   "restart interval does not end where its data does");
                }
                if (marker != 0xD0 + nextRestart) {
                    return corrupt(markerPos, "restart marker missing or out of order");
                }
                std::size_t after = markerPos;
                while (data_[after] == 0xFF) {
                    ++after;
                }
                startInterval(after + 1);
                nextRestart = (nextRestart + 1) & 7;
                restartsLeft = restartInterval_;
            }
            --restartsLeft;
        }
        if (single) {
            if (!block(0, static_cast<std::size_t>(mcu))) {
                return false;
            }
            continue;
        }
        for (std::size_t i = 0; i < scan.size(); ++i) {
            const int blocks = scan[i].component->h * scan[i].component->v;
            for (int b = 0; b < blocks; ++b) {
                if (!block(i, 0)) {
                    return false;
                }
            }
        }
    }
    unsigned char marker = 0;
    std::size_t markerPos = 0;
    if (reader.ranOut()) {
        return corrupt(size_, "data ends inside a scan");
    }
    if (!arithmeticDataEnds(reader, marker, markerPos)) {
        return corrupt(reader.position(), "scan does not end where its data does");
    }
    pos_ = markerPos;
    return true;
}

// Where the arithmetic-coded data of a scan or restart interval ends:
// at the marker the decoder met, or at one that follows the last byte it
// read. False when whole bytes come before it, which libjpeg skips with
// a warning.
bool ArithmeticScanCheck::arithmeticDataEnds(const ArithmeticScanReader& reader,
                                             unsigned char& marker, std::size_t& markerPos) const {
    const std::size_t at = reader.metMarker() ? reader.markerAt() : reader.position();
    std::size_t next = at;
    while (next < size_ && data_[next] == 0xFF) {
        ++next;
    }
    if (next == at || next >= size_ || data_[next] == 0x00) {
        return false;
    }
    marker = data_[next];
    markerPos = at;
    return true;
}

}  // namespace fb::streamcheck
