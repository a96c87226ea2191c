// The stream check's arithmetic-coded scans (jdarith.c).
#pragma once

#include <cstddef>
#include <vector>

#include "JpegArithmeticScan.h"
#include "JpegSequentialScan.h"

namespace fb::streamcheck {

// The MCU loop of arithmetic-coded scans.
class ArithmeticScanCheck : public SequentialScan {
  public:
    using SequentialScan::SequentialScan;

  protected:
    bool readArithmeticData(const std::vector<ScanComponent>& scan, int ss, int se, int ah, int al);
    bool arithmeticDataEnds(const ArithmeticScanReader& reader, unsigned char& marker,
                            std::size_t& markerPos) const;
};

}  // namespace fb::streamcheck
