/*
 * Builds a JPEG copy in memory and hands it to a pending file. The source is read whole, stripped
 * of its metadata, given the segments the choice calls for, and written under the source's mode
 * and times. The prepare step leaves the commit to its caller; copyJpegWithMetadata does both.
 * Failures come back as a status with an errno, or 0 where no system call failed.
 */
#include "MetadataCopy.h"

#include <cerrno>
#include <new>
#include <vector>

#include "AtomicFile.h"
#include "CodecStatus.h"
#include "JpegSegments.h"
#include "Metadata.h"
#include "PhotoFile.h"

namespace fb {

PreparedCopy prepareJpegCopyWithMetadata(const std::string& source, const std::string& destination,
                                         CopiedMetadata choice, std::uint64_t maxFileBytes,
                                         FileIdentity* sourceIdentity) {
    PreparedCopy prepared;
    // Moves `prepared` out, so each use must return its result at once. The reset ensures that a
    // failed outcome carries no file.
    auto failed = [&](MclStatus status, int error) {
        prepared.outcome = {status, error};
        prepared.file.reset();
        return std::move(prepared);
    };
    try {
        const PhotoBytes photo = readPhotoFile(source, maxFileBytes);
        // Filled before the status check, so after a failed read the caller gets a default
        // identity, not a stale one.
        if (sourceIdentity != nullptr) {
            *sourceIdentity = photo.identity;
        }
        if (photo.status != MclStatus::Ok) {
            return failed(photo.status, photo.error);
        }
        StrippedJpeg stripped = stripJpegMetadata(photo.bytes());
        if (stripped.status != JpegStatus::Ok) {
            return failed(toMclStatus(stripped.status), 0);
        }
        // Strip passes empty metadata but still goes through metadataSegments, because the
        // orientation has to survive there too.
        const PhotoMetadata kept = choice == CopiedMetadata::Keep
                                       ? readJpegMetadata(photo.bytes(), false)
                                       : PhotoMetadata{};
        // Not turned and not converted: the source's orientation and colour
        // space still hold.
        const std::vector<JpegSegment> segments = metadataSegments(
            kept, MetadataTarget{stripped.width, stripped.height, stripped.orientation, false});
        std::vector<unsigned char>& bytes = stripped.bytes;
        std::vector<unsigned char> inserted;
        appendSegments(segments, inserted);
        // insertAt counts in the stripped bytes, not in the source. With insertAt 20 and 100 new
        // bytes, what stood at 20 moves to 120; joining the segments first means the picture data
        // is shifted only once.
        bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(stripped.insertAt),
                     inserted.begin(), inserted.end());
        // readPhotoFile takes these times before it reads the content, so the copy gets the access
        // time from before this read.
        const CopiedAttributes attributes{photo.mode, photo.accessedNs, photo.identity.modifiedNs};
        PendingFile file = prepareCopyWrite(destination, bytes, attributes);
        // Checked before the file is moved into `prepared`, so an Ok outcome always comes with a
        // file.
        if (!file.result()) {
            return failed(MclStatus::WriteError, file.result().error);
        }
        prepared.file.emplace(std::move(file));
    } catch (const std::bad_alloc&) {
        return failed(MclStatus::OutOfMemory, ENOMEM);
    }
    return prepared;
}

CopyOutcome copyJpegWithMetadata(const std::string& source, const std::string& destination,
                                 CopiedMetadata choice, std::uint64_t maxFileBytes) {
    PreparedCopy prepared = prepareJpegCopyWithMetadata(source, destination, choice, maxFileBytes);
    // Has to come before the commit: on a failure `file` is empty and must not be dereferenced.
    if (prepared.outcome.status != MclStatus::Ok) {
        return prepared.outcome;
    }
    if (FileResult written = prepared.file->commit(); !written) {
        return {MclStatus::WriteError, written.error};
    }
    // A default CopyOutcome is Ok with errno 0.
    return {};
}

}  // namespace fb
