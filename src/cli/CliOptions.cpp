#include "CliOptions.h"

#include <charconv>
#include <filesystem>

namespace fb::cli {

ParseResult parseArguments(const std::vector<std::string>& arguments) {
    ParseResult result;
    CliOptions& o = result.options;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& arg = arguments[i];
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
        if (auto eq = arg.find('='); eq != std::string::npos && arg.starts_with("--")) {
            name = arg.substr(0, eq);
            inlineValue = arg.substr(eq + 1);
        }
        auto value = [&]() -> std::optional<std::string> {
            if (inlineValue) {
                return inlineValue;
            }
            if (i + 1 >= arguments.size()) {
                result.error = name + " için bir değer gerekli";
                return std::nullopt;
            }
            return arguments[++i];
        };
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
        } else if (name == "--rotate") {
            if (auto text = value()) {
                o.rotationIndex = rotationIndexFor(*text);
            }
        } else if (name == "--quality") {
            if (auto text = value()) {
                long long quality = 0;
                auto [end, ec] =
                    std::from_chars(text->data(), text->data() + text->size(), quality);
                if (ec == std::errc::result_out_of_range) {
                    quality = text->starts_with('-') ? kMinQuality : kMaxQuality;
                } else if (ec != std::errc() || end != text->data() + text->size()) {
                    result.error = "--quality bir tam sayı bekler: " + *text;
                }
                o.quality = clampQuality(quality);
            }
        } else if (name == "--keep-ratio") {
            flag(o.keepRatio);
        } else if (name == "--rename") {
            flag(o.rename);
        } else if (name == "--settings") {
            flag(o.useSettings);
        } else if (name == "--yes") {
            flag(o.yes);
        } else if (name == "--help" || name == "-h") {
            flag(o.help);
        } else if (name == "--version") {
            flag(o.version);
        } else {
            result.error = "bilinmeyen seçenek: " + arg;
        }
        if (!result.error.empty()) {
            return result;
        }
    }
    return result;
}

int rotationIndexFor(const std::string& text) {
    static const char* const kItems[] = {"0", "90", "180", "270"};
    for (int i = 0; i < kRotationItems; ++i) {
        if (text == kItems[i]) {
            return i;
        }
    }
    return -1;
}

std::string asDroppedFolder(const std::string& folder) {
    std::error_code ec;
    std::filesystem::path path = std::filesystem::absolute(folder, ec);
    if (ec) {
        path = folder;
    }
    std::string text = path.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') {
        text.pop_back();
    }
    return text;
}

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
}

const char* helpText() {
    return R"(Kullanım: fotobatch-cli [seçenekler] KLASÖR...

Her KLASÖR'deki .jpg ve .jpeg fotoğrafları boyutlandırır, yeniden adlandırır,
döndürür ve HEDEF/<klasör adı>/ altına yazar.

Seçenekler:
  --target KLASÖR   sonuçların kaydedileceği hedef klasör
  --width METİN     en (piksel); boş ya da sayı olmayan metin: boyutlandırma yok
  --height METİN    boy (piksel)
  --keep-ratio      fotoğraf oranlarını koru (en x boy kutusuna sığdır)
  --rename          isimleri 8 haneli numaralara çevir
  --rotate METİN    0, 90, 180 ya da 270 derece (saat yönünde); başka metin: seçim yok
  --quality N       JPEG kalitesi, 1..100 (varsayılan 85)
  --max-kb METİN    her dosya için en büyük boyut, K (1024 bayt); boş: sınır yok
  --settings        son işi ayarlar dosyasından yükle, seçeneklerle değiştir ve
                    işlem başlarken kaydet
  --yes             tüm sorulara Evet de
  --help            bu yardımı göster
  --version         sürümü göster

Sorular standart hataya yazılır ve uçbirimden yanıtlanır (e/evet: Evet).
Çıkış durumu: 0 tamamlandı, 1 işlenemeyen fotoğraf var ya da iş başlatılamadı,
2 bir denetim işi durdurdu ya da bir soru Hayır ile yanıtlandı,
130 iptal edildi (Ctrl+C), 64 kullanım hatası.
)";
}

}  // namespace fb::cli
