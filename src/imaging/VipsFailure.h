// Why a libvips operation failed, told on the thread that ran it.
//
// libvips keeps one error buffer for the whole process: every worker appends
// to it, and any of them may clear it while another reads it, so a cause read
// from there can be another photo's. This library never reads it (nor clears
// it: once full it stays as it is). What it must tell apart, memory that ran
// out, libvips also reports as a warning on the thread whose allocation
// failed; the handler initVips installs counts those per thread, and a watch
// started before an operation sees whether its own thread met one.
#pragma once

#include <cstdint>

#include "ImageLibrary.h"

namespace fb {

class VipsFailureWatch {
  public:
    VipsFailureWatch();

    // `otherwise`, or OutOfMemory when libvips could not allocate on this
    // thread since the watch started.
    [[nodiscard]] MclStatus failure(MclStatus otherwise) const;

  private:
    std::uint64_t memoryFailures_;
};

// A warning libvips logged on this thread (the log handler's part).
void noteVipsWarning(const char* message);

}  // namespace fb
