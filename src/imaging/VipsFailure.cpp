// libvips' warnings on allocation, counted per thread.
#include "VipsFailure.h"

#include <string_view>

namespace fb {
namespace {

// vips_tracked_malloc and vips_image_write_to_memory warn with this text
// (libvips 8.14) as they fail; libvips' messages are not translated here.
constexpr std::string_view kOutOfMemory = "out of memory";

thread_local std::uint64_t memoryFailures = 0;

}  // namespace

VipsFailureWatch::VipsFailureWatch() : memoryFailures_(memoryFailures) {}

MclStatus VipsFailureWatch::failure(MclStatus otherwise) const {
    return memoryFailures != memoryFailures_ ? MclStatus::OutOfMemory : otherwise;
}

void noteVipsWarning(const char* message) {
    if (message != nullptr && std::string_view(message).starts_with(kOutOfMemory)) {
        ++memoryFailures;
    }
}

}  // namespace fb
