// libjpeg reports errors through error_exit and warnings through
// emit_message; both leave here by longjmp. Every function that calls
// libjpeg sets its own jump target and holds only plain C objects, so the
// jump skips no destructor.
#include "JpegDecoder.h"

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
// jpeglib.h needs size_t and FILE declared first; jerror.h needs the
// configuration jpeglib.h brings (arithmetic coding).
// clang-format off
#include <jpeglib.h>
#include <jerror.h>
#include <jpegint.h>
// clang-format on

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace fb {

bool isDamageWarning(int code, bool zeroScanParameters) {
    switch (code) {
        // The version number of the JFIF header: nothing the picture's
        // decoding depends on.
        case JWRN_JFIF_MAJOR:
            return false;
        // ICC profile chunks that do not fit together: the profile is
        // dropped and the picture taken as sRGB; its pixels are intact.
        case JWRN_BOGUS_ICC:
            return false;
        // Sequential scan parameters that libjpeg ignores; all zeros is what
        // some old encoders write. Any other value means a damaged header
        // (a progressive stream whose frame marker lost a bit, for one).
        case JWRN_NOT_SEQUENTIAL:
            return !zeroScanParameters;
        // Everything else: damaged entropy-coded data or markers
        // (JWRN_HIT_MARKER, JWRN_HUFF_BAD_CODE, JWRN_MUST_RESYNC,
        // JWRN_JPEG_EOF, JWRN_BOGUS_PROGRESSION, JWRN_ARITH_BAD_CODE, and
        // JWRN_EXTRANEOUS_DATA: the stream check has taken out the bytes
        // between segments that are no damage, so what is left is bytes in a
        // scan's data), a colour transform code that does not exist
        // (JWRN_ADOBE_XFORM: the colours would be a guess), our own misuse
        // (JWRN_TOO_MUCH_DATA), and any warning a later libjpeg adds.
        default:
            return true;
    }
}

namespace {

class ExifReader {
  public:
    ExifReader(std::span<const unsigned char> tiff, bool littleEndian)
        : tiff_(tiff), little_(littleEndian) {}

    std::optional<std::uint32_t> u16(std::size_t at) const {
        if (at > tiff_.size() || tiff_.size() - at < 2) {
            return std::nullopt;
        }
        return little_ ? tiff_[at] | (tiff_[at + 1] << 8) : (tiff_[at] << 8) | tiff_[at + 1];
    }
    std::optional<std::uint32_t> u32(std::size_t at) const {
        auto high = u16(little_ ? at + 2 : at);
        auto low = u16(little_ ? at : at + 2);
        if (!high || !low) {
            return std::nullopt;
        }
        return (*high << 16) | *low;
    }

  private:
    std::span<const unsigned char> tiff_;
    bool little_;
};

}  // namespace

int exifOrientation(std::span<const unsigned char> app1) {
    static constexpr unsigned char kExif[6] = {'E', 'x', 'i', 'f', 0, 0};
    if (app1.size() < sizeof kExif + 8 || std::memcmp(app1.data(), kExif, sizeof kExif) != 0) {
        return 1;
    }
    const auto tiff = app1.subspan(sizeof kExif);
    bool little = false;
    if (tiff[0] == 'I' && tiff[1] == 'I') {
        little = true;
    } else if (!(tiff[0] == 'M' && tiff[1] == 'M')) {
        return 1;
    }
    const ExifReader exif(tiff, little);
    if (exif.u16(2) != 42u) {
        return 1;
    }
    const auto ifd = exif.u32(4);
    const auto count = ifd ? exif.u16(*ifd) : std::nullopt;
    if (!count) {
        return 1;
    }
    for (std::uint32_t i = 0; i < *count; ++i) {
        const std::size_t entry = static_cast<std::size_t>(*ifd) + 2 + 12 * std::size_t{i};
        const auto tag = exif.u16(entry);
        if (!tag) {
            return 1;  // the directory runs past the segment
        }
        if (*tag != 0x0112) {
            continue;
        }
        const auto type = exif.u16(entry + 2);
        std::optional<std::uint32_t> value;
        if (type == 3u) {  // SHORT
            value = exif.u16(entry + 8);
        } else if (type == 4u) {  // LONG, seen from some writers
            value = exif.u32(entry + 8);
        }
        return value && *value >= 1 && *value <= 8 ? static_cast<int>(*value) : 1;
    }
    return 1;
}

namespace {

struct ErrorManager {
    jpeg_error_mgr base;  // first: libjpeg's pointer to it is a pointer to this
    std::jmp_buf escape;
    int code;  // message code that ended the decode
};

ErrorManager& errorsOf(j_common_ptr cinfo) {
    return *reinterpret_cast<ErrorManager*>(cinfo->err);
}

[[noreturn]] void onError(j_common_ptr cinfo) {
    errorsOf(cinfo).code = cinfo->err->msg_code;
    std::longjmp(errorsOf(cinfo).escape, 1);
}

void onMessage(j_common_ptr cinfo, int level) {
    if (level >= 0) {
        return;  // trace messages
    }
    const int code = cinfo->err->msg_code;
    bool zeros = false;
    if (code == JWRN_NOT_SEQUENTIAL && cinfo->is_decompressor) {
        auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
        zeros = d->Ss == 0 && d->Se == 0 && d->Ah == 0 && d->Al == 0;
    }
    if (isDamageWarning(code, zeros)) {
        errorsOf(cinfo).code = code;
        std::longjmp(errorsOf(cinfo).escape, 1);
    }
    ++cinfo->err->num_warnings;
}

JpegStatus statusForCode(int code) {
    switch (code) {
        case JERR_OUT_OF_MEMORY:
            return JpegStatus::OutOfMemory;
        case JERR_BAD_PRECISION:
        case JERR_NOT_COMPILED:
        case JERR_CONVERSION_NOTIMPL:
        case JERR_SOF_UNSUPPORTED:
        case JERR_ARITH_NOTIMPL:
            return JpegStatus::Unsupported;
        default:
            return JpegStatus::Corrupt;
    }
}

}  // namespace

// Where each block of the one interleaved scan's MCU comes from.
struct BlockPlace {
    const std::int16_t* component = nullptr;  // its component's first value
    const std::int16_t* dc = nullptr;         // its component's first DC value
    const int* positions = nullptr;           // where each of a block's values goes
    unsigned lines = 0;                       // the square set they make, if they do
    std::size_t perBlock = 0;
    int blocksAcross = 0, blocksDown = 0;
    int mcuWidth = 1, mcuHeight = 1;  // its component's blocks in an MCU
    int x = 0, y = 0;                 // its place among them
};

// Kept coefficients fed to libjpeg in place of its entropy decoder.
struct CoefficientFeed {
    const JpegCoefficients* coefficients = nullptr;
    std::vector<unsigned char> stream;        // the frame in one scan, without data
    std::vector<std::vector<int>> positions;  // of each component's values, but the DC
    std::array<BlockPlace, D_MAX_BLOCKS_IN_MCU> places{};
    int mcuRow = 0, mcuColumn = 0;
};

struct JpegDecoder::State {
    jpeg_decompress_struct cinfo{};
    ErrorManager errors{};
    bool created = false;
    bool started = false;
    bool finished = false;
    JpegStatus failure = JpegStatus::Ok;
    JpegInfo info;
    bool invertInk = false;
    int outWidth = 0;
    int outHeight = 0;
    int bands = 0;
    int row = 0;
    std::vector<unsigned char> scratch;  // one row as libjpeg writes it (wider by one pixel, maybe)
    std::unique_ptr<CoefficientFeed> feed;  // when decoding from kept coefficients

    State() {
        cinfo.err = jpeg_std_error(&errors.base);
        errors.base.error_exit = onError;
        errors.base.emit_message = onMessage;
    }
    ~State() {
        if (created) {
            jpeg_destroy_decompress(&cinfo);
        }
    }
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    JpegStatus fail() {
        failure = statusForCode(errors.code);
        if (created) {
            jpeg_destroy_decompress(&cinfo);
            created = false;
        }
        return failure;
    }
};

// The steps that call libjpeg, each with its own jump target.
namespace {

bool openStream(jpeg_decompress_struct* cinfo, ErrorManager* errors, bool* created,
                const unsigned char* data, std::size_t size) {
    if (setjmp(errors->escape) != 0) {
        return false;
    }
    jpeg_create_decompress(cinfo);
    *created = true;
    jpeg_mem_src(cinfo, data, static_cast<unsigned long>(size));
    jpeg_save_markers(cinfo, JPEG_APP0 + 1, 0xFFFF);
    jpeg_save_markers(cinfo, JPEG_APP0 + 2, 0xFFFF);
    jpeg_read_header(cinfo, TRUE);
    return true;
}

// The embedded ICC profile, malloc'ed, or null.
bool readProfile(jpeg_decompress_struct* cinfo, ErrorManager* errors, JOCTET** profile,
                 unsigned int* length) {
    if (setjmp(errors->escape) != 0) {
        return false;
    }
    if (!jpeg_read_icc_profile(cinfo, profile, length)) {
        *profile = nullptr;
        *length = 0;
    }
    return true;
}

// The frame of `c` as a stream libjpeg can read: its quantisation tables,
// a sequential frame header and one scan of every component, interleaved,
// with no entropy-coded data (the blocks are fed from `c`).
std::vector<unsigned char> frameInOneScan(const JpegCoefficients& c) {
    std::vector<unsigned char> out = {0xFF, 0xD8};
    auto u16 = [&out](std::size_t value) {
        out.push_back(static_cast<unsigned char>(value >> 8));
        out.push_back(static_cast<unsigned char>(value & 0xFF));
    };
    const std::size_t count = c.components.size();
    for (std::size_t i = 0; i < count; ++i) {
        const auto& quant = c.components[i].quant;
        const bool wide = std::any_of(quant.begin(), quant.end(), [](auto q) { return q > 255; });
        out.push_back(0xFF);
        out.push_back(0xDB);
        u16(2 + 1 + 64 * (wide ? 2 : 1));
        out.push_back(static_cast<unsigned char>((wide ? 0x10 : 0x00) | i));
        for (std::uint16_t q : quant) {
            if (wide) {
                u16(q);
            } else {
                out.push_back(static_cast<unsigned char>(q));
            }
        }
    }
    out.push_back(0xFF);
    out.push_back(0xC1);
    u16(8 + 3 * count);
    out.push_back(8);
    u16(static_cast<std::size_t>(c.height));
    u16(static_cast<std::size_t>(c.width));
    out.push_back(static_cast<unsigned char>(count));
    for (std::size_t i = 0; i < count; ++i) {
        const auto& component = c.components[i];
        out.push_back(static_cast<unsigned char>(component.id));
        out.push_back(static_cast<unsigned char>((component.h << 4) | component.v));
        out.push_back(static_cast<unsigned char>(i));
    }
    out.push_back(0xFF);
    out.push_back(0xDA);
    u16(6 + 2 * count);
    out.push_back(static_cast<unsigned char>(count));
    for (const auto& component : c.components) {
        out.push_back(static_cast<unsigned char>(component.id));
        out.push_back(0x00);  // the standard tables; nothing is decoded with them
    }
    out.push_back(0);
    out.push_back(63);
    out.push_back(0);
    out.push_back(0xFF);
    out.push_back(0xD9);
    return out;
}

[[noreturn]] void failFeed(j_decompress_ptr cinfo, int code) {
    cinfo->err->msg_code = code;
    (*cinfo->err->error_exit)(reinterpret_cast<j_common_ptr>(cinfo));
    std::abort();  // error_exit does not return
}

// libjpeg's entropy decoder step: the next MCU's blocks, from the feed.
// libjpeg hands the blocks over zeroed and asks for the MCUs in order.
// A block's kept values (natural order, the DC apart) into its zeroed
// block, for the rows and columns in `kLines` (the same set both ways, as a
// scaled transform reads them): with the set known when compiling, this is
// a run of plain moves.
template <unsigned kLines>
inline void placeLines(JCOEF* block, const std::int16_t* from) {
    for (int row = 0; row < DCTSIZE; ++row) {
        for (int column = 0; column < DCTSIZE; ++column) {
            if (((kLines >> row) & 1u) != 0 && ((kLines >> column) & 1u) != 0 &&
                row + column != 0) {
                block[row * DCTSIZE + column] = *from++;
            }
        }
    }
}

// The set a decode at 1/2 reads (every row and column but the fifth), one
// row of eight at a time: its seven kept values with a zero in the fifth
// column. Row 0 has six (its first place is the DC's, set apart) and row 4
// none; it stays zero. The same values as placeLines<0b11101111>.
inline void placeHalfScaleLines(JCOEF* block, const std::int16_t* from) {
#if defined(__SSE2__)
    static_assert(sizeof(JCOEF) == sizeof(std::int16_t));
    const __m128i firstFour = _mm_setr_epi16(-1, -1, -1, -1, 0, 0, 0, 0);
    const __m128i secondToFourth = _mm_setr_epi16(0, -1, -1, -1, 0, 0, 0, 0);
    const __m128i lastThree = _mm_setr_epi16(0, 0, 0, 0, 0, -1, -1, -1);
    auto store = [&](int row, __m128i values) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(block + row * DCTSIZE), values);
    };
    // Row 0: columns 1, 2, 3 and 5, 6, 7 from the first six values.
    const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
    store(0, _mm_or_si128(_mm_and_si128(_mm_slli_si128(first, 2), secondToFourth),
                          _mm_and_si128(_mm_slli_si128(first, 4), lastThree)));
    // The other rows: seven values each, loaded from one place before them
    // (so that the last row's load stays inside the block's values).
    const std::int16_t* next = from + 5;
    for (int row : {1, 2, 3, 5, 6, 7}) {
        const __m128i loaded = _mm_loadu_si128(reinterpret_cast<const __m128i*>(next));
        store(row, _mm_or_si128(_mm_and_si128(_mm_srli_si128(loaded, 2), firstFour),
                                _mm_and_si128(loaded, lastThree)));
        next += 7;
    }
#else
    placeLines<0b11101111>(block, from);
#endif
}

