// Valid photos a strict reader could take for damaged, side by side with the
// damage they resemble: bytes between segments, which libjpeg skips and
// which hold nothing of the picture, beside the same bytes in a scan's data;
// arithmetic-coded photos whole, beside cut and changed ones. A valid photo
// must give the bytes the same job gives for its clean copy (the photo
// without those bytes, or Huffman-coded), whose picture djpeg shows as it
// shows the photo's; a damaged one must fail.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "Exiftool.h"
#include "JpegFactory.h"
#include "JpegStreamCheck.h"
#include "TempDir.h"
#include "VipsImageLibrary.h"

namespace fb {
namespace {

using Bytes = std::vector<unsigned char>;
using test::JpegRecipe;

Bytes bytesOf(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) {
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

Bytes slice(const Bytes& bytes, std::size_t from, std::size_t to) {
    return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                 bytes.begin() + static_cast<std::ptrdiff_t>(to));
}

// `bytes` with `extra` put in at `at`.
Bytes inserted(const Bytes& bytes, std::size_t at, const Bytes& extra) {
    return concat({slice(bytes, 0, at), extra, slice(bytes, at, bytes.size())});
}

// Bytes that hold no marker, as a writer that got a segment's length wrong
// leaves them: no 0xFF but in a stuffed pair, which libjpeg skips too.
Bytes junk(std::size_t count) {
    Bytes out;
    for (std::size_t i = 0; i < count; ++i) {
        out.push_back(static_cast<unsigned char>((i * 37 + 11) % 255));
    }
    if (count >= 4) {
        out[1] = 0xFF;
        out[2] = 0x00;
    }
    return out;
}

Bytes segment(unsigned char marker, const Bytes& payload) {
    const std::size_t length = payload.size() + 2;
    return concat({{0xFF, marker, static_cast<unsigned char>(length >> 8),
                    static_cast<unsigned char>(length & 0xFF)},
                   payload});
}

// A segment of the stream, found by walking the segments by their lengths
// (an EXIF thumbnail has markers of its own).
struct Segment {
    std::size_t start = 0;    // its 0xFF
    std::size_t end = 0;      // after its length-counted bytes
    std::size_t dataEnd = 0;  // a scan's: where its entropy-coded data ends
};

std::vector<std::pair<unsigned char, Segment>> segmentsOf(const Bytes& jpeg) {
    std::vector<std::pair<unsigned char, Segment>> found;
    std::size_t pos = 2;
    while (pos + 1 < jpeg.size() && jpeg[pos] == 0xFF) {
        const unsigned char marker = jpeg[pos + 1];
        Segment s{pos, pos + 2, pos + 2};
        if (marker == 0xD9 || pos + 3 >= jpeg.size()) {
            found.push_back({marker, s});
            break;
        }
        s.end = pos + 2 + ((std::size_t{jpeg[pos + 2]} << 8) | jpeg[pos + 3]);
        s.dataEnd = s.end;
        if (marker == 0xDA) {
            while (s.dataEnd + 1 < jpeg.size() &&
                   !(jpeg[s.dataEnd] == 0xFF && jpeg[s.dataEnd + 1] != 0x00 &&
                     (jpeg[s.dataEnd + 1] < 0xD0 || jpeg[s.dataEnd + 1] > 0xD7))) {
                ++s.dataEnd;
            }
        }
        found.push_back({marker, s});
        pos = s.dataEnd;
    }
    return found;
}

std::vector<Segment> all(const Bytes& jpeg, unsigned char marker) {
    std::vector<Segment> found;
    for (const auto& [m, s] : segmentsOf(jpeg)) {
        if (m == marker) {
            found.push_back(s);
        }
    }
    return found;
}

Segment first(const Bytes& jpeg, unsigned char marker) {
    const std::vector<Segment> found = all(jpeg, marker);
    if (found.empty()) {
        throw std::runtime_error("no such segment");
    }
    return found.front();
}

std::vector<std::size_t> restartMarkers(const Bytes& jpeg) {
    std::vector<std::size_t> found;
    const Segment scan = first(jpeg, 0xDA);
    for (std::size_t i = scan.end; i + 1 < scan.dataEnd; ++i) {
        if (jpeg[i] == 0xFF && jpeg[i + 1] >= 0xD0 && jpeg[i + 1] <= 0xD7) {
            found.push_back(i);
        }
    }
    return found;
}

class FalseAlarmTest : public ::testing::Test {
  protected:
    void SetUp() override { test::initTestVips(); }

    std::string write(const std::string& name, const Bytes& bytes) {
        const std::string path = dir_ / name;
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
        return path;
    }

