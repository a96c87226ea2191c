/*
 * Turns command line arguments into a CliOptions and lays that over a Job. parseArguments walks
 * the arguments once, stops at the first error, and checks options against each other only after
 * the walk. applyOptions then changes the job just where an option was given, so values the job
 * already holds, such as loaded settings, survive. The optional fields carry that difference
 * between "not given" and "given as empty" from one step to the other.
 */
#include "CliOptions.h"

#include <charconv>
#include <filesystem>

#include "JobValues.h"

namespace fb::cli {
namespace {

// The usage error for a pattern --rename-by-date refuses.
std::string datePatternError(const DatePatternParse& parsed, const std::string& pattern) {
    const std::string option = "--rename-by-date ";
    switch (parsed.error) {
        case DatePatternError::UnknownField:
            return option + "kalıbında tanınmayan alan " + parsed.field +
                   " (alanlar: " + std::string(kDatePatternFields) + "): " + pattern;
        case DatePatternError::LonePercent:
            return option + "kalıbı tek bir % ile bitiyor: " + pattern;
        case DatePatternError::Slash:
            return option + "kalıbında / olamaz (ad bir klasör yolu olurdu): " + pattern;
        case DatePatternError::ControlCharacter:
            // The pattern is left out of this message, as printing it would send its control
            // characters to the terminal.
            return option + "kalıbında denetim karakteri olamaz";
        case DatePatternError::NoField:
            return option + "kalıbında tarih ya da saat alanı yok: " + pattern;
        case DatePatternError::TooLong:
            return option + "kalıbının verdiği ad " + std::to_string(kMaxDateNameBytes) +
                   " bayttan uzun: " + pattern;
        case DatePatternError::None:
            break;
    }
    // Reached for None, which has no message; the switch has no default, so a compiler can warn
    // when a new error code is not handled.
    return {};
}

}  // namespace

// Decides whether the argument after --rename-by-date is its pattern or the first folder. "%Y-%m"
// is a pattern and "photos" is a folder; a folder with a % in its name must not come directly
// after the option.
bool isDatePatternArgument(const std::string& argument) {
    return !argument.starts_with('-') && argument.find('%') != std::string::npos;
}

// A non-empty error in the result means the options are incomplete, since parsing ends where the
// error was found.
ParseResult parseArguments(const std::vector<std::string>& arguments) {
    ParseResult result;
    CliOptions& o = result.options;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& arg = arguments[i];
        // An empty argument is kept as a folder instead of being dropped, and a lone "-" is a
        // folder too. After "--" everything is, so a folder whose name starts with a dash can be
        // given.
        if (optionsEnded || arg.empty() || arg[0] != '-' || arg == "-") {
            o.folders.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        // --name=value and --name value are both accepted.
        std::string name = arg;
        std::optional<std::string> inlineValue;
        // Only the first "=" splits, so --report=a=b.csv has the value "a=b.csv". Single-dash
        // arguments are not split: "-h=x" stays whole and ends as an unknown option.
        if (auto eq = arg.find('='); eq != std::string::npos && arg.starts_with("--")) {
            name = arg.substr(0, eq);
            inlineValue = arg.substr(eq + 1);
        }
        // A value must be there; an option in its place (--target --yes)
        // means the value was left out. A value that starts with "--" can
        // still be given as --name=value.
        auto value = [&]() -> std::optional<std::string> {
            // An inline value counts even when empty: --width= gives "", which replaces a stored
            // width, while leaving the option out keeps it.
            if (inlineValue) {
                return inlineValue;
            }
            // Only a double dash marks a missing value. A single dash passes, so "--quality -5"
            // reaches the range check and gets its more exact message.
            if (i + 1 >= arguments.size() || arguments[i + 1].starts_with("--")) {
                result.error = name + " için bir değer gerekli";
                return std::nullopt;
            }
            // Moves the loop's own index, so that the value is not read again as a folder.
            return arguments[++i];
        };
        // Refuses --yes=no instead of taking it as yes; the target stays unchanged then.
        auto flag = [&](bool& target) {
            if (inlineValue) {
                result.error = name + " bir değer almaz";
                return;
            }
            target = true;
        };

        if (name == "--target") {
            o.target = value();
        } else if (name == "--width") {
            o.width = value();
        } else if (name == "--height") {
            o.height = value();
        } else if (name == "--max-kb") {
            o.maxKb = value();
        } else if (name == "--long-edge") {
            if (auto text = value()) {
                // The number is only checked here and the text itself is stored, because the job
                // holds width and height as text.
                if (readInteger(*text) <= 0) {
                    result.error = "--long-edge 0'dan büyük bir sayı olmalı: " + *text;
                } else {
                    o.longEdge = text;
                }
            }
        } else if (name == "--report") {
            if (auto text = value()) {
                if (text->empty()) {
                    result.error = "--report için bir dosya adı gerekli";
                } else {
                    o.report = text;
                }
            }
        } else if (name == "--rotate") {
            if (auto text = value()) {
                // A text that is no known angle is not an error: it stores -1, which is still a
                // given option and so replaces a rotation from the settings with no selection.
                o.rotationIndex = rotationIndexFor(*text);
            }
        } else if (name == "--quality") {
            if (auto text = value()) {
                int quality = 0;
                auto [end, ec] =
                    std::from_chars(text->data(), text->data() + text->size(), quality);
                // from_chars stops at the first character it cannot use, so the end must be
                // compared as well: "85x" parses as 85 but is refused. Numbers too large for an
                // int set ec, and a leading plus sign is refused too.
                if (ec != std::errc() || end != text->data() + text->size() ||
                    quality < kMinQuality || quality > kMaxQuality) {
                    // The range is written out in this text and in the help, so both must follow
                    // any change to kMinQuality or kMaxQuality.
                    result.error = "--quality 1 ile 100 arasında bir tam sayı olmalı: " + *text;
                } else {
                    o.quality = quality;
                }
            }
        } else if (name == "--jobs") {
            if (auto text = value()) {
                int jobs = 0;
                auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), jobs);
                // The same whole-text test as for --quality, with kMostJobs as the upper bound.
                if (ec != std::errc() || end != text->data() + text->size() || jobs < 1 ||
                    jobs > kMostJobs) {
                    result.error = "--jobs 1 ile " + std::to_string(kMostJobs) +
                                   " arasında bir tam sayı olmalı: " + *text;
                } else {
                    o.jobs = jobs;
                }
            }
        } else if (name == "--metadata") {
            if (auto text = value()) {
                // An empty value is accepted and means Default, which still replaces a choice
                // loaded from the settings file.
                o.metadata = metadataChoiceFromText(*text);
                if (!o.metadata) {
                    result.error = "--metadata strip, keep ya da keep-gps olmalı: " + *text;
                }
            }
        } else if (name == "--rename-by-date") {
            // The pattern is optional: given with "=", or as the next
            // argument when that can only be a pattern.
            std::string pattern(kDefaultDatePattern);
            // An empty inline value replaces the default pattern too, and is left to
            // parseDatePattern to judge.
            if (inlineValue) {
                pattern = *inlineValue;
            } else if (i + 1 < arguments.size() && isDatePatternArgument(arguments[i + 1])) {
                pattern = arguments[++i];
            }
            DatePatternParse parsed = parseDatePattern(pattern);
            if (parsed.pattern) {
                o.dateNaming = std::move(parsed.pattern);
            } else {
                result.error = datePatternError(parsed, pattern);
            }
        } else if (name == "--keep-dates") {
            flag(o.keepDates);
        } else if (name == "--update") {
            flag(o.update);
        } else if (name == "--keep-metadata") {
            // Goes through a local flag because the option sets a choice, not a bool. As it shares
            // o.metadata with --metadata, the later of the two on the command line wins.
            bool keep = false;
            flag(keep);
            if (keep) {
                o.metadata = MetadataChoice::Keep;
            }
        } else if (name == "--all-images") {
            flag(o.allImages);
        } else if (name == "--keep-ratio") {
            flag(o.keepRatio);
        } else if (name == "--rename") {
            flag(o.rename);
        } else if (name == "--settings") {
            flag(o.useSettings);
        } else if (name == "--yes") {
            flag(o.yes);
        } else if (name == "--recursive") {
            flag(o.recursive);
        } else if (name == "--dry-run") {
            flag(o.dryRun);
        } else if (name == "--help" || name == "-h") {
            flag(o.help);
        } else if (name == "--version") {
            flag(o.version);
        } else {
            result.error = "bilinmeyen seçenek: " + arg;
        }
        // Tested after each argument, so a later one can neither hide the first error nor be acted
        // on after it.
        if (!result.error.empty()) {
            return result;
        }
    }
    // These checks wait for the end of the loop because the options may come in any order. They
    // form one chain, so a command line with several conflicts reports the first one listed here.
    if (o.longEdge && (o.width || o.height)) {
        result.error = "--long-edge, --width ve --height ile birlikte verilemez";
    } else if (o.rename && o.dateNaming) {
        result.error = "--rename ve --rename-by-date birlikte verilemez";
    } else if (o.dryRun && o.report) {
        // A report is itself a file, which would break the promise of a trial run.
        result.error = "--dry-run hiçbir şey yazmaz, --report ile birlikte verilemez";
    } else if (o.folders.empty() && !o.help && !o.version) {
        // Help and version requests need no folder to work on.
        result.error = "fotoğraf klasörü verilmedi";
    }
    return result;
}

