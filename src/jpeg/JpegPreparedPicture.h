// The picture the size loop prepares once: its quantisable coefficients in
// the order the entropy coder meets them, shared by the stages that measure
// and encode it at any quality.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "JpegHelperThread.h"
#include "JpegHuffmanStats.h"
#include "JpegSizeLoop.h"

namespace fb {

struct PreparedJpeg::Impl {
    int width = 0;
    int height = 0;
    int bands = 0;
    bool colour = false;
    int mcusPerRow = 0;
    int mcuRows = 0;
    int blocksPerMcu = 0;
    // Per component (Y, Cb, Cr): blocks that hold picture.
    std::array<int, 3> widthInBlocks{};
    std::array<int, 3> heightInBlocks{};
    std::vector<std::int16_t> coefficients;  // encoding order, zigzag within a block
    std::string error;
    std::unique_ptr<sizeloop::Helper> helper;
    // The last gather, per half; kept so that their memory is reused.
    mutable std::array<sizeloop::Statistics, 2> statistics;

    std::size_t mcuCount() const { return std::size_t(mcusPerRow) * std::size_t(mcuRows); }
    const std::int16_t* block(std::size_t index) const { return coefficients.data() + index * 64; }
    std::int16_t* block(std::size_t index) { return coefficients.data() + index * 64; }

    // Index in encoding order of block (bx, by) of `component`.
    std::size_t blockIndex(int component, int bx, int by) const {
        if (!colour) {
            return std::size_t(by) * std::size_t(mcusPerRow) + std::size_t(bx);
        }
        if (component == 0) {
            const std::size_t mcu =
                std::size_t(by / 2) * std::size_t(mcusPerRow) + std::size_t(bx / 2);
            return mcu * 6 + std::size_t((by % 2) * 2 + bx % 2);
        }
        const std::size_t mcu = std::size_t(by) * std::size_t(mcusPerRow) + std::size_t(bx);
        return mcu * 6 + 3 + std::size_t(component);
    }

    void prepareRows(const unsigned char* pixels, std::size_t stride, int firstRow, int endRow);
    void prepareGreyRows(const unsigned char* pixels, std::size_t stride, int firstRow, int endRow);
    void gather(int quality, std::size_t firstMcu, std::size_t endMcu,
                sizeloop::Statistics& stats) const;
    void run(const std::function<void(int first, int end)>& part, int count) const;
    bool emit(int quality, unsigned char** out, unsigned long* outSize, char* message) const;
};

}  // namespace fb