// The set a decode at 1/4 reads (rows and columns 0, 1, 3, 5 and 7), one
// row of eight at a time: five kept values spread out with zeros between
// the last four. Row 0 has four (its first place is the DC's); rows 2, 4
// and 6 stay zero. The same values as placeLines<0b10101011>.
inline void placeQuarterScaleLines(JCOEF* block, const std::int16_t* from) {
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    // Four values into the odd places of a row: [0 v0 0 v1 0 v2 0 v3].
    auto spread = [&](const std::int16_t* values) {
        return _mm_unpacklo_epi16(zero, _mm_loadl_epi64(reinterpret_cast<const __m128i*>(values)));
    };
    auto store = [&](int row, __m128i values) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(block + row * DCTSIZE), values);
    };
    store(0, spread(from));
    const std::int16_t* next = from + 4;
    for (int row : {1, 3, 5, 7}) {
        store(row, _mm_insert_epi16(spread(next + 1), next[0], 0));
        next += 5;
    }
#else
    placeLines<0b10101011>(block, from);
#endif
}

// The rows (and the same columns) a component's kept positions make, when
// they make such a square set; 0 otherwise.
unsigned keptLines(std::uint64_t kept) {
    unsigned lines = 0;
    for (int row = 0; row < DCTSIZE; ++row) {
        if (((kept >> (row * DCTSIZE)) & 0xFFu) != 0) {
            lines |= 1u << row;
        }
    }
    std::uint64_t square = 0;
    for (int row = 0; row < DCTSIZE; ++row) {
        if (((lines >> row) & 1u) != 0) {
            square |= static_cast<std::uint64_t>(lines) << (row * DCTSIZE);
        }
    }
    return square == (kept | 1u) ? lines : 0;
}

