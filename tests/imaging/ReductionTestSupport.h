// What the reduction tests share: pictures of noise, their bytes, a short
// account of how two pictures differ, and libvips' vector path switched on
// for the references they are held to.
#pragma once

#include <string>
#include <vector>
#include <vips/vips8>
// vector.h needs vips.h first.
#include <vips/vector.h>

namespace fb::test {

// Noise with runs of black and white, so that the lanczos lobes overshoot
// and the clipping shows.
vips::VImage noisePicture(int width, int height, int bands, unsigned seed);

std::vector<unsigned char> bytesOf(const vips::VImage& image);

// Empty when equal, else where the first difference is and how many bytes
// differ: a picture's bytes are too many to print.
std::string difference(const std::vector<unsigned char>& got,
                       const std::vector<unsigned char>& expected);

// libvips' vector path (orc), which the program keeps off, on (or off) for
// as long as this lives: the bytes photos were resized to are those of
// reducev's vector path, and a reference built meanwhile takes it. One
// thread only.
class LibvipsVectorPath {
  public:
    explicit LibvipsVectorPath(bool on = true) : was_(vips_vector_isenabled()) {
        vips_vector_set_enabled(on ? TRUE : FALSE);
    }
    ~LibvipsVectorPath() { vips_vector_set_enabled(was_); }
    LibvipsVectorPath(const LibvipsVectorPath&) = delete;
    LibvipsVectorPath& operator=(const LibvipsVectorPath&) = delete;
    // False where this libvips was built without orc.
    static bool available() {
        LibvipsVectorPath on;
        return vips_vector_isenabled() != 0;
    }

  private:
    gboolean was_;
};

}  // namespace fb::test