    // A job's work on the photo: read, fitted into 120 x 90, encoded at
    // quality 90; the bytes, or the read's failure.
    struct Converted {
        MclStatus status = MclStatus::Ok;
        Bytes bytes;
    };
    Converted convert(const Bytes& photo) {
        VipsImageLibrary library;
        const ImageHandle image = library.MclImgCreate();
        Converted converted;
        converted.status = library.MclSimpleReadImage(write("photo.jpg", photo), 0, image);
        std::int64_t size = 0;
        if (converted.status == MclStatus::Ok) {
            converted.status = library.MclImgResampleToFit(image, 120, 90, 0, 0);
        }
        if (converted.status == MclStatus::Ok) {
            converted.status = library.MclImgEncode(image, 90, size);
        }
        if (converted.status == MclStatus::Ok) {
            converted.status = library.MclImgWriteEncoded(image, dir_ / "out.jpg");
            converted.bytes = bytesOf(test::readFile(dir_ / "out.jpg"));
        }
        library.MclImgFree(image);
        return converted;
    }

    // The picture djpeg decodes from the photo, as a PPM or PGM file, with
    // or without warnings.
    std::string djpeg(const Bytes& photo) {
        return test::runProgramQuietly("djpeg", {"-pnm", write("djpeg.jpg", photo)}).out;
    }

    Bytes tool(const std::string& program, std::vector<std::string> arguments, const Bytes& input) {
        arguments.push_back(write("tool-input", input));
        return bytesOf(test::runProgram(program, arguments));
    }

    // A valid photo converts as its clean copy does, and djpeg sees the
    // same picture in both.
    void expectPictureOf(const Bytes& photo, const Bytes& clean) {
        const Converted converted = convert(photo);
        ASSERT_EQ(converted.status, MclStatus::Ok) << describeStatus(converted.status);
        const Converted expected = convert(clean);
        ASSERT_EQ(expected.status, MclStatus::Ok);
        EXPECT_EQ(converted.bytes, expected.bytes) << "not the picture of the clean copy";
        const std::string picture = djpeg(photo);
        EXPECT_FALSE(picture.empty());
        EXPECT_EQ(picture, djpeg(clean)) << "the clean copy is no copy of this picture";
    }

    // A damaged photo fails, with the check's fault when one is given.
    void expectDamage(const Bytes& photo, const char* fault = nullptr) {
        const JpegStreamCheck check = checkJpegStream(photo);
        EXPECT_EQ(check.status, JpegStatus::Corrupt);
        if (fault != nullptr) {
            EXPECT_STREQ(check.fault, fault);
        }
        EXPECT_EQ(convert(photo).status, MclStatus::Corrupt);
    }

    bool djpegWarns(const Bytes& photo) {
        return test::runProgramQuietly("djpeg",
                                       {"-outfile", "/dev/null", write("djpeg.jpg", photo)})
                   .status != 0;
    }