boolean feedMcu(j_decompress_ptr cinfo, JBLOCKROW* mcu) {
    auto& feed = *static_cast<CoefficientFeed*>(cinfo->client_data);
    for (int b = 0; b < cinfo->blocks_in_MCU; ++b) {
        const BlockPlace& place = feed.places[static_cast<std::size_t>(b)];
        const auto row = static_cast<std::size_t>(feed.mcuRow * place.mcuHeight + place.y);
        const auto column = static_cast<std::size_t>(feed.mcuColumn * place.mcuWidth + place.x);
        if (column >= static_cast<std::size_t>(place.blocksAcross) ||
            row >= static_cast<std::size_t>(place.blocksDown)) {
            failFeed(cinfo, JERR_BAD_MCU_SIZE);
        }
        const std::size_t index = row * static_cast<std::size_t>(place.blocksAcross) + column;
        const std::int16_t* from = place.component + index * place.perBlock;
        JCOEF* block = mcu[b][0];
        switch (place.lines) {
            case 0xFF:
                std::memcpy(block + 1, from, 63 * sizeof(JCOEF));  // all of them, in order
                break;
            case 0b11101111:
                placeHalfScaleLines(block, from);
                break;
            case 0b10101011:
                placeQuarterScaleLines(block, from);
                break;
            case 0b00000001:
                break;
            default:
                for (std::size_t i = 0; i < place.perBlock; ++i) {
                    block[place.positions[i]] = from[i];
                }
        }
        block[0] = place.dc[index];
    }
    if (++feed.mcuColumn == static_cast<int>(cinfo->MCUs_per_row)) {
        feed.mcuColumn = 0;
        ++feed.mcuRow;
    }
    return TRUE;
}

