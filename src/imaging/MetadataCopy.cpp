#include "MetadataCopy.h"

#include <cerrno>
#include <new>
#include <vector>

#include "AtomicFile.h"
#include "JpegSegments.h"
#include "Metadata.h"
#include "PhotoFile.h"

namespace fb {

CopyOutcome copyJpegWithMetadata(const std::string& source, const std::string& destination,
                                 CopiedMetadata choice, std::uint64_t maxFileBytes) {
    CopyOutcome outcome;
    try {
        const PhotoBytes photo = readPhotoFile(source, maxFileBytes);
        if (photo.status != MclStatus::Ok) {
            return {photo.status, photo.error};
        }
        StrippedJpeg stripped = stripJpegMetadata(photo.bytes());
        if (stripped.status != MclStatus::Ok) {
            return {stripped.status, 0};
        }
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
        bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(stripped.insertAt),
                     inserted.begin(), inserted.end());
        const CopiedAttributes attributes{photo.mode, photo.accessedNs, photo.identity.modifiedNs};
        if (FileResult written = writeCopyAtomically(destination, bytes, attributes); !written) {
            return {MclStatus::WriteError, written.error};
        }
    } catch (const std::bad_alloc&) {
        return {MclStatus::OutOfMemory, ENOMEM};
    }
    return outcome;
}

}  // namespace fb