    test::TempDir dir_;
};

// A libvips photo with EXIF (APP1), an Adobe segment (APP14, YCbCr) and a
// comment: every kind of segment bytes may follow.
Bytes photoWithSegments() {
    const Bytes photo = test::makeJpeg(JpegRecipe{96, 64, 90, false, false, 1});
    const Segment exif = first(photo, 0xE1);
    const Bytes adobe = segment(0xEE, concat({bytesOf("Adobe"), {0, 100, 0, 0, 0, 0, 1}}));
    return inserted(photo, exif.end, concat({adobe, segment(0xFE, bytesOf("a comment"))}));
}

TEST_F(FalseAlarmTest, BytesBetweenSegmentsAreNoDamage) {
    const Bytes photo = photoWithSegments();
    struct Row {
        std::string what;
        Bytes bytes;
    };
    std::vector<Row> rows;
    const std::pair<unsigned char, const char*> kinds[] = {{0xDB, "DQT"},   {0xC4, "DHT"},
                                                           {0xC0, "SOF"},   {0xE1, "APP1"},
                                                           {0xEE, "APP14"}, {0xFE, "COM"}};
    for (std::size_t count : {1, 4, 16, 1000}) {
        for (const auto& [marker, name] : kinds) {
            rows.push_back({std::to_string(count) + " bytes before " + name,
                            inserted(photo, first(photo, marker).start, junk(count))});
        }
    }
    rows.push_back({"16 bytes after the start of image", inserted(photo, 2, junk(16))});
    {
        // Its length says 7: its other 7 bytes lie between segments, and
        // libjpeg reads no Adobe segment (YCbCr either way).
        Bytes cut = photo;
        cut[first(photo, 0xEE).start + 3] = 7;
        rows.push_back({"an APP14 segment cut short by its length", cut});
    }
    {
        Bytes shorter = photo;
        const Segment exif = first(photo, 0xE1);
        const std::size_t length = exif.end - exif.start - 2 - 4;
        shorter[exif.start + 2] = static_cast<unsigned char>(length >> 8);
        shorter[exif.start + 3] = static_cast<unsigned char>(length & 0xFF);
        ASSERT_EQ(std::count(photo.begin() + static_cast<std::ptrdiff_t>(exif.end - 4),
                             photo.begin() + static_cast<std::ptrdiff_t>(exif.end), 0xFF),
                  0);
        rows.push_back({"an EXIF segment 4 bytes shorter than its data", shorter});
    }
    {
        // Fill bytes (0xFF runs) before every marker, the end marker after
        // the scan's data included: legal, and not even extraneous.
        Bytes filled;
        std::size_t from = 0;
        for (const auto& [marker, s] : segmentsOf(photo)) {
            filled.insert(filled.end(), photo.begin() + static_cast<std::ptrdiff_t>(from),
                          photo.begin() + static_cast<std::ptrdiff_t>(s.start));
            filled.insert(filled.end(), 7, 0xFF);
            from = s.start;
        }
        filled.insert(filled.end(), photo.begin() + static_cast<std::ptrdiff_t>(from), photo.end());
        rows.push_back({"fill bytes before every marker", filled});
    }
    rows.push_back({"bytes after the end of image", concat({photo, bytesOf("trailer\xFF\xD9..")})});
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const JpegStreamCheck check = checkJpegStream(row.bytes);
        ASSERT_EQ(check.status, JpegStatus::Ok) << check.fault << " at " << check.offset;
        expectPictureOf(row.bytes, photo);
    }
}

TEST_F(FalseAlarmTest, BytesBetweenTheScansOfAProgressivePhotoAreNoDamage) {
    const Bytes photo = test::makeJpeg(JpegRecipe{96, 64, 90, true});
    // After the table segment that comes between the first two scans.
    const Segment firstScan = first(photo, 0xDA);
    Segment table;
    for (const auto& [marker, s] : segmentsOf(photo)) {
        if (marker == 0xC4 && s.start >= firstScan.dataEnd) {
            table = s;
            break;
        }
    }
    ASSERT_GT(table.end, 0u);
    const Bytes between = inserted(photo, table.end, junk(16));
    ASSERT_EQ(checkJpegStream(between).status, JpegStatus::Ok);
    expectPictureOf(between, photo);
    // Right after the first scan's data they are damage.
    expectDamage(inserted(photo, firstScan.dataEnd, junk(16)),
                 "scan does not end where its data does");
}

TEST_F(FalseAlarmTest, TheSameBytesInAScansDataAreDamage) {
    const Bytes photo = photoWithSegments();
    const Segment scan = first(photo, 0xDA);
    expectDamage(inserted(photo, scan.dataEnd, junk(16)), "scan does not end where its data does");
    expectDamage(inserted(photo, scan.dataEnd, {0x00}), "scan does not end where its data does");
    // After the scan header they are the first bytes of its data.
    EXPECT_EQ(checkJpegStream(inserted(photo, scan.end, junk(16))).status, JpegStatus::Corrupt);
    // Before and after a restart marker: in an interval's data.
    const Bytes restarts =
        tool("cjpeg", {"-quality", "90", "-restart", "1"}, bytesOf(djpeg(photo)));
    const std::size_t marker = restartMarkers(restarts).at(0);
    expectDamage(inserted(restarts, marker, junk(4)),
                 "restart interval does not end where its data does");
    EXPECT_EQ(checkJpegStream(inserted(restarts, marker + 2, junk(4))).status, JpegStatus::Corrupt);
}

// Arithmetic-coded photos from cjpeg and jpegtran, each with the
// Huffman-coded copy of the same coefficients.
struct ArithmeticPhoto {
    std::string what;
    Bytes bytes;
    Bytes huffman;
};

class ArithmeticCodingTest : public FalseAlarmTest {
  protected:
    std::vector<ArithmeticPhoto> photos() {
        const Bytes vips = test::makeJpeg(JpegRecipe{120, 88, 92});
        const Bytes grey = test::makeJpeg(JpegRecipe{120, 88, 92, false, true});
        const Bytes ppm = bytesOf(djpeg(vips));
        std::vector<ArithmeticPhoto> made = {
            {"jpegtran -arithmetic", tool("jpegtran", {"-arithmetic"}, vips), vips},
            {"jpegtran -arithmetic -progressive",
             tool("jpegtran", {"-arithmetic", "-progressive"}, vips), vips},
            {"jpegtran -arithmetic, grey", tool("jpegtran", {"-arithmetic"}, grey), grey},
        };
        const std::vector<std::vector<std::string>> options = {
            {"-quality", "90"},
            {"-quality", "100", "-sample", "1x1"},
            {"-quality", "60", "-restart", "1"},
            {"-quality", "85", "-restart", "2B"},
            {"-quality", "85", "-progressive"},
            {"-quality", "85", "-progressive", "-restart", "1"},
        };
        for (std::vector<std::string> option : options) {
            std::string what = "cjpeg -arithmetic";
            for (const std::string& word : option) {
                what += " " + word;
            }
            option.push_back("-arithmetic");
            const Bytes bytes = tool("cjpeg", option, ppm);
            made.push_back({what, bytes, tool("jpegtran", {}, bytes)});
        }
        return made;
    }
};

TEST_F(ArithmeticCodingTest, WholePhotosConvertToTheirPicture) {
    for (const ArithmeticPhoto& photo : photos()) {
        SCOPED_TRACE(photo.what);
        const JpegStreamCheck check = checkJpegStream(photo.bytes);
        ASSERT_EQ(check.status, JpegStatus::Ok) << check.fault << " at " << check.offset;
        expectPictureOf(photo.bytes, photo.huffman);
    }
}

TEST_F(ArithmeticCodingTest, CutAndChangedPhotosFail) {
    for (const ArithmeticPhoto& photo : photos()) {
        SCOPED_TRACE(photo.what);
        const Bytes& whole = photo.bytes;
        const Segment scan = first(whole, 0xDA);
        const Bytes end = {0xFF, 0xD9};
        // Cut anywhere, no end marker: the reader makes one up and warns.
        for (std::size_t cut : {scan.end + 1, (scan.end + whole.size()) / 2, whole.size() - 3}) {
            EXPECT_EQ(convert(slice(whole, 0, cut)).status, MclStatus::Corrupt) << cut;
        }
        // Bytes the decoder does not read before the end marker (a few it
        // may take for data: see below).
        const Segment last = segmentsOf(whole).back().second;
        expectDamage(inserted(whole, last.start, junk(1000)));
        // Bytes changed across the data: what libjpeg sees fails, and what
        // passes libjpeg does not see either.
        for (int i = 1; i <= 8; ++i) {
            Bytes changed = whole;
            unsigned char& byte = changed[scan.end + (whole.size() - scan.end) * i / 10];
            byte ^= byte == 0xA5 ? 0x33 : 0x5A;
            const bool warns = djpegWarns(changed);
            const MclStatus status = convert(changed).status;
            EXPECT_TRUE(status == MclStatus::Corrupt || (status == MclStatus::Ok && !warns))
                << i << ": " << describeStatus(status);
        }
        const std::vector<std::size_t> restarts = restartMarkers(whole);
        if (!restarts.empty()) {
            expectDamage(inserted(whole, restarts[0], junk(4)),
                         "restart interval does not end where its data does");
            Bytes swapped = whole;
            std::swap(swapped[restarts[0] + 1], swapped[restarts[1] + 1]);
            expectDamage(swapped, "restart marker missing or out of order");
        }
        if (all(whole, 0xDA).size() > 1) {  // progressive: a scan missing
            expectDamage(concat({slice(whole, 0, all(whole, 0xDA)[2].start), end}),
                         "progressive picture incomplete");
        }
    }
}

// Where the line is. The arithmetic decoder takes data missing before a
// marker for zeros, as it must, since an encoder leaves trailing zero bytes
// out: a scan that lost bytes at its end, its marker still after it, cannot
// be told from a whole one. Cut off with the marker, or with a scan gone,
// it fails.
TEST_F(ArithmeticCodingTest, DataMissingBeforeAMarkerCannotBeTold) {
    const Bytes photo = test::makeJpeg(JpegRecipe{120, 88, 92});
    const Bytes end = {0xFF, 0xD9};
    for (const bool progressive : {false, true}) {
        SCOPED_TRACE(progressive ? "progressive" : "sequential");
        const Bytes whole =
            tool("jpegtran",
                 progressive ? std::vector<std::string>{"-arithmetic", "-progressive"}
                             : std::vector<std::string>{"-arithmetic"},
                 photo);
        const Segment lastScan = all(whole, 0xDA).back();
        ASSERT_EQ(lastScan.dataEnd + 2, whole.size());
        // The last scan without its last 8 bytes, its end marker kept: it
        // converts, though the bytes lost held some of the picture.
        const Bytes lost = concat({slice(whole, 0, lastScan.dataEnd - 8), end});
        EXPECT_EQ(checkJpegStream(lost).status, JpegStatus::Ok);
        EXPECT_EQ(convert(lost).status, MclStatus::Ok);
        EXPECT_NE(djpeg(lost), djpeg(whole));
        // The same bytes cut off without the end marker fail.
        EXPECT_EQ(convert(slice(whole, 0, lastScan.dataEnd - 8)).status, MclStatus::Corrupt);
        // So does a cut before the last scan's data, when that leaves a
        // scan missing.
        if (progressive) {
            expectDamage(concat({slice(whole, 0, lastScan.start), end}),
                         "progressive picture incomplete");
        }
    }
}

}  // namespace
}  // namespace fb