// Once libjpeg has set up the scan: its blocks come from the feed.
bool attachFeed(jpeg_decompress_struct* cinfo, CoefficientFeed& feed) {
    const JpegCoefficients& c = *feed.coefficients;
    if (cinfo->comps_in_scan != static_cast<int>(c.components.size()) ||
        cinfo->blocks_in_MCU > D_MAX_BLOCKS_IN_MCU || cinfo->entropy == nullptr) {
        return false;
    }
    std::array<int, MAX_COMPS_IN_SCAN> seen{};
    for (int b = 0; b < cinfo->blocks_in_MCU; ++b) {
        const int ci = cinfo->MCU_membership[b];
        const jpeg_component_info* info = cinfo->cur_comp_info[ci];
        const int index = info->component_index;
        if (index < 0 || index >= static_cast<int>(c.components.size())) {
            return false;
        }
        const auto& component = c.components[static_cast<std::size_t>(index)];
        BlockPlace& place = feed.places[static_cast<std::size_t>(b)];
        const int within = seen[static_cast<std::size_t>(ci)]++;
        place.component = c.values.get() + component.first;
        place.dc = c.values.get() + component.firstDc;
        place.positions = feed.positions[static_cast<std::size_t>(index)].data();
        place.perBlock = feed.positions[static_cast<std::size_t>(index)].size();
        place.lines = keptLines(component.kept);
        place.blocksAcross = component.blocksAcross;
        place.blocksDown = component.blocksDown;
        place.mcuWidth = info->MCU_width;
        place.mcuHeight = info->MCU_height;
        place.x = within % info->MCU_width;
        place.y = within / info->MCU_width;
        // The last MCU row must stay inside the component's blocks.
        const long long rows = static_cast<long long>(cinfo->MCU_rows_in_scan) * info->MCU_height;
        if (rows > component.blocksDown ||
            static_cast<long long>(cinfo->MCUs_per_row) * info->MCU_width >
                component.blocksAcross) {
            return false;
        }
    }
    feed.mcuRow = 0;
    feed.mcuColumn = 0;
    cinfo->client_data = &feed;
    cinfo->entropy->decode_mcu = feedMcu;
    return true;
}

