// An image library whose results a test scripts: each write creates a file
// of a scripted size, and reads or writes can be made to fail. It records
// every call in order.
#pragma once

#include <deque>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "ImageLibrary.h"

namespace fb::test {

class ScriptedImageLibrary final : public ImageLibrary {
  public:
    // Sizes in bytes for the successive writes to a path's file name; when a
    // name's list runs out, its last size stays.
    std::map<std::string, std::deque<long long>> writeSizes;
    std::map<std::string, MclStatus> readFailures;   // by file name
    std::map<std::string, MclStatus> writeFailures;  // by file name
    std::vector<std::string> calls;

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
        return failure == readFailures.end() ? MclStatus::Ok : failure->second;
    }
    MclStatus MclImgResampleToFit(ImageHandle, std::int32_t w, std::int32_t h, std::int32_t a,
                                  std::int32_t b) override {
        calls.push_back("fit " + std::to_string(w) + " " + std::to_string(h) + " " +
                        std::to_string(a) + " " + std::to_string(b));
        return w < 1 || h < 1 ? MclStatus::InvalidSize : MclStatus::Ok;
    }
    MclStatus MclImgResample(ImageHandle, std::int32_t w, std::int32_t h) override {
        calls.push_back("resample " + std::to_string(w) + " " + std::to_string(h));
        return w < 1 || h < 1 ? MclStatus::InvalidSize : MclStatus::Ok;
    }
    MclStatus MclImgRotate(ImageHandle, std::int32_t code) override {
        calls.push_back("rotate " + std::to_string(code));
        return MclStatus::Ok;
    }
    MclStatus MclSimpleWriteImage(ImageHandle, const std::string& path, std::int32_t format,
                                  double quality) override {
        std::string name = nameOf(path);
        calls.push_back("write " + name + " " + std::to_string(format) + " " +
                        std::to_string(static_cast<int>(quality)));
        if (auto failure = writeFailures.find(name); failure != writeFailures.end()) {
            return failure->second;
        }
        long long size = 1000;
        if (auto sizes = writeSizes.find(name);
            sizes != writeSizes.end() && !sizes->second.empty()) {
            size = sizes->second.front();
            if (sizes->second.size() > 1) {
                sizes->second.pop_front();
            }
        }
        std::ofstream(path, std::ios::binary | std::ios::trunc) << std::string(size, 'j');
        return MclStatus::Ok;
    }
    // Sizes in bytes for the successive encodes of the photo last read, by
    // its file name; when a name's list runs out, its last size stays.
    std::map<std::string, std::deque<long long>> encodeSizes;
    int lastErrno = 0;

    MclStatus MclImgEncode(ImageHandle, double quality, std::int64_t& size) override {
        calls.push_back("encode " + std::to_string(static_cast<int>(quality)));
        size = 1000;
        if (auto sizes = encodeSizes.find(lastRead_);
            sizes != encodeSizes.end() && !sizes->second.empty()) {
            size = sizes->second.front();
            if (sizes->second.size() > 1) {
                sizes->second.pop_front();
            }
        }
        encoded_ = size;
        return MclStatus::Ok;
    }
    MclStatus MclImgWriteEncoded(ImageHandle, const std::string& path) override {
        std::string name = nameOf(path);
        calls.push_back("write-encoded " + name);
        if (auto failure = writeFailures.find(name); failure != writeFailures.end()) {
            return failure->second;
        }
        std::ofstream(path, std::ios::binary | std::ios::trunc) << std::string(encoded_, 'j');
        return MclStatus::Ok;
    }
    int MclImgLastErrno(ImageHandle) override { return lastErrno; }
    void MclImgFree(ImageHandle image) override {
        calls.push_back("free " + std::to_string(image));
    }
    // Kept apart from `calls`: a hint changes no result.
    void MclImgReadAhead(ImageHandle, const std::string& path) override {
        readAheads.push_back(path);
    }
    std::vector<std::string> readAheads;

  private:
    std::string lastRead_;
    long long encoded_ = 0;
    static std::string nameOf(const std::string& path) { return path.substr(path.rfind('/') + 1); }
};

}  // namespace fb::test
