// The stream check's frame and scan headers (jdinput.c, get_sof and get_sos
// of jdmarker.c).
#pragma once

#include <array>
#include <cstddef>
#include <vector>

#include "JpegArithmeticScanCheck.h"

namespace fb::streamcheck {

// What the frame header and each scan header set up.
class ScanSetup : public ArithmeticScanCheck {
  public:
    using ArithmeticScanCheck::ArithmeticScanCheck;

  protected:
    bool readFrame(unsigned char marker, std::size_t at, std::size_t end, std::size_t markerPos);
    void prepareStore();
    bool readScan(std::size_t at, std::size_t end, std::size_t markerPos);
    bool libjpegFindsComponents(const std::vector<ScanComponent>& scan) const;
    const HuffmanTable* table(std::array<HuffmanTable, 4>& tables, int slot, bool isDc);
    bool checkProgression(std::vector<ScanComponent>& scan, int ss, int se, int ah, int al,
                          std::size_t markerPos);
};

}  // namespace fb::streamcheck