// Reads the headers of the frame made into one scan, in place of those of
// the stream open() read; the colour spaces stay those libjpeg took from
// the stream's own markers.
bool reopenAsOneScan(jpeg_decompress_struct* cinfo, ErrorManager* errors,
                     const std::vector<unsigned char>& stream) {
    if (setjmp(errors->escape) != 0) {
        return false;
    }
    const J_COLOR_SPACE stored = cinfo->jpeg_color_space;
    const J_COLOR_SPACE out = cinfo->out_color_space;
    jpeg_abort_decompress(cinfo);
    jpeg_mem_src(cinfo, stream.data(), static_cast<unsigned long>(stream.size()));
    jpeg_read_header(cinfo, TRUE);
    cinfo->jpeg_color_space = stored;
    cinfo->out_color_space = out;
    return true;
}

bool startStream(jpeg_decompress_struct* cinfo, ErrorManager* errors, int denominator) {
    if (setjmp(errors->escape) != 0) {
        return false;
    }
    cinfo->scale_num = 1;
    cinfo->scale_denom = static_cast<unsigned int>(denominator);
    jpeg_start_decompress(cinfo);
    return true;
}

bool readRow(jpeg_decompress_struct* cinfo, ErrorManager* errors, unsigned char* into) {
    if (setjmp(errors->escape) != 0) {
        return false;
    }
    JSAMPROW row = into;
    // A memory source never suspends: no row means the stream is broken.
    return jpeg_read_scanlines(cinfo, &row, 1) == 1;
}