// The index is the position in the job's list of rotations, so the order of the texts matters:
// "180" gives 2. The match is exact, and "090" or "90 " gives -1. kItems must have at least
// kRotationItems entries.
int rotationIndexFor(const std::string& text) {
    static const char* const kItems[] = {"0", "90", "180", "270"};
    for (int i = 0; i < kRotationItems; ++i) {
        if (text == kItems[i]) {
            return i;
        }
    }
    return -1;
}

// Gives a folder one absolute spelling without a closing slash. From /home/u, both "trip/" and
// "photos/../trip" become /home/u/trip, and "." becomes /home/u. The work is on the text alone:
// the folder need not exist and symbolic links are not resolved.
std::string asDroppedFolder(const std::string& folder) {
    if (folder.empty()) {
        return folder;  // names no folder; not the current one
    }
    std::error_code ec;
    std::filesystem::path path = std::filesystem::absolute(folder, ec);
    // When no absolute path can be formed, the text as given is still normalized and used.
    if (ec) {
        path = folder;
    }
    std::string text = path.lexically_normal().string();
    // The length test keeps the root folder "/" from becoming empty.
    while (text.size() > 1 && text.back() == '/') {
        text.pop_back();
    }
    return text;
}

// Folders are appended to those the job already has; other values are replaced. Plain flags can
// only switch something on, so a setting stored as on, such as KeepDates, cannot be switched off
// by leaving its option out.
void applyOptions(const CliOptions& options, Job& job) {
    for (const std::string& folder : options.folders) {
        job.sourceFolders.push_back(asDroppedFolder(folder));
    }
    if (options.target) {
        job.target = *options.target;
    }
    if (options.width) {
        job.widthText = *options.width;
    }
    if (options.height) {
        job.heightText = *options.height;
    }
    if (options.maxKb) {
        job.sizeLimitText = *options.maxKb;
    }
    // Expands to a square box with the ratio kept: 1600 limits a 4000 x 3000 photo to 1600 x 1200.
    // parseArguments refuses it beside --width or --height, so no given size is overwritten here.
    if (options.longEdge) {
        job.widthText = *options.longEdge;
        job.heightText = *options.longEdge;
        job.keepRatios = true;
    }
    if (options.recursive) {
        job.recursive = true;
    }
    // A given -1 is applied as well, since the test is for presence and not for a valid index.
    if (options.rotationIndex) {
        job.rotationIndex = *options.rotationIndex;
    }
    if (options.quality) {
        job.quality = *options.quality;
    }
    if (options.keepRatio) {
        job.keepRatios = true;
    }
    if (options.rename) {
        job.namingIndex = 1;
    }
    if (options.metadata) {
        job.metadata = *options.metadata;
    }
    if (options.allImages) {
        job.allImages = true;
    }
    if (options.dateNaming) {
        job.dateNaming = options.dateNaming;
    }
    if (options.keepDates) {
        job.keepDates = true;
    }
    if (options.update) {
        job.update = true;
    }
}

