// Status helpers shared by every image library: which statuses mean the
// photo could not be read, and the short cause a log line gives for each;
// and the literal size loop any library can run through its encodes.
#include "ImageLibrary.h"

#include <algorithm>

namespace fb {

// Walks JPEG quality downwards through the virtual MclImgEncode until the picture meets a byte
// limit, and sorts and words the statuses such calls return. The loop passes a failed encode's
// status straight back, leaving the verdicts gathered so far. The two status functions keep no
// state and depend only on the enum, so a new status has to be placed in both by hand.
MclStatus ImageLibrary::MclImgEncodeToLimit(ImageHandle image, std::int32_t startQuality,
                                            std::int64_t limitBytes,
                                            std::vector<MclSizeVerdict>& verdicts) {
    verdicts.clear();
    if (limitBytes <= 0) {
        return MclStatus::InvalidArgument;
    }
    // The clamp makes a start of 0 encode at 1 and 150 at 100. The loop has no condition of its
    // own because at least one quality must be tried.
    for (std::int32_t quality = std::clamp(startQuality, 1, 100);; --quality) {
        std::int64_t size = 0;
        if (MclStatus encoded = MclImgEncode(image, quality, size); encoded != MclStatus::Ok) {
            return encoded;
        }
        const bool fits = size <= limitBytes;
        // Exactly twice the limit is not over: with a limit of 1000, 2000 bytes gives false and
        // 2001 gives true.
        verdicts.push_back(
            {quality, fits, static_cast<double>(size) / static_cast<double>(limitBytes) > 2.0});
        // Ok does not promise a fit: at quality 10 the next would be 9, so the loop ends with a
        // last verdict that may still say false.
        if (fits || quality - 1 < kMclLowestLoopQuality) {
            return MclStatus::Ok;
        }
    }
}

bool isReadFailure(MclStatus status) {
    switch (status) {
        case MclStatus::NotAFile:
        case MclStatus::ReadError:
        case MclStatus::NotJpeg:
        case MclStatus::TooLarge:
        case MclStatus::TooManyScans:
        case MclStatus::Corrupt:
        case MclStatus::Unsupported:
        case MclStatus::CorruptImage:
        case MclStatus::UnsupportedFormat:
        case MclStatus::FormatUnavailable:
            return true;
        // OutOfMemory, NoImage and BadHandle land here, since they do not blame the photo.
        default:
            return false;
    }
}

const char* describeStatus(MclStatus status) {
    switch (status) {
        case MclStatus::Ok:
            return "tamam";
        case MclStatus::NotAFile:
            return "dosya değil";
        case MclStatus::ReadError:
            return "okuma hatası";
        case MclStatus::NotJpeg:
            return "JPEG değil";
        case MclStatus::TooLarge:
            return "çok büyük";
        case MclStatus::TooManyScans:
            return "çok fazla tarama";
        case MclStatus::Corrupt:
            return "bozuk JPEG verisi";
        case MclStatus::Unsupported:
            return "desteklenmeyen JPEG türü";
        case MclStatus::NoImage:
            return "okunmuş fotoğraf yok";
        case MclStatus::InvalidSize:
            return "geçersiz boyut";
        case MclStatus::InvalidArgument:
            return "geçersiz değer";
        case MclStatus::EncodeError:
            return "kodlanamadı";
        case MclStatus::WriteError:
            return "yazma hatası";
        case MclStatus::OutOfMemory:
            return "bellek yetersiz";
        case MclStatus::BadHandle:
            return "geçersiz görüntü";
        case MclStatus::CorruptImage:
            return "bozuk görüntü verisi";
        case MclStatus::UnsupportedFormat:
            return "desteklenmeyen görüntü biçimi";
        case MclStatus::FormatUnavailable:
            return "bu görüntü biçiminin çözücüsü yok";
    }
    // Reached only by a value without a case above, so callers never get null.
    return "bilinmeyen hata";
}

}  // namespace fb
