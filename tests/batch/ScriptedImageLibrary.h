// An image library whose results a test scripts: the size of a photo's
// encoding at each quality, and failures of reads, encodes and writes. Its
// files are made of the photo's name and the quality, padded to the
// scripted size, so a file tells which encoding it holds. Pictures have a
// scripted width and height that resamples and turns change as the real
// library's do. It records every call in order.
#pragma once

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ImageLibrary.h"
#include "PictureFit.h"

namespace fb::test {

class ScriptedImageLibrary final : public ImageLibrary {
  public:
    // Size in bytes of a photo's encoding at a quality, by the photo's
    // source file name; 1000 for photos not scripted.
    std::map<std::string, std::function<long long(int quality)>> sizes;
    std::map<std::string, MclStatus> readFailures;    // by source file name
    std::map<std::string, MclStatus> encodeFailures;  // by source file name
    std::map<std::string, MclStatus> writeFailures;   // by output file name
    std::map<std::string, int> writeErrnos;           // by output file name, for WriteError
    // Width and height of a photo as read, by source file name; 4000 x 3000
    // for photos not scripted.
    std::map<std::string, PictureSize> pictureSizes;
    std::vector<std::string> calls;

    // Sizes from quality `from` down: the first at `from`, each next one a
    // quality lower; the last stays for lower qualities, the first for
    // higher ones.
    void scriptSizes(const std::string& source, int from, std::vector<long long> steps) {
        sizes[source] = [from, steps = std::move(steps)](int quality) {
            auto index = static_cast<std::size_t>(std::max(0, from - quality));
            return steps[std::min(index, steps.size() - 1)];
        };
    }

    ImageHandle MclImgCreate() override {
        calls.push_back("create");
        return 7;
    }
    MclStatus MclSimpleReadImage(const std::string& path, std::int32_t flags,
                                 ImageHandle image) override {
        calls.push_back("read " + nameOf(path) + " " + std::to_string(flags) + " " +
                        std::to_string(image));
        lastRead_ = nameOf(path);
        auto failure = readFailures.find(nameOf(path));
        if (failure != readFailures.end()) {
            size_.reset();
            return failure->second;
        }
        auto scripted = pictureSizes.find(nameOf(path));
        size_ = scripted == pictureSizes.end() ? PictureSize{4000, 3000} : scripted->second;
        return MclStatus::Ok;
    }
    MclStatus MclImgResampleToFit(ImageHandle, std::int32_t w, std::int32_t h, std::int32_t a,
                                  std::int32_t b) override {
        calls.push_back("fit " + std::to_string(w) + " " + std::to_string(h) + " " +
                        std::to_string(a) + " " + std::to_string(b));
        if (w < 1 || h < 1) {
            return MclStatus::InvalidSize;
        }
        if (size_) {
            size_ = fitIntoBox(*size_, w, h).value_or(*size_);
        }
        return MclStatus::Ok;
    }
    MclStatus MclImgResample(ImageHandle, std::int32_t w, std::int32_t h) override {
        calls.push_back("resample " + std::to_string(w) + " " + std::to_string(h));
        if (w < 1 || h < 1) {
            return MclStatus::InvalidSize;
        }
        if (size_) {
            size_ = PictureSize{w, h};
        }
        return MclStatus::Ok;
    }
    MclStatus MclImgRotate(ImageHandle, std::int32_t code) override {
        calls.push_back("rotate " + std::to_string(code));
        if (size_ && code % 2 == 1) {
            size_ = PictureSize{size_->height, size_->width};
        }
        return MclStatus::Ok;
    }
    MclStatus MclSimpleWriteImage(ImageHandle, const std::string& path, std::int32_t format,
                                  double quality) override {
        calls.push_back("write " + nameOf(path) + " " + std::to_string(format) + " " +
                        std::to_string(static_cast<int>(quality)));
        if (MclStatus encoded = encode(static_cast<int>(quality)); encoded != MclStatus::Ok) {
            return encoded;
        }
        return writeHeld(path);
    }
    MclStatus MclImgEncode(ImageHandle, double quality, std::int64_t& size) override {
        calls.push_back("encode " + std::to_string(static_cast<int>(quality)));
        MclStatus encoded = encode(static_cast<int>(quality));
        size = static_cast<std::int64_t>(encoded_.size());
        return encoded;
    }
    // When set, MclImgEncodeToLimit answers with these verdicts (and the
    // encoding of the last one's quality) instead of its literal loop.
    std::optional<std::vector<MclSizeVerdict>> verdicts;
    MclStatus MclImgEncodeToLimit(ImageHandle image, std::int32_t startQuality,
                                  std::int64_t limitBytes,
                                  std::vector<MclSizeVerdict>& out) override {
        if (!verdicts) {
            return ImageLibrary::MclImgEncodeToLimit(image, startQuality, limitBytes, out);
        }
        calls.push_back("encode-to-limit " + std::to_string(startQuality));
        out = *verdicts;
        return encode(out.empty() ? startQuality : out.back().quality);
    }
    MclStatus MclImgWriteEncoded(ImageHandle, const std::string& path) override {
        calls.push_back("write-encoded " + nameOf(path));
        return writeHeld(path);
    }
    int MclImgLastErrno(ImageHandle) override { return lastErrno_; }
    // Kept apart from `calls`: a question changes nothing.
    MclStatus MclImgGetSize(ImageHandle, std::int32_t& width, std::int32_t& height) override {
        width = size_ ? size_->width : 0;
        height = size_ ? size_->height : 0;
        return size_ ? MclStatus::Ok : MclStatus::NoImage;
    }
    void MclImgFree(ImageHandle image) override {
        calls.push_back("free " + std::to_string(image));
    }
    // Kept apart from `calls`: a hint changes no result.
    void MclImgReadAhead(ImageHandle, const std::string& path) override {
        readAheads.push_back(path);
    }
    std::vector<std::string> readAheads;

  private:
    MclStatus encode(int quality) {
        encoded_.clear();
        if (auto failure = encodeFailures.find(lastRead_); failure != encodeFailures.end()) {
            return failure->second;
        }
        long long size = 1000;
        if (auto scripted = sizes.find(lastRead_); scripted != sizes.end()) {
            size = scripted->second(quality);
        }
        encoded_ = lastRead_ + " q" + std::to_string(quality) + " ";
        encoded_.resize(static_cast<std::size_t>(size), 'j');
        return MclStatus::Ok;
    }
    MclStatus writeHeld(const std::string& path) {
        std::string name = nameOf(path);
        if (auto failure = writeFailures.find(name); failure != writeFailures.end()) {
            auto error = writeErrnos.find(name);
            lastErrno_ = error == writeErrnos.end() ? 0 : error->second;
            return failure->second;
        }
        std::ofstream(path, std::ios::binary | std::ios::trunc) << encoded_;
        return MclStatus::Ok;
    }
    static std::string nameOf(const std::string& path) { return path.substr(path.rfind('/') + 1); }

    std::string lastRead_;
    std::optional<PictureSize> size_;
    std::string encoded_;
    int lastErrno_ = 0;
};

}  // namespace fb::test