bool finishStream(jpeg_decompress_struct* cinfo, ErrorManager* errors, unsigned char* scratch) {
    if (setjmp(errors->escape) != 0) {
        return false;
    }
    while (cinfo->output_scanline < cinfo->output_height) {
        JSAMPROW row = scratch;
        if (jpeg_read_scanlines(cinfo, &row, 1) != 1) {
            return false;
        }
    }
    jpeg_finish_decompress(cinfo);
    return true;
}

}  // namespace

JpegDecoder::JpegDecoder() : state_(std::make_unique<State>()) {}

JpegDecoder::~JpegDecoder() = default;

JpegStatus JpegDecoder::open(std::span<const unsigned char> bytes,
                             std::optional<bool> inkInverted) {
    State& st = *state_;
    if (st.created || st.failure != JpegStatus::Ok) {
        return JpegStatus::InvalidArgument;
    }
    if (!openStream(&st.cinfo, &st.errors, &st.created, bytes.data(), bytes.size())) {
        return st.fail();
    }
    jpeg_decompress_struct& cinfo = st.cinfo;
    switch (cinfo.out_color_space) {
        case JCS_GRAYSCALE:
            st.info.colour = JpegColour::Grey;
            break;
        case JCS_RGB:
            st.info.colour = JpegColour::Rgb;
            break;
        case JCS_CMYK:
            st.info.colour = JpegColour::Cmyk;
            // Adobe applications store CMYK inverted and say so with their
            // marker; libjpeg hands the values over as stored.
            st.invertInk = inkInverted.value_or(cinfo.saw_Adobe_marker != 0);
            st.info.inkInverted = st.invertInk;
            break;
        default:  // two components, or more than four
            st.errors.code = JERR_CONVERSION_NOTIMPL;
            return st.fail();
    }
    st.info.width = static_cast<int>(cinfo.image_width);
    st.info.height = static_cast<int>(cinfo.image_height);
    for (jpeg_saved_marker_ptr marker = cinfo.marker_list; marker != nullptr;
         marker = marker->next) {
        // The first EXIF segment counts, as in viewers (an XMP packet is
        // an APP1 segment too).
        if (marker->marker == JPEG_APP0 + 1 && marker->data_length >= 6 &&
            std::memcmp(marker->data, "Exif\0", 6) == 0) {
            st.info.orientation = exifOrientation({marker->data, marker->data_length});
            break;
        }
    }
    JOCTET* profile = nullptr;
    unsigned int length = 0;
    if (!readProfile(&cinfo, &st.errors, &profile, &length)) {
        return st.fail();
    }
    if (profile != nullptr) {
        st.info.iccProfile.assign(profile, profile + length);
        std::free(profile);
    }
    return JpegStatus::Ok;
}

const JpegInfo& JpegDecoder::info() const {
    return state_->info;
}

JpegStatus JpegDecoder::open(std::span<const unsigned char> bytes,
                             const JpegCoefficients& coefficients) {
    if (coefficients.empty() || coefficients.components.empty()) {
        return JpegStatus::InvalidArgument;
    }
    if (JpegStatus opened = open(bytes); opened != JpegStatus::Ok) {
        return opened;
    }
    State& st = *state_;
    jpeg_decompress_struct& cinfo = st.cinfo;
    if (static_cast<int>(cinfo.image_width) != coefficients.width ||
        static_cast<int>(cinfo.image_height) != coefficients.height ||
        cinfo.num_components != static_cast<int>(coefficients.components.size())) {
        return JpegStatus::InvalidArgument;
    }
    try {
        st.feed = std::make_unique<CoefficientFeed>();
        st.feed->coefficients = &coefficients;
        st.feed->stream = frameInOneScan(coefficients);
        for (const auto& component : coefficients.components) {
            std::vector<int>& positions = st.feed->positions.emplace_back();
            for (int position = 1; position < DCTSIZE2; ++position) {
                if (((component.kept >> position) & 1u) != 0) {
                    positions.push_back(position);
                }
            }
            if ((component.kept & 1u) == 0 ||
                static_cast<int>(positions.size()) != component.perBlock) {
                return JpegStatus::InvalidArgument;
            }
        }
    } catch (const std::bad_alloc&) {
        st.errors.code = JERR_OUT_OF_MEMORY;
        return st.fail();
    }
    if (!reopenAsOneScan(&cinfo, &st.errors, st.feed->stream)) {
        return st.fail();
    }
    return JpegStatus::Ok;
}

