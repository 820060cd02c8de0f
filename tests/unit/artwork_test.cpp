/*
 * Checks the pictures, flags and fonts of the built client by decoding the files themselves, so it
 * needs a finished client build. Picture paths are relative to kClientDir, the same form that the
 * sources and flagPath use. The flag tests ask flagPath for the file of a location code and then
 * read that file. One test starts the rendering program itself, on a temporary assets folder, to
 * see it refuse packages that differ from the pinned ones.
 */
#include "test_support.h"
#include "utils/assets.h"
#include "utils/commons.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QImageReader>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

namespace {

// The folder of the built client, where the build renders the artwork beside the executable.
const QDir kClientDir(QStringLiteral(VELMO_CLIENT_DIR));
// The picture flagPath must fall back to for a code it has no flag for.
const QString kNeutralFlag = QStringLiteral("assets/countries/unknown.svg");

// The size is set before reading, so an SVG is drawn at that size instead of being enlarged
// afterwards. The default QSize is invalid and leaves the natural size. A file that cannot be read
// gives a null image, which callers have to check.
QImage readPicture(const QString& path, QSize scaledSize = {}) {
    QImageReader reader(kClientDir.filePath(path));
    if (scaledSize.isValid())
        reader.setScaledSize(scaledSize);
    return reader.read();
}

// Converting first gives every pixel an alpha value in the same place, whatever the format of the
// file. One pixel that is not fully transparent is enough. A null image has no rows and so gives
// false.
bool drawsSomething(const QImage& image) {
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < argb.height(); ++y)
        for (int x = 0; x < argb.width(); ++x)
            if (qAlpha(argb.pixel(x, y)) > 0)
                return true;
    return false;
}

bool isSvg(const QString& path) {
    return path.endsWith(QStringLiteral(".svg"));
}

// Creates the missing parent folders, since QFile::open does not. A failed QVERIFY marks the test
// as failed but returns only from this helper, so the caller runs on.
void writeFile(const QString& file, const QByteArray& content) {
    QDir().mkpath(QFileInfo(file).absolutePath());
    QFile out(file);
    QVERIFY(out.open(QIODevice::WriteOnly));
    out.write(content);
}

} // namespace

class ArtworkTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // What the screens and the tray draw, at the size they draw it. Bitmaps carry twice the pixels for
    // high-density screens; SVGs have the drawn size as their natural size.
    void everyNamedPictureLoadsAtItsDrawnSize_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QSize>("drawn");
        // The sizes are those on screen, not those in the file; the test doubles them for bitmaps.
        // A picture that is drawn at a new size needs its row changed too.
        const QList<std::pair<const char*, QSize>> pictures = {
            {"images/tray_icon_original.ico", {32, 32}},
            {"images/logo.webp", {36, 36}},
            {"images/main_caption_bar_buy.svg", {16, 16}},
            {"images/main_caption_bar_contact_service.svg", {16, 16}},
            {"images/main_caption_bar_menu.svg", {16, 16}},
            {"images/main_caption_bar_minimize.svg", {16, 16}},
            {"images/main_caption_bar_close.svg", {16, 16}},
            {"images/icon_explain.svg", {20, 20}},
            {"images/main_console_decoration_top.webp", {867, 240}},
            {"images/main_console_decoration_bottom.webp", {867, 200}},
            {"images/main_status_bg.webp", {703, 180}},
            {"images/main_connect_status_ball_disconnected.webp", {110, 110}},
            {"images/main_connect_status_ball_connecting.png", {110, 110}},
            {"images/main_connected_status_ball_connected.webp", {110, 110}},
            {"images/main_connect_status_ball_closing.png", {110, 110}},
            {"images/main_status_ip_address.webp", {16, 16}},
            {"images/main_status_location.webp", {16, 16}},
            {"images/icon_refresh.webp", {16, 16}},
            {"images/icon_setting.webp", {16, 16}},
            {"images/icon_testing_delay.webp", {12, 12}},
            {"images/more_buy_now_arrow.webp", {12, 12}},
            {"images/main_console_buy_more.webp", {12, 12}},
            {"images/icon_refresh_ip.webp", {16, 16}},
            {"images/icon_expanded.webp", {12, 12}},
            {"images/icon_shrunk.webp", {12, 12}},
            {"images/icon_checked.webp", {16, 16}},
            {"images/icon_time.webp", {12, 12}},
            {"images/icon_delete.webp", {16, 16}},
            {"images/icon_merge.webp", {16, 16}},
            {"images/icon_nav_back.png", {16, 16}},
            {"images/icon_close.webp", {16, 16}},
            {"images/menu_contact_service.webp", {16, 16}},
            {"images/menu_faq.webp", {16, 16}},
            {"images/icon_jump_website.webp", {16, 16}},
            {"images/icon_next.webp", {16, 16}},
            {"images/icon_notice.webp", {20, 20}},
            {"images/toast_success.webp", {20, 20}},
            {"images/toast_warn.webp", {20, 20}},
            {"assets/countries/unknown.svg", {16, 16}},
        };
        // The path is also the row's name, so a failure names the picture.
        for (const auto& [path, drawn] : pictures)
            QTest::newRow(path) << QString::fromLatin1(path) << drawn;
    }
    void everyNamedPictureLoadsAtItsDrawnSize() {
        QFETCH(QString, path);
        QFETCH(QSize, drawn);
        QImageReader reader(kClientDir.filePath(path));
        QVERIFY2(reader.canRead(), qPrintable(reader.errorString()));
        // For example, logo.webp is drawn at 36x36 and must hold 72x72 pixels, while
        // icon_explain.svg must report 20x20 as it is.
        QCOMPARE(reader.size(), isSvg(path) ? drawn : drawn * 2);
        const QImage image = reader.read();
        QVERIFY2(!image.isNull(), qPrintable(reader.errorString()));
        // A picture can decode without an error and still show nothing.
        QVERIFY2(drawsSomething(image), "the picture is fully transparent");
    }

    // A picture path that a screen or the tray names in the sources, but that the build does not produce,
    // would show as an empty space.
    void everyPicturePathInTheSourcesExists() {
        // The whole path must stand in one string literal; paths put together at run time are not
        // found. The name may hold letters, digits and underscores, so a literal with a hyphen
        // such as GB-SCT.svg does not match. Group 1 leaves out the quotes.
        const QRegularExpression picturePath(
            QStringLiteral("\"((?:images|assets/countries)/[A-Za-z0-9_]+\\.(?:webp|png|svg|ico))\""));
        QStringList named;
        QDirIterator it(QStringLiteral(VELMO_APP_SOURCE_DIR), {"*.qml", "*.cpp", "*.h"}, QDir::Files,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile source(it.next());
            QVERIFY(source.open(QIODevice::ReadOnly));
            for (const QRegularExpressionMatch& match :
                 picturePath.globalMatch(QString::fromUtf8(source.readAll())))
                named << match.captured(1);
        }
        // Several sources may name the same picture; each path is decoded once.
        named.removeDuplicates();
        // Without this check, a wrong source folder or a broken pattern would leave the list empty
        // and the loop below would pass without testing anything.
        QVERIFY2(named.contains(QStringLiteral("images/toast_success.webp")),
                 "the search found no picture path");
        for (const QString& path : named)
            QVERIFY2(!readPicture(path).isNull(),
                     qPrintable(path + QStringLiteral(" is named but not built")));
    }

    // The connected picture moves (a ring widens and fades, over and over); the status ball loads it
    // uncached so that it starts from its first frame.
    void connectedPictureMoves() {
        QImageReader reader(
            kClientDir.filePath(QStringLiteral("images/main_connected_status_ball_connected.webp")));
        QVERIFY(reader.supportsAnimation());
        QVERIFY(reader.imageCount() > 1);
        QCOMPARE(reader.loopCount(), -1); // forever
        const QImage first = reader.read();
        QVERIFY(reader.nextImageDelay() > 0);
        QImage later;
        // Each read() moves on by one frame. With 10 frames the loop reads five after the first
        // and keeps the sixth. The check for more than one frame above ensures that it runs at
        // least once, as 2 / 2 is 1.
        for (int i = 0; i < reader.imageCount() / 2; ++i)
            later = reader.read();
        QVERIFY(!first.isNull() && !later.isNull());
        QVERIFY(first != later);
    }

    void flagOfLocationCode_data() {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("expected");
        QTest::newRow("US") << "US"
                            << "assets/countries/US.svg";
        QTest::newRow("DE") << "DE"
                            << "assets/countries/DE.svg";
        QTest::newRow("JP") << "JP"
                            << "assets/countries/JP.svg";
        QTest::newRow("small letters are the same place") << "jp"
                                                          << "assets/countries/JP.svg";
        QTest::newRow("subdivision") << "GB-SCT"
                                     << "assets/countries/GB-SCT.svg";
        // A well-formed code can still lack a picture; the neutral flag must then be given, not a
        // path to a file that does not exist.
        QTest::newRow("code without a flag") << "ZZ" << kNeutralFlag;
        QTest::newRow("not answered yet") << "" << kNeutralFlag;
        QTest::newRow("path out of the folder") << "../../images/logo" << kNeutralFlag;
        // Joined to the folder, this would resolve to the existing JP.svg, so checking only that
        // the file exists would accept it.
        QTest::newRow("code with a path") << "US/../JP" << kNeutralFlag;
        QTest::newRow("code with a suffix") << "US.svg" << kNeutralFlag;
        // In a regular expression, $ also matches before a final line break, so a pattern ending
        // in $ would let this code through.
        QTest::newRow("code with a line break") << "US\n" << kNeutralFlag;
    }
    void flagOfLocationCode() {
        QFETCH(QString, code);
        QFETCH(QString, expected);
        // The result is relative to the client folder, so it is joined to kClientDir again for
        // reading.
        const QString path = flagPath(code, kClientDir);
        QCOMPARE(path, expected);
        QImageReader reader(kClientDir.filePath(path));
        QCOMPARE(reader.size(), QSize(16, 16));
        QVERIFY2(!reader.read().isNull(), qPrintable(reader.errorString()));
    }

    // Flags are drawn completely by the build: Qt's own SVG reader would leave out the stars of the US
    // flag (SVG markers), so its blue canton would be plain.
    void usFlagShowsItsStars() {
        // Drawn at 64x64, larger than the natural 16x16, so that the small stars cover enough
        // pixels to count.
        const QImage flag = readPicture(QStringLiteral("assets/countries/US.svg"), QSize(64, 64))
                                .convertToFormat(QImage::Format_ARGB32);
        QVERIFY(!flag.isNull());
        int white = 0;
        int blue = 0;
        // This window of 40 by 26 pixels, 1040 in all, lies in the upper left of the flag, a
        // little in from the edges.
        for (int y = 4; y < 30; ++y) {
            for (int x = 4; x < 44; ++x) {
                const QColor pixel = flag.pixelColor(x, y);
                // Each comparison adds 0 or 1. No pixel adds to both counts, because white needs
                // red above 200 and blue needs red below 60; the blended pixels at a star's edge
                // may add to neither.
                white += pixel.red() > 200 && pixel.green() > 200 && pixel.blue() > 200;
                blue += pixel.blue() > 70 && pixel.red() < 60;
            }
        }
        QVERIFY2(blue > 300, qPrintable(QStringLiteral("blue canton pixels: %1").arg(blue)));
        QVERIFY2(white > 40, qPrintable(QStringLiteral("star pixels: %1").arg(white)));
    }

    // If flagPath fell back to the neutral flag for both codes, the paths would still load, but
    // the pictures would be equal. Two unreadable pictures would also compare equal, as null
    // images.
    void flagsAreDistinctPictures() {
        const QImage us = readPicture(flagPath(QStringLiteral("US"), kClientDir));
        const QImage de = readPicture(flagPath(QStringLiteral("DE"), kClientDir));
        const QImage neutral = readPicture(kNeutralFlag);
        QVERIFY(us != de);
        QVERIFY(us != neutral);
        QVERIFY(de != neutral);
    }

    // Every screen is laid out in the one bundled font, whatever the machine has installed.
    void bundledFontLoadsAsInter() {
        const QDir fonts(kClientDir.filePath(QStringLiteral("fonts")));
        const QStringList files = fonts.entryList({QStringLiteral("*.otf")}, QDir::Files);
        QCOMPARE(files.size(), 4); // regular, medium, semi-bold and bold
        for (const QString& file : files) {
            // The id is negative when the file cannot be loaded. The family list is searched for
            // the exact name, so a weight that is known only under a family such as "Inter Medium"
            // would fail here.
            const int id = QFontDatabase::addApplicationFont(fonts.filePath(file));
            QVERIFY2(id >= 0, qPrintable(file));
            QVERIFY2(QFontDatabase::applicationFontFamilies(id).contains(QStringLiteral("Inter")),
                     qPrintable(file));
        }
        QCOMPARE(registerBundledFont(kClientDir), QStringLiteral("Inter"));
    }

    void noBundledFontIsReported() {
        QTemporaryDir empty;
        // The capture must exist before the call, since it can only collect lines logged during
        // its lifetime. One line is expected for the folder as a whole.
        commons::CaptureLogOutput captured;
        QCOMPARE(registerBundledFont(QDir(empty.path())), QString());
        QCOMPARE(captured.lines().size(), 1);
        QVERIFY(captured.lines().first().startsWith(QStringLiteral("[ERROR] No font could be loaded")));
    }

    // The build stops with a plain instruction when the pinned npm packages are not installed as pinned,
    // and writes nothing.
    void rendererRefusesPackagesOtherThanPinned_data() {
        QTest::addColumn<QString>("installed"); // empty: not installed at all
        QTest::addColumn<QString>("message");
        QTest::newRow("missing") << ""
                                 << "art-render: the artwork package flag-icons 7.6.0 is not installed";
        QTest::newRow("other version")
            << "7.5.0"
            << "art-render: the artwork package flag-icons 7.6.0 is installed as 7.5.0";
    }
    void rendererRefusesPackagesOtherThanPinned() {
        QFETCH(QString, installed);
        QFETCH(QString, message);
        QTemporaryDir work;
        const QDir assets(work.filePath(QStringLiteral("assets")));
        // The lock file pins 7.6.0; the package.json written below is what claims to be installed.
        // For the "missing" row that second file is left out, so the package has no folder at all.
        writeFile(assets.filePath(QStringLiteral("package-lock.json")),
                  R"({"packages": {"": {}, "node_modules/flag-icons": {"version": "7.6.0"}}})");
        if (!installed.isEmpty())
            writeFile(assets.filePath(QStringLiteral("node_modules/flag-icons/package.json")),
                      QStringLiteral(R"({"name": "flag-icons", "version": "%1"})").arg(installed).toUtf8());
        // QFile::copy creates no folders, so this has to follow the writeFile call that made the
        // assets folder.
        QFile::copy(QStringLiteral(VELMO_ASSETS_SOURCE_DIR "/pictures.json"),
                    assets.filePath(QStringLiteral("pictures.json")));

        QProcess render;
        // The output folder does not exist yet, so finding it afterwards would show that the
        // renderer had written something.
        render.start(QStringLiteral(VELMO_ART_RENDER),
                     {QStringLiteral("--assets"), assets.path(), QStringLiteral("--fonts"), work.path(),
                      QStringLiteral("--out"), work.filePath(QStringLiteral("client"))});
        // This is also false when the program cannot be started, so the exit code is read only
        // after a real run.
        QVERIFY(render.waitForFinished(60000));
        QCOMPARE(render.exitCode(), 1);
        const QString error = QString::fromUtf8(render.readAllStandardError());
        QVERIFY2(error.startsWith(message), qPrintable(error));
        // Trimming removes the line break at the end of the error output. Only the start and the
        // end of the message are fixed; the text between them may change.
        QVERIFY2(error.trimmed().endsWith(QStringLiteral(": run scripts/bootstrap")), qPrintable(error));
        QVERIFY(!QFileInfo::exists(work.filePath(QStringLiteral("client"))));
    }
};

// QFontDatabase needs a QGuiApplication; a QCoreApplication would not do.
VELMO_TEST_MAIN(ArtworkTest, QGuiApplication)

#include "artwork_test.moc"
