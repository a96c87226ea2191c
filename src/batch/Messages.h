// Every text the engine shows the user: the job checks' stops and questions,
// the run's quality messages, summaries and failure reasons.
#pragma once

#include <string_view>

namespace fb::msg {

// Job checks.
inline constexpr std::string_view kNoFolders =
    "Fotoğrafları barındıran fotoğraf klasörlerini ekleyiniz.";
inline constexpr std::string_view kNoTarget =
    "Lütfen sonuçların kaydedileceği Hedef Klasör'ü belirleyiniz.";
inline constexpr std::string_view kIncompleteSize =
    "Boyutlandırma için en ve boy bilgilerini doğru giriniz. Eğer boyutlandırma "
    "istemiyorsanız en ve boy bilgilerinin ikisini de boş geçiniz.";
inline constexpr std::string_view kWidthTooSmall = "En bilgisi için en küçük değer 80 olabilir.";
inline constexpr std::string_view kHeightTooSmall = "Boy bilgisi için en küçük değer 80 olabilir.";
inline constexpr std::string_view kNothingToDo =
    "Boyutlandırma, isimlendirme ya da döndürme yapılmayacak. İşleme devam etmek için en az "
    "bir işlem seçilmelidir.";
inline constexpr std::string_view kAskNoResize =
    "En ve Boy bilgileri boş bırakılmış. Dolayısı ile boyutlandırma yapılmayacak. İşleme "
    "devam etmek istiyor musunuz?";
inline constexpr std::string_view kAskNoRename =
    "İsimlendirme işlemi yapılmadan sadece boyutlandırma ve döndürme yapılacak. İşleme devam "
    "etmek istiyor musunuz?";
inline constexpr std::string_view kAskAll =
    "Boyutlandırma, İsimlendirme ve döndürme işlemine başlanacak. İşleme devam etmek istiyor "
    "musunuz?";
inline constexpr std::string_view kAskNoRatios =
    "Fotoğraflara boyutlandırma yapılacak fakat fotoğraf oranlarını koruma seçeneğini "
    "işaretlemediniz. Yine de işleme devam etmek istiyor musunuz?";
inline constexpr std::string_view kAskSizeLimitBefore = "Fotoğraflar maksimum ";
inline constexpr std::string_view kAskSizeLimitAfter =
    "K olacak şekilde oluşturulacak. Bu fotoğraf kalitesinde değişimlere sebep olabilir. "
    "İşleme devam etmek istiyor musunuz?";

// The run.
inline constexpr std::string_view kQualityStopMiddle = " isimli fotoğraf ";
inline constexpr std::string_view kQualityStopAfter =
    "K boyutuna küçültülemedi. Fotoğraf için belirttiğiniz ebatlar ile maksimum dosya boyutu "
    "arasında büyük bir farklılık olabilir.";
inline constexpr std::string_view kQualityLowered =
    "Tüm fotoğrafların küçültülmesinde maksimum dosya boyutuna uyum sağlaması için baştan "
    "belirlediğiniz kalite oranı kullanılamadı. Lütfen fotoğraf kalitelerini kontrol ediniz.";
inline constexpr std::string_view kSummary =
    "İşlem başarıyla tamamlandı. İşlenen Fotoğraf Sayısı : ";
// The summary when anything failed: it never says "başarıyla" then.
inline constexpr std::string_view kSummaryWithFailures =
    "İşlem tamamlandı. İşlenen Fotoğraf Sayısı : ";
inline constexpr std::string_view kCancelledSummary =
    "İşlem iptal edildi. İşlenen Fotoğraf Sayısı : ";
inline constexpr std::string_view kFailedCount = "İşlenemeyen Fotoğraf Sayısı : ";
// A photo whose output replaced the output of an earlier photo of the same
// run (the same eight-digit name, or two source folders of the same name):
// its log line, " : ", these around the earlier photo's source path.
inline constexpr std::string_view kReplacedBefore = "aynı adla daha önce yazılan ";
inline constexpr std::string_view kReplacedAfter = " fotoğrafının üzerine yazıldı";
// The summary's line for them, only when there were any.
inline constexpr std::string_view kOverwrittenCount = "Üzerine Yazılan Fotoğraf Sayısı : ";
// An update: a photo whose output is up to date is skipped (its log line,
// " : ", this), and the summary counts them on a line of its own.
inline constexpr std::string_view kUpToDate = "güncel, atlandı";
inline constexpr std::string_view kSkippedCount = "Güncel Olduğu İçin Atlanan Fotoğraf Sayısı : ";

// The closing line of a command-line run: the bytes before and after, and
// the photos over the size limit.
inline constexpr std::string_view kTotalsBefore = "Toplam boyut: önce ";
inline constexpr std::string_view kTotalsAfter = ", sonra ";
inline constexpr std::string_view kBytes = " bayt";
inline constexpr std::string_view kOverLimitAfter = "K sınırını aşan fotoğraf: ";
inline constexpr std::string_view kNoLimit = "boyut sınırı yok";

// A dry run's listing. A folder: its path, the arrow and its output folder;
// a photo: its source path, the arrow, its output path, " : " and what would
// be done.
inline constexpr std::string_view kArrow = " → ";
inline constexpr std::string_view kSharesOutputAfter = " klasörüyle aynı hedef klasöre yazılacak";
inline constexpr std::string_view kWillCopy = "kopyalanacak";
inline constexpr std::string_view kWillWrite = "yazılacak";
inline constexpr std::string_view kWillFail = "işlenemeyecek: ";
inline constexpr std::string_view kWillFitAfter = " kutusuna sığdırılacak";
inline constexpr std::string_view kFitsBefore = "zaten ";
inline constexpr std::string_view kFitsAfter = " kutusuna sığıyor";
inline constexpr std::string_view kWillResizeBefore = "tam ";
inline constexpr std::string_view kWillResizeAfter = " boyutuna getirilecek";
inline constexpr std::string_view kWillRotateBefore = "saat yönünde ";
inline constexpr std::string_view kWillRotateAfter = " derece döndürülecek";
inline constexpr std::string_view kQuality = "kalite ";
inline constexpr std::string_view kStartQuality = "başlangıç kalitesi ";
inline constexpr std::string_view kAtMost = "en çok ";
inline constexpr std::string_view kWillReplacePhotoBefore = "aynı adla daha önce yazılacak ";
inline constexpr std::string_view kWillReplacePhotoAfter = " fotoğrafının üzerine yazılacak";
inline constexpr std::string_view kWillReplaceItself = "fotoğrafın kendisinin üzerine yazılacak";
inline constexpr std::string_view kWillReplaceFile = "var olan dosyanın üzerine yazılacak";
inline constexpr std::string_view kForecastSummary =
    "Deneme tamamlandı, hiçbir şey yazılmadı. Fotoğraf Sayısı : ";
inline constexpr std::string_view kForecastWrites = "Yazılacak : ";
inline constexpr std::string_view kForecastCopies = ", Kopyalanacak : ";
inline constexpr std::string_view kForecastFailures = ", İşlenemeyecek : ";
inline constexpr std::string_view kForecastPhotosReplaced = "Üzerine Yazılacak Fotoğraf Sayısı : ";
inline constexpr std::string_view kForecastFilesReplaced =
    "Üzerine Yazılacak Var Olan Dosya Sayısı : ";
inline constexpr std::string_view kWillSkip = "güncel, atlanacak";
inline constexpr std::string_view kForecastSkipped =
    "Güncel Olduğu İçin Atlanacak Fotoğraf Sayısı : ";

// Why a photo (or a source folder) failed; its log line is the photo's (or
// folder's) line, " : " and one of these.
inline constexpr std::string_view kReasonSeparator = " : ";
inline constexpr std::string_view kUnreadable = "okunamadı";
inline constexpr std::string_view kUnwritable = "yazılamadı";
inline constexpr std::string_view kNotCopied = "kopyalanamadı";
inline constexpr std::string_view kNoFolder = "klasör oluşturulamadı";
inline constexpr std::string_view kNotResized = "boyutlandırılamadı";
inline constexpr std::string_view kNotRotated = "döndürülemedi";
// The output was written but could not be given its source's times.
inline constexpr std::string_view kDatesNotKept = "tarihleri korunamadı";

}  // namespace fb::msg
