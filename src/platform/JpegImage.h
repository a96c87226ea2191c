// A JPEG skin image: the bytes of a JPEG file, decoded with libjpeg into a
// QImage for drawing. The grey-scale flag decodes the same bytes without
// colour (the disabled look of a button that has no disabled image).
#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>
#include <string>

namespace fb {

struct [[nodiscard]] ImageLoadResult {
    bool ok = false;
    std::string cause;  // empty when ok
};

class TJPEGImage {
  public:
    TJPEGImage() = default;

    [[nodiscard]] bool Empty() const { return decoded_.isNull(); }
    [[nodiscard]] int Width() const { return decoded_.width(); }
    [[nodiscard]] int Height() const { return decoded_.height(); }

    [[nodiscard]] bool Grayscale() const { return grayscale_; }
    // Decodes the held bytes again, with or without colour.
    void SetGrayscale(bool grey);

    // Takes the bytes of a JPEG file. On failure the image is left empty and
    // the result says why.
    ImageLoadResult LoadFromBytes(const QByteArray& bytes);
    ImageLoadResult LoadFromFile(const QString& path);

    // Copies another image (bytes, grey-scale flag and picture); none
    // empties this one.
    void Assign(const TJPEGImage* other);

    [[nodiscard]] const QByteArray& Data() const { return bytes_; }
    // The decoded picture; a null image when empty.
    [[nodiscard]] const QImage& Image() const { return decoded_; }

  private:
    QByteArray bytes_;
    QImage decoded_;
    bool grayscale_ = false;
};

// Decodes a JPEG file held in memory; grey gives a one-channel picture.
struct [[nodiscard]] JpegDecodeResult {
    QImage image;  // null on failure
    std::string cause;
};
JpegDecodeResult DecodeJpeg(const QByteArray& bytes, bool grey);

}  // namespace fb
