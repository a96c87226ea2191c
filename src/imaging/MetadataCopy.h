// Copy mode with a metadata choice: the photo's picture is copied byte for
// byte (nothing is decoded or encoded again); only its metadata segments are
// taken out, or replaced by the kept ones. The copy keeps its source's mode
// and times, as a plain copy does, and is written atomically.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "AtomicFile.h"
#include "FileIdentity.h"
#include "ImageLibrary.h"

namespace fb {

enum class CopiedMetadata {
    // No metadata: only what showing the picture needs stays (the ICC
    // profile, the Adobe and JFIF segments), and the orientation, written
    // as a one-field EXIF block when it is not 1.
    Strip,
    // The kept fields (date, camera, description, rights; no GPS), written
    // afresh with the source's orientation and frame size.
    Keep,
};

struct CopyOutcome {
    // Ok; NotAFile, ReadError or TooLarge for the source; NotJpeg or Corrupt
    // when its segments cannot be told apart; WriteError or OutOfMemory.
    MclStatus status = MclStatus::Ok;
    int error = 0;  // errno of a failed read or write, when there is one
};

// The copy written in full beside `destination`, to take its name when the
// caller commits it (see PendingFile): `file` is there when `outcome` is Ok.
// `sourceIdentity`, when given, receives the identity of the file read.
struct PreparedCopy {
    CopyOutcome outcome;
    std::optional<PendingFile> file;
};
[[nodiscard]] PreparedCopy prepareJpegCopyWithMetadata(const std::string& source,
                                                       const std::string& destination,
                                                       CopiedMetadata choice,
                                                       std::uint64_t maxFileBytes = 1ull << 30,
                                                       FileIdentity* sourceIdentity = nullptr);

// prepareJpegCopyWithMetadata and commit at once.
[[nodiscard]] CopyOutcome copyJpegWithMetadata(const std::string& source,
                                               const std::string& destination,
                                               CopiedMetadata choice,
                                               std::uint64_t maxFileBytes = 1ull << 30);

}  // namespace fb