// A raw string, so its line breaks and spaces appear exactly as typed. It repeats facts held
// elsewhere, such as the quality range, the default date pattern and the options that exclude each
// other, and must be changed along with them.
const char* helpText() {
    return R"(Kullanım: fotobatch-cli [seçenekler] KLASÖR...

Her KLASÖR'deki .jpg ve .jpeg fotoğrafları (--all-images ile öteki resim
biçimlerini de) boyutlandırır, yeniden adlandırır, döndürür ve
HEDEF/<klasör adı>/ altına yazar.

Seçenekler:
  --target KLASÖR   sonuçların kaydedileceği hedef klasör
  --width METİN     en (piksel); boş ya da sayı olmayan metin: boyutlandırma yok
  --height METİN    boy (piksel)
  --keep-ratio      fotoğraf oranlarını koru (en x boy kutusuna sığdır)
  --long-edge N     uzun kenar en çok N piksel: --width N --height N --keep-ratio
                    ile aynı; --width ya da --height ile birlikte verilemez
  --rename          isimleri 8 haneli numaralara çevir
  --rename-by-date[=KALIP]
                    isimleri fotoğrafın çekildiği tarihten oluştur: EXIF
                    DateTimeOriginal, yoksa CreateDate, yoksa XMP tarihi, yoksa
                    dosyanın değiştirilme zamanı; KALIP strftime biçiminde
                    (varsayılan %Y%m%d_%H%M%S; alanlar: %Y %y %m %d %j %H %M %S
                    %F %%), ardından --rename'in yazdığı uzantı; aynı saniyede
                    çekilenler bir çıktı klasöründe _2, _3... alır; KALIP ayrı
                    bir argüman olarak verilirse % içermeli; --rename ile
                    birlikte verilemez
  --rotate METİN    0, 90, 180 ya da 270 derece (saat yönünde); başka metin: seçim yok
  --quality N       JPEG kalitesi, 1..100 (varsayılan 85)
  --max-kb METİN    her dosya için en büyük boyut, K (1024 bayt); boş: sınır yok
  --recursive       alt klasörleri de işle, HEDEF/<klasör adı>/ altında aynı
                    yapıyla (gizli klasörler, klasör bağlantıları ve hedef
                    klasör atlanır)
  --dry-run         denetimler ve sorulardan sonra her fotoğrafın nereye
                    yazılacağını ve ne yapılacağını listele; hiçbir şey yazma
  --report DOSYA    iş bitince (iptalde de) her fotoğraf için bir satır: ad .csv
                    ile bitiyorsa CSV, yoksa JSON satırları
  --jobs N          aynı anda işlenen fotoğraf sayısı (varsayılan: işlemci
                    çekirdeği sayısı); 1: fotoğraflar birer birer, tek çekirdekte
  --metadata SEÇİM  üst veriler: strip (hiçbiri, kopyalarda da), keep (çekim
                    tarihi, makine, açıklama, telif ve haklar; GPS yok) ya da
                    keep-gps (GPS konumu da); verilmezse ayarlar dosyasındaki
                    Metadata= (o da yoksa: yeniden yazılanda yok, kopyada hepsi)
  --keep-metadata   --metadata keep ile aynı
  --all-images      PNG, WebP, TIFF ve HEIC/HEIF dosyalarını da (içeriğinden
                    tanıyarak) alır ve JPEG olarak .jpg uzantısıyla yazar
  --keep-dates      her çıktıya (yazılan, dönüştürülen ya da kopyalanan)
                    kaynağının değiştirilme ve erişim zamanlarını ver
  --update          çıktısı (bu işin vereceği adla) işten önce de var olan ve
                    kaynağından eski olmayan fotoğrafları okumadan atla
  --settings        son işi ayarlar dosyasından yükle, seçeneklerle değiştir ve
                    işlem başlarken kaydet
  --yes             tüm sorulara Evet de
  --help            bu yardımı göster
  --version         sürümü göster

