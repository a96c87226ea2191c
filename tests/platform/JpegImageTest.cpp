// JPEG skin images: colour and grey decoding, damaged data, copying.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "JpegImage.h"
#include "WidgetTestSupport.h"

namespace fb {
namespace {

using test::MakeJpeg;
using test::Near;

// Loads solid-colour JPEGs made in memory into a TJPEGImage and checks its size, centre pixel,
// grey switch, failure results and copies. JPEG is lossy, so colours are compared with a tolerance
// through Near, never for equality. Failure cases reuse an image that already holds a picture,
// which shows that a failed load also clears the old one.
const QColor kOrange(240, 140, 20);

TEST(JpegImage, DecodesInColourAndInGrey) {
    TJPEGImage image;
    EXPECT_TRUE(image.Empty());
    ASSERT_TRUE(image.LoadFromBytes(MakeJpeg(60, 18, kOrange)).ok);
    EXPECT_FALSE(image.Empty());
    EXPECT_EQ(image.Width(), 60);
    EXPECT_EQ(image.Height(), 18);
    EXPECT_TRUE(Near(QColor(image.Image().pixel(30, 9)), kOrange));

    // The switch acts on an image that is already loaded. Turning it off again below must bring
    // the colour back, so going grey may not discard it.
    image.SetGrayscale(true);
    EXPECT_EQ(image.Image().format(), QImage::Format_Grayscale8);
    const QColor grey(image.Image().pixel(30, 9));
    EXPECT_EQ(grey.red(), grey.green());
    EXPECT_EQ(grey.green(), grey.blue());
    // qGray weighs the channels as (11r + 16g + 5b) / 32, here 4980 / 32 = 155. The decoder weighs
    // and rounds a little differently, hence the margin of 6.
    EXPECT_NEAR(grey.red(), qGray(kOrange.rgb()), 6);
    EXPECT_EQ(image.Width(), 60);

    image.SetGrayscale(false);
    EXPECT_TRUE(Near(QColor(image.Image().pixel(30, 9)), kOrange));
}

TEST(JpegImage, DamagedDataLeavesTheImageEmptyWithACause) {
    const QByteArray good = MakeJpeg(64, 64, kOrange);
    struct Row {
        const char* name;
        QByteArray bytes;
    };
    const Row rows[] = {
        {"empty", QByteArray()},
        {"not a JPEG", QByteArray("GIF89a not a jpeg at all")},
        {"header only", good.left(20)},
        {"truncated scan", good.left(good.size() - 40)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TJPEGImage image;
        // Starting from a good picture makes the Empty check below mean that the failed load
        // dropped it.
        ASSERT_TRUE(image.LoadFromBytes(good).ok);
        const ImageLoadResult result = image.LoadFromBytes(row.bytes);
        EXPECT_FALSE(result.ok);
        EXPECT_FALSE(result.cause.empty());
        EXPECT_TRUE(image.Empty());
        EXPECT_TRUE(image.Data().isEmpty());
    }
}

TEST(JpegImage, LoadsFromAFile) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("skin.jpg"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(MakeJpeg(16, 16, kOrange));
    // Closing flushes the bytes to disk before the image opens the same path.
    file.close();
    TJPEGImage image;
    EXPECT_TRUE(image.LoadFromFile(path).ok);
    EXPECT_EQ(image.Width(), 16);
    const ImageLoadResult missing = image.LoadFromFile(dir.filePath(QStringLiteral("none.jpg")));
    EXPECT_FALSE(missing.ok);
    EXPECT_NE(missing.cause.find("none.jpg"), std::string::npos);
    EXPECT_TRUE(image.Empty());
}

TEST(JpegImage, AssignCopiesAndNoneEmpties) {
    TJPEGImage source;
    ASSERT_TRUE(source.LoadFromBytes(MakeJpeg(8, 4, kOrange)).ok);
    source.SetGrayscale(true);
    TJPEGImage copy;
    copy.Assign(&source);
    EXPECT_EQ(copy.Width(), 8);
    EXPECT_TRUE(copy.Grayscale());
    source.SetGrayscale(false);
    EXPECT_TRUE(copy.Grayscale()) << "the copy is its own";
    copy.Assign(nullptr);
    EXPECT_TRUE(copy.Empty());
    EXPECT_FALSE(copy.Grayscale());
}

}  // namespace
}  // namespace fb
