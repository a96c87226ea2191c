// The kept metadata's readers and writers: hostile EXIF, XMP and IPTC blocks
// read boundedly and written back to the same bytes, segments too large
// leaving out their largest values, and the bytes the segments add to an
// encode.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>
#include <vips/vips8>

#include "JpegEncoder.h"
#include "JpegFactory.h"
#include "JpegSegments.h"
#include "Metadata.h"

namespace fb {
namespace {

using Bytes = std::vector<unsigned char>;
using test::JpegRecipe;

class MetadataTest : public ::testing::Test {
  protected:
    // Runs before each test of this fixture, so libvips is ready before a picture is decoded. The
    // reader and writer tests further down use plain TEST, since they work on bytes alone.
    void SetUp() override { test::initTestVips(); }
};

// The contract with whoever encodes: metadata segments go right after the
// JFIF header, as withSegments() puts them, and add exactly
// segmentFileBytes() to the file, whichever way the Huffman tables are made.
TEST_F(MetadataTest, SegmentsAddTheirBytesRightAfterTheJfifHeader) {
    const Bytes photo = test::makeJpeg(JpegRecipe{120, 80});
    vips::VImage picture = vips::VImage::new_from_buffer(photo.data(), photo.size(), "");
    // libvips loads lazily. Copying to memory decodes the whole picture into one block, which
    // `pixels` points into, so `picture` has to stay alive and unchanged while the encoder reads
    // from it.
    picture = picture.copy_memory();
    const auto* pixels = static_cast<const unsigned char*>(picture.data());
    const std::size_t stride = VIPS_IMAGE_SIZEOF_LINE(picture.get_image());
    PhotoMetadata metadata;
    // Type 2 is TIFF's ASCII, whose count includes the closing NUL: "Ayse" is four letters, so the
    // count is 5 and the value holds five bytes.
    metadata.exif.image.push_back(TiffField{0x013B, 2, 5, {'A', 'y', 's', 'e', 0}});
    metadata.xmp.push_back(XmpValue{XmpProperty::Credit, XmpForm::Simple, {{"", "Ajans"}}});
    metadata.iptc.push_back(IptcDataset{2, 80, {'A', 'y', 's', 'e'}});
    const std::vector<JpegSegment> segments =
        metadataSegments(metadata, MetadataTarget{120, 80, 1, true});
    // One segment for each of the three kinds of metadata. A missing one would weaken the size
    // check below without failing it, so the test stops here.
    ASSERT_EQ(segments.size(), 3u);
    for (HuffmanPasses passes : {HuffmanPasses::One, HuffmanPasses::Two}) {
        const JpegEncoding plain = encodeBaselineJpeg(pixels, 120, 80, 3, stride, 80, passes);
        const JpegEncoding with =
            encodeBaselineJpeg(pixels, 120, 80, 3, stride, 80, passes, segments);
        ASSERT_TRUE(plain.ok && with.ok);
        EXPECT_EQ(with.bytes.size(), plain.bytes.size() + segmentFileBytes(segments));
        // Two bytes of SOI, two of the APP0 marker and the 16 that its length field counts: 2 + 2
        // + 16 = 20.
        EXPECT_EQ(segmentInsertionOffset(plain.bytes.bytes()), 20u);  // SOI and JFIF APP0
        const Bytes spliced = withSegments(plain.bytes.bytes(), segments);
        // Given both ends of both ranges, std::equal compares the lengths too, so a spliced file
        // that is a mere prefix of the encoded one fails.
        EXPECT_TRUE(std::equal(spliced.begin(), spliced.end(), with.bytes.bytes().begin(),
                               with.bytes.bytes().end()));
    }
}

// --- Hostile blocks -------------------------------------------------------

void put16(Bytes& b, unsigned v) {
    // Low byte first, to match the "II" header: 0x8769 becomes 69 87. The cast drops whatever lies
    // above 16 bits.
    b.push_back(static_cast<unsigned char>(v));
    b.push_back(static_cast<unsigned char>(v >> 8));
}
void put32(Bytes& b, unsigned v) {
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}
// Little-endian TIFF header pointing at offset 8, then `ifd`.
Bytes tiff(const Bytes& ifd) {
    // These four bytes and the offset make a header of eight, so IFD0 starts at 8 exactly. That is
    // why a pointer of 8 in the rows below leads back to IFD0.
    Bytes b = {'I', 'I', 42, 0};
    put32(b, 8);
    b.insert(b.end(), ifd.begin(), ifd.end());
    return b;
}
// As in TIFF, `value` is either the data itself, when it fits in four bytes, or the offset of the
// data from the start of the block.
struct Entry {
    unsigned tag, type, count, value;
};
// Takes 2 + 12n + 4 bytes for n entries: the count, the entries and the next pointer. Rows that
// place a second directory behind the first depend on this sum.
Bytes directory(const std::vector<Entry>& entries, unsigned next = 0) {
    Bytes b;
    put16(b, static_cast<unsigned>(entries.size()));
    for (const Entry& e : entries) {
        put16(b, e.tag);
        put16(b, e.type);
        put32(b, e.count);
        put32(b, e.value);
    }
    put32(b, next);
    return b;
}

// The left side is taken by value and returned, so chains such as `a + b + c` build up a copy and
// leave the named blocks unchanged.
Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// What metadataSegments writes reads back to what it was written from:
// a second round gives the same bytes.
void expectFixpoint(const PhotoMetadata& metadata, const char* what) {
    // Both rounds must use the same target, as it is an input to the writer and a difference in it
    // could show up in the bytes.
    const MetadataTarget target{10, 10, 1, true};
    const std::vector<JpegSegment> first = metadataSegments(metadata, target);
    for (const JpegSegment& segment : first) {
        EXPECT_LE(segment.payload.size(), kMaxSegmentPayload) << what;
    }
    // The smallest wrapping that a segment reader needs: SOI, the segments, EOI. There is no frame
    // or scan, so the reader has to manage without picture data.
    Bytes jpeg = {0xFF, 0xD8};
    appendSegments(first, jpeg);
    jpeg.insert(jpeg.end(), {0xFF, 0xD9});
    const PhotoMetadata again = readJpegMetadata(jpeg, true);
    // Segments are compared, not the metadata structures. Values that the first round left out for
    // size are absent from `again` as well, so leaving them out still counts as a fixpoint.
    EXPECT_EQ(metadataSegments(again, target), first) << what;
}

TEST(MetadataReaders, HostileExifBlocksAreReadBoundedly) {
    // Four bytes fit inside the entry, so the text is packed into the value: 'A' in the lowest
    // byte, then 'y', 's' and a zero, which put32 writes out as "Ays" and its NUL.
    const Entry artist{0x013B, 2, 4, 'A' | ('y' << 8) | ('s' << 16)};
    struct Row {
        const char* what;
        Bytes block;
        std::size_t imageFields;
    };
    // The crossed pointers use 50 because the first directory has three entries: 8 + 2 + 3 * 12 +
    // 4 = 50, where the second begins. In the overflow row, 0x40000000 rationals of 8 bytes make
    // 0x200000000, which is 0 in 32 bits and would pass a careless bounds check. Rows that add the
    // artist to a bad entry show that the walk goes on past it.
    const Row rows[] = {
        {"IFD0's next pointer at itself", tiff(directory({artist}, 8)), 1},
        {"EXIF pointer at IFD0", tiff(directory({artist, {0x8769, 4, 1, 8}})), 1},
        {"GPS pointer at IFD0", tiff(directory({artist, {0x8825, 4, 1, 8}})), 1},
        {"EXIF and GPS pointers at one another's directory",
         tiff(directory({artist, {0x8769, 4, 1, 50}, {0x8825, 4, 1, 50}}) +
              directory({{0x8769, 4, 1, 8}, {0x8825, 4, 1, 8}})),
         1},
        {"65535 entries claimed in a short block",
         [] {
             // The header alone, so the count lands at offset 8. The 30 zero bytes hold two
             // entries of 12 and half of a third, far short of the 65535 claimed.
             Bytes b = tiff({});
             put16(b, 0xFFFF);
             b.insert(b.end(), 30, 0);
             return b;
         }(),
         0},
        {"a value 4 GB away", tiff(directory({{0x010F, 2, 0x7FFFFFFF, 0xFFFFFFF0}})), 0},
        {"a count whose size overflows 32 bits",
         tiff(directory({{0x010F, 5, 0x40000000, 8}, artist})), 1},
        {"an unknown type", tiff(directory({{0x010F, 99, 4, 0}, artist})), 1},
        {"IFD0 outside the block", Bytes{'I', 'I', 42, 0, 0xFF, 0xFF, 0xFF, 0x7F}, 0},
        {"no TIFF header", Bytes{'X', 'X', 42, 0, 8, 0, 0, 0}, 0},
        {"empty", Bytes{}, 0},
        {"orientation 9 and 0", tiff(directory({{0x0112, 3, 1, 9}, artist})), 1},
    };
    for (const Row& row : rows) {
        const ExifFields exif = readExif(row.block, true);
        EXPECT_EQ(exif.image.size(), row.imageFields) << row.what;
        // Expected whether the tag is absent or holds 9, which is outside EXIF's 1 to 8. The last
        // row's single image field also shows that orientation is not kept among the fields.
        EXPECT_EQ(exif.orientation, 1) << row.what;
        PhotoMetadata metadata;
        metadata.exif = exif;
        expectFixpoint(metadata, row.what);
    }
}

// Copies the bytes without a closing NUL. A literal with a NUL inside would be cut there, as
// string_view measures it by its first NUL.
Bytes text(std::string_view s) {
    return Bytes(s.begin(), s.end());
}

TEST(MetadataReaders, XmpIsReadInEachFormWritersUse) {
    const std::string rdf = "xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'";
    auto packet = [&](const std::string& body) {
        return text(
            "<?xpacket begin='\xEF\xBB\xBF' id='W5M0MpCehiHzreSzNTczkc9d'?>"
            "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF " +
            rdf + ">" + body + "</rdf:RDF></x:xmpmeta><?xpacket end='w'?>");
    };
    struct Row {
        const char* what;
        Bytes packet;
        std::vector<XmpValue> kept;
    };
    // Each text is paired with its language, empty where none is given. dc:subject and ps:City are
    // in the packets but not in the expected values: properties outside the kept set are skipped
    // without harming their neighbours. `&amp;` comes back as a plain ampersand, and an
    // rdf:resource attribute counts as the property's text.
    const Row rows[] = {
        {"elements, arrays and languages",
         packet("<rdf:Description rdf:about='' xmlns:dc='http://purl.org/dc/elements/1.1/'>"
                "<dc:creator><rdf:Seq><rdf:li>Ayşe</rdf:li><rdf:li>Ali &amp; Veli</rdf:li>"
                "</rdf:Seq></dc:creator><dc:subject><rdf:Bag><rdf:li>x</rdf:li></rdf:Bag>"
                "</dc:subject><dc:rights><rdf:Alt><rdf:li xml:lang='x-default'>Hak</rdf:li>"
                "<rdf:li xml:lang='tr-TR'>Hak (tr)</rdf:li></rdf:Alt></dc:rights>"
                "</rdf:Description>"),
         {{XmpProperty::Creator, XmpForm::Seq, {{"", "Ayşe"}, {"", "Ali & Veli"}}},
          {XmpProperty::Rights, XmpForm::Alt, {{"x-default", "Hak"}, {"tr-TR", "Hak (tr)"}}}}},
        {"attributes, another prefix for a namespace, two descriptions",
         packet("<rdf:Description rdf:about='' xmlns:ps='http://ns.adobe.com/photoshop/1.0/' "
                "ps:Credit='Ajans' ps:City='İstanbul'/><rdf:Description rdf:about='' "
                "xmlns:r='http://ns.adobe.com/xap/1.0/rights/'><r:Marked>True</r:Marked>"
                "<r:WebStatement rdf:resource='https://example.org/l'/></rdf:Description>"),
         {{XmpProperty::Credit, XmpForm::Simple, {{"", "Ajans"}}},
          {XmpProperty::Marked, XmpForm::Simple, {{"", "True"}}},
          {XmpProperty::WebStatement, XmpForm::Simple, {{"", "https://example.org/l"}}}}},
        {"a structure where text belongs is left out",
         packet("<rdf:Description xmlns:dc='http://purl.org/dc/elements/1.1/'><dc:creator "
                "rdf:parseType='Resource'><dc:x>y</dc:x></dc:creator><dc:description><rdf:Alt>"
                "<rdf:li><rdf:Description/></rdf:li></rdf:Alt></dc:description>"
                "</rdf:Description>"),
         {}},
        {"a document type with entities is refused",
         text("<?xml version='1.0'?><!DOCTYPE x [<!ENTITY a 'aaaaaaaaaa'><!ENTITY b "
              "'&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;'>]><x:xmpmeta xmlns:x='adobe:ns:meta/'>&b;"
              "</x:xmpmeta>"),
         {}},
        {"not well-formed", packet("<rdf:Description><dc:creator>"), {}},
        {"invalid UTF-8",
         packet("<rdf:Description xmlns:dc='http://purl.org/dc/elements/1.1/'>"
                "<dc:rights>\xFF\xFE</dc:rights></rdf:Description>"),
         {}},
    };
    for (const Row& row : rows) {
        const std::vector<XmpValue> kept = readXmp(row.packet);
        EXPECT_EQ(kept, row.kept) << row.what;
        PhotoMetadata metadata;
        metadata.xmp = kept;
        expectFixpoint(metadata, row.what);
    }
    // Deep nesting and long texts are bounded.
    std::string deep;
    // A reader that recursed for each element would go 10000 levels down here; the test needs it
    // to return with nothing.
    for (int i = 0; i < 10000; ++i) {
        deep += "<a>";
    }
    EXPECT_TRUE(readXmp(text(deep)).empty());
    // A text over the reader's limit is dropped whole, not shortened, so the result is empty.
    const std::string longText(20000, 'x');
    EXPECT_TRUE(readXmp(packet("<rdf:Description xmlns:dc='http://purl.org/dc/elements/1.1/'>"
                               "<dc:rights>" +
                               longText + "</dc:rights></rdf:Description>"))
                    .empty());
}

TEST(MetadataReaders, IptcIsReadFromItsContainersBoundedly) {
    // A dataset is the marker 0x1C, the record, the dataset number and a length with its high byte
    // first: 0, 4 announces the four letters.
    const Bytes byline = {0x1C, 2, 80, 0, 4, 'A', 'y', 's', 'e'};
    const Bytes keywords = {0x1C, 2, 25, 0, 1, 'k'};
    const Bytes charset = {0x1C, 1, 90, 0, 3, 0x1B, '%', 'G'};
    // Wraps datasets as Photoshop does: signature and NUL, "8BIM", the id 0x0404, an empty name
    // padded to two bytes, then a 32-bit size. The size's upper half is fixed at zero, so `iim`
    // must stay below 65536 bytes.
    auto resource = [](const Bytes& iim) {
        Bytes b = text("Photoshop 3.0");
        b.push_back(0);
        b = b + text("8BIM") + Bytes{0x04, 0x04, 0, 0};
        b = b + Bytes{0, 0, static_cast<unsigned char>(iim.size() >> 8),
                      static_cast<unsigned char>(iim.size())};
        return b + iim;
    };
    const IptcDataset kept{2, 80, {'A', 'y', 's', 'e'}};
    const IptcDataset set{1, 90, {0x1B, '%', 'G'}};
    struct Row {
        const char* what;
        Bytes data;
        std::vector<IptcDataset> kept;
    };
    // In the first row the character set comes last in the data but first in the result, ahead of
    // the record 2 values. 0x7FFF claims 32767 bytes where one is left. A length with its top bit
    // set, 0x80 and 4, says that the real size follows in four bytes; the walk stops there, so the
    // valid byline behind it is not returned.
    const Row rows[] = {
        {"bare datasets", byline + keywords + charset, {set, kept}},
        {"in a Photoshop resource", resource(keywords + byline), {kept}},
        {"a dataset running past the end", Bytes{0x1C, 2, 80, 0x7F, 0xFF, 'x'}, {}},
        {"an extended dataset ends the walk", Bytes{0x1C, 2, 80, 0x80, 4, 0, 0, 0, 1} + byline, {}},
        {"a resource size past the end",
         text("8BIM") + Bytes{0x04, 0x04, 0, 0, 0x7F, 0xFF, 0xFF, 0xFF} + byline,
         {}},
        {"a name past the end", text("8BIM") + Bytes{0x04, 0x04, 0xFF, 'n'}, {}},
    };
    for (const Row& row : rows) {
        const std::vector<IptcDataset> datasets = readIptc(row.data);
        EXPECT_EQ(datasets, row.kept) << row.what;
        PhotoMetadata metadata;
        metadata.iptc = datasets;
        expectFixpoint(metadata, row.what);
    }
}

TEST(MetadataWriters, SegmentsTooLargeLeaveOutTheirLargestValues) {
    PhotoMetadata metadata;
    // Five values of 15000 bytes make 75000, more than the 65533 that a JPEG segment's 16-bit
    // length leaves for its payload; four of them make 60000.
    for (std::uint16_t t : {0x010E, 0x010F, 0x0110, 0x013B, 0x8298}) {
        metadata.exif.image.push_back(TiffField{t, 2, 15000, Bytes(15000, 'e')});
    }
    // Ends the first text with a NUL while the other four end in 'e', so the round trip covers
    // both.
    metadata.exif.image.front().value.back() = 0;
    for (int i = 0; i < 4; ++i) {
        // XML has to escape '<', and as `&lt;` it takes four bytes, so each value grows to about
        // 32000 and the four together to about 128000. A writer that measured the unescaped 32006
        // would think they all fit. The sizes differ by one so that there is a single largest
        // value.
        metadata.xmp.push_back(XmpValue{
            static_cast<XmpProperty>(i), XmpForm::Simple, {{"", std::string(8000 + i, '<')}}});
    }
    for (int i = 0; i < 4; ++i) {
        // Four values of 20000 make 80000, of which three fit. Each is below 32768, so its length
        // still has the plain two-byte form.
        metadata.iptc.push_back(IptcDataset{2, 120, Bytes(20000, 'i')});
    }
    const std::vector<JpegSegment> segments =
        metadataSegments(metadata, MetadataTarget{10, 10, 1, true});
    ASSERT_EQ(segments.size(), 3u);
    for (const JpegSegment& segment : segments) {
        EXPECT_LE(segment.payload.size(), kMaxSegmentPayload);
        // Guards against a writer that meets the limit by dropping nearly everything.
        EXPECT_GT(segment.payload.size(), 30000u) << "only what did not fit was left out";
    }
    expectFixpoint(metadata, "large values");
}

}  // namespace
}  // namespace fb