Sorular standart hataya " [E/h]" ile yazılır ve uçbirimden yanıtlanır: yalnız
Hayır (h, hayır, n, no) işi durdurur; Enter ve başka her yanıt devam eder.
Uçbirim yoksa ve --yes verilmediyse ilk soru işi durdurur.

Günlük satırları standart çıktıya yazılır. Aynı adla daha önce yazılan bir
fotoğrafın üzerine yazan fotoğrafın satırını bunu söyleyen bir satır izler ve
özet bunları sayar. --update ile atlanan fotoğrafın satırının sonuna
" : güncel, atlandı" eklenir ve özet bunları da ayrı bir satırda sayar. Her işin sonunda standart hataya bir satır yazılır: toplam
boyut önce ve sonra, boyut sınırını aşan fotoğraf sayısı.

Çıkış durumu:
  0    işlem (ya da deneme) tamamlandı
  1    bazı fotoğraflar ya da klasörler işlenemedi, verilen bir klasör yok ya da
       klasör değil, ya da ayarlar dosyası ya da rapor yazılamadı
  2    bir denetim işi durdurdu, bir soru Hayır ile yanıtlandı ya da bir soru
       sorulamadı (uçbirim yok, --yes verilmedi)
  64   kullanım hatası (bilinmeyen seçenek, eksik ya da geçersiz değer, klasör
       verilmedi)
  129  iptal edildi: SIGHUP (uçbirim kapandı)
  130  iptal edildi: SIGINT (Ctrl+C)
  143  iptal edildi: SIGTERM
       İptalde elde olan fotoğraf önce bitirilir, kalanlar atlanır.
)";
}

}  // namespace fb::cli
