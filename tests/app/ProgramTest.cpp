// The program fotobatch as a user starts it from a terminal: its help and
// version without a display, and its command line's folders.
#include <gtest/gtest.h>

#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>

#include "CommandLine.h"
#include "ProgramEnvironment.h"
#include "TempDir.h"
#include "WindowFixture.h"

namespace fb::test {
namespace {

// One finished run of the program. The status stays at -1 for a process that crashed, so a crash
// cannot pass for the 0 or 1 that the tests expect.
struct Ended {
    int status = -1;
    QString out;
    QString err;
};

// Runs the program with no display to open a window on, and its settings
// in a folder of its own.
Ended RunWithoutDisplay(const QStringList& arguments) {
    // The folder is declared before the process and so is destroyed after it; the program's
    // settings folder lies in it.
    TempDir dir;
    const ProgramEnvironment clean(dir / "config");
    // Starts empty, so the program sees the entries copied in below and nothing else of the test's
    // own environment.
    QProcessEnvironment environment;
    for (const std::string& entry : clean.entries()) {
        const QString text = QString::fromLocal8Bit(entry);
        // Splits at the first equals sign, so a value may hold more of them: "A=b=c" gives the
        // name "A" and the value "b=c".
        const qsizetype equals = text.indexOf(QLatin1Char('='));
        environment.insert(text.left(equals), text.mid(equals + 1));
    }
    // Comes after the copying, which could bring these names in. QT_QPA_PLATFORM goes too, since
    // it could name a platform that needs no display.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        environment.remove(QString::fromLatin1(name));
    }
    QProcess program;
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(FOTOBATCH_PROGRAM), arguments);
    // The limit of 30 seconds ends the wait for a program that opens a window and stays. A value
    // is returned here, which rules out ASSERT.
    EXPECT_TRUE(program.waitForFinished(30000));
    // An exit code means something after a normal exit alone, so it is read just then.
    return {program.exitStatus() == QProcess::NormalExit ? program.exitCode() : -1,
            QString::fromUtf8(program.readAllStandardOutput()),
            QString::fromUtf8(program.readAllStandardError())};
}

// Help and version must be answered before a display is needed: status 0, the text on standard
// output and nothing on the error output.
TEST(ProgramTest, HelpAndVersionPrintAndEndWithoutADisplay) {
    const QString help = QStringLiteral(
        "Kullanım: fotobatch [KLASÖR...]\n"
        "\n"
        "JPEG fotoğraflarını toplu olarak boyutlandıran, numaralandıran ve döndüren\n"
        "pencereyi açar. Verilen klasörler kaynak klasör listesine eklenir; klasörler\n"
        "pencerenin üzerine sürüklenip bırakılarak da eklenebilir.\n"
        "\n"
        "  --help      bu yardımı göster\n"
        "  --version   sürümü göster\n"
        "\n"
        "Pencere olmadan, komut satırından: fotobatch-cli --help\n");
    const QString version = QStringLiteral("fotobatch " FOTOBATCH_VERSION "\n");
    struct Row {
        QStringList arguments;
        QString out;
    };
    // The third row puts a folder before the option, so the option must be found behind other
    // arguments as well.
    const Row rows[] = {
        {{QStringLiteral("--help")}, help},
        {{QStringLiteral("-h")}, help},
        {{QStringLiteral("/tmp"), QStringLiteral("--help")}, help},
        {{QStringLiteral("--version")}, version},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.arguments.join(QLatin1Char(' ')).toStdString());
        const Ended run = RunWithoutDisplay(row.arguments);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, row.out);
        EXPECT_EQ(run.err, QString());
    }
}

TEST(ProgramTest, WithoutADisplayOneTurkishLinePointsToTheCommandLine) {
    // A folder alone asks for the window, so this run gets as far as needing the display.
    const Ended run = RunWithoutDisplay({QStringLiteral("/tmp")});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, QString());
    EXPECT_EQ(run.err, QStringLiteral("fotobatch: pencerenin açılacağı bir ekran yok (DISPLAY "
                                      "tanımlı değil); komut satırından çalışmak için "
                                      "fotobatch-cli kullanın.\n"));
}

// Relative folders are resolved against the current folder, so the test moves into one it made.
// None of the folders named in the rows is created there: parsing must not depend on their
// existence.
TEST(CommandLineTest, FoldersBecomeFullPathsAndTheFirstRequestCounts) {
    TempDir dir;
    const QString base = QString::fromStdString(dir.mkdir("iş"));
    const QString previous = QDir::currentPath();
    // When the change fails the test ends here with the current folder as it was, so nothing has
    // to be put back.
    ASSERT_TRUE(QDir::setCurrent(base));
    struct Row {
        QStringList arguments;
        CommandLine::Request request;
        QStringList folders;
    };
    // The rows cover a slash at the end, ".." inside a path, and "." for the current folder
    // itself. Of "--version" and "--help" the first wins, while "a" before them is still kept as a
    // folder. After "--" even "--help" is a folder name.
    const Row rows[] = {
        {{}, CommandLine::Request::Window, {}},
        {{QStringLiteral("Tatil/"), QStringLiteral("/srv/foto/../Doğum Günü")},
         CommandLine::Request::Window,
         {base + QStringLiteral("/Tatil"), QStringLiteral("/srv/Doğum Günü")}},
        {{QStringLiteral(".")}, CommandLine::Request::Window, {base}},
        {{QStringLiteral("a"), QStringLiteral("--version"), QStringLiteral("--help")},
         CommandLine::Request::Version,
         {base + QStringLiteral("/a")}},
        {{QStringLiteral("--"), QStringLiteral("--help"), QStringLiteral("-h")},
         CommandLine::Request::Window,
         {base + QStringLiteral("/--help"), base + QStringLiteral("/-h")}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.arguments.join(QLatin1Char(' ')).toStdString());
        const CommandLine line = ParseCommandLine(row.arguments);
        EXPECT_EQ(line.request, row.request);
        EXPECT_EQ(line.folders, row.folders);
    }
    // The current folder belongs to the whole process, so later tests would inherit the change.
    // Failed EXPECTs above do not leave the test, so this line is still reached.
    QDir::setCurrent(previous);
}

}  // namespace
}  // namespace fb::test