JpegStatus JpegDecoder::start(int denominator) {
    State& st = *state_;
    if (st.failure != JpegStatus::Ok) {
        return st.failure;
    }
    if (!st.created || st.started ||
        (denominator != 1 && denominator != 2 && denominator != 4 && denominator != 8)) {
        return JpegStatus::InvalidArgument;
    }
    st.started = true;
    if (!startStream(&st.cinfo, &st.errors, denominator)) {
        return st.fail();
    }
    if (st.feed) {
        // Every component's transform must read kept positions only.
        for (int c = 0; c < st.cinfo.num_components; ++c) {
            const int size = st.cinfo.comp_info[c].DCT_scaled_size;
            if (size < 1 || size > 8 || 8 % size != 0 ||
                (coefficientsReadAtScale(8 / size) &
                 ~st.feed->coefficients->components[static_cast<std::size_t>(c)].kept) != 0) {
                st.errors.code = JERR_NOT_COMPILED;
                st.fail();
                return JpegStatus::InvalidArgument;
            }
        }
        if (!attachFeed(&st.cinfo, *st.feed)) {
            st.errors.code = JERR_BAD_MCU_SIZE;
            return st.fail();
        }
    }
    const jpeg_decompress_struct& cinfo = st.cinfo;
    st.outWidth = std::max(1, static_cast<int>(cinfo.image_width) / denominator);
    st.outHeight = std::max(1, static_cast<int>(cinfo.image_height) / denominator);
    st.outWidth = std::min(st.outWidth, static_cast<int>(cinfo.output_width));
    st.outHeight = std::min(st.outHeight, static_cast<int>(cinfo.output_height));
    st.bands = cinfo.output_components;
    try {
        st.scratch.resize(static_cast<std::size_t>(cinfo.output_width) *
                          static_cast<std::size_t>(cinfo.output_components));
    } catch (const std::bad_alloc&) {
        st.errors.code = JERR_OUT_OF_MEMORY;
        return st.fail();
    }
    return JpegStatus::Ok;
}

int JpegDecoder::outputWidth() const {
    return state_->outWidth;
}

int JpegDecoder::outputHeight() const {
    return state_->outHeight;
}

int JpegDecoder::outputBands() const {
    return state_->bands;
}

int JpegDecoder::nextRow() const {
    return state_->row;
}

JpegStatus JpegDecoder::readRows(unsigned char* rows, std::size_t stride, int count) {
    State& st = *state_;
    if (st.failure != JpegStatus::Ok) {
        return st.failure;
    }
    if (!st.started || st.finished || count < 0 || count > st.outHeight - st.row) {
        return JpegStatus::InvalidArgument;
    }
    const std::size_t rowBytes =
        static_cast<std::size_t>(st.outWidth) * static_cast<std::size_t>(st.bands);
    for (int i = 0; i < count; ++i) {
        if (!readRow(&st.cinfo, &st.errors, st.scratch.data())) {
            if (st.errors.code == 0) {
                st.errors.code = JWRN_JPEG_EOF;
            }
            return st.fail();
        }
        unsigned char* out = rows + static_cast<std::size_t>(i) * stride;
        if (st.invertInk) {
            for (std::size_t b = 0; b < rowBytes; ++b) {
                out[b] = static_cast<unsigned char>(255 - st.scratch[b]);
            }
        } else {
            std::memcpy(out, st.scratch.data(), rowBytes);
        }
        ++st.row;
    }
    return JpegStatus::Ok;
}

JpegStatus JpegDecoder::finish() {
    State& st = *state_;
    if (st.failure != JpegStatus::Ok) {
        return st.failure;
    }
    if (!st.started) {
        return JpegStatus::InvalidArgument;
    }
    if (st.finished) {
        return JpegStatus::Ok;
    }
    st.finished = true;
    if (!finishStream(&st.cinfo, &st.errors, st.scratch.data())) {
        if (st.errors.code == 0) {
            st.errors.code = JWRN_JPEG_EOF;
        }
        return st.fail();
    }
    return JpegStatus::Ok;
}

JpegStatus JpegDecoder::status() const {
    return state_->failure;
}

int JpegDecoder::failureCode() const {
    return state_->failure == JpegStatus::Ok ? 0 : state_->errors.code;
}

}  // namespace fb
