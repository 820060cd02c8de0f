// Renders the client's pictures, flags and fonts from the SVG sources and the pinned npm packages in
// assets/ into the folder of the client's executable. Run by the build; see assets/CMakeLists.txt.

#include "flag_export.h"
#include "package_check.h"
#include "picture_manifest.h"
#include "picture_writer.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <cstdio>
#include <stdexcept>

namespace {

// Ends the run: main() catches the exception, prints its text and returns 1.
[[noreturn]] void fail(const QString& message) {
    throw std::runtime_error(message.toStdString());
}

// Replaces target, so that a rebuild never keeps a stale copy.
void copyFile(const QString& from, const QString& to) {
    if (!QFileInfo(from).isFile())
        fail(QStringLiteral("%1 is missing: run scripts/bootstrap").arg(from));
    // The result is not looked at, because a folder that could not be made shows up as a failed
    // copy below.
    QDir().mkpath(QFileInfo(to).absolutePath());
    // QFile::copy refuses to overwrite, so the old file has to go first. Removing a file that does
    // not exist simply returns false.
    QFile::remove(to);
    if (!QFile::copy(from, to))
        fail(QStringLiteral("cannot copy %1 to %2").arg(from, to));
}

// Runs all steps in order and throws at the first failure; files written by earlier steps stay in
// the client's folder.
void render(const QDir& assets, const QDir& fontDir, const QDir& client) {
    // Comes before anything is read from node_modules, so that a missing or differing package
    // stops the run before a picture is written.
    checkInstalledPackages(assets);
    // The whole manifest is read and checked first, so a bad entry near its end also stops the run
    // before any output.
    const PictureManifest manifest = readPictureManifest(assets.filePath(QStringLiteral("pictures.json")));
    const QDir packages(assets.filePath(QStringLiteral("node_modules")));

    // Drawings come from the assets folder, glyphs from the installed icon package; the scale is
    // shared by all bitmaps.
    const PictureSources sources{QDir(assets.filePath(QStringLiteral("art"))),
                                 QDir(packages.filePath(QStringLiteral("@tabler/icons/icons"))),
                                 manifest.scale};
    for (const PictureEntry& picture : manifest.pictures)
        writePicture(picture, sources, client);

    const int flags = writeFlags(manifest.flags, QDir(packages.filePath(manifest.flags.source)), client);

    // Fonts come from a folder of their own, given on the command line, while licenses are taken
    // from the assets folder.
    for (const QString& font : manifest.fonts.files)
        copyFile(fontDir.filePath(font), client.filePath(manifest.fonts.folder + u'/' + font));
    for (const FileCopy& license : manifest.licenses)
        copyFile(assets.filePath(license.from), client.filePath(license.to));

    std::printf("art-render: %d pictures, %d flags, %d font files into %s\n", int(manifest.pictures.size()),
                flags, int(manifest.fonts.files.size()), qPrintable(client.path()));
}

} // namespace

int main(int argc, char* argv[]) {
    // Pictures are drawn into memory only, without a window system and without text.
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Renders the client's artwork beside its executable."));
    parser.addHelpOption();
    const QCommandLineOption assets(QStringLiteral("assets"), QStringLiteral("The assets folder."),
                                    QStringLiteral("dir"));
    const QCommandLineOption fonts(QStringLiteral("fonts"), QStringLiteral("The folder of the font's files."),
                                   QStringLiteral("dir"));
    const QCommandLineOption out(QStringLiteral("out"), QStringLiteral("The client's folder."),
                                 QStringLiteral("dir"));
    parser.addOptions({assets, fonts, out});
    // Handles --help and unknown options itself by printing a message and ending the program.
    parser.process(app);
    // Exit code 2 marks a wrong call, 1 a failed rendering and 0 success, so a build step can stop
    // on either failure.
    if (!parser.isSet(assets) || !parser.isSet(fonts) || !parser.isSet(out)) {
        std::fprintf(stderr, "art-render: --assets, --fonts and --out are required\n");
        return 2;
    }
    // The helpers report errors by throwing; catching here turns them into one line on stderr.
    try {
        render(QDir(parser.value(assets)), QDir(parser.value(fonts)), QDir(parser.value(out)));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "art-render: %s\n", error.what());
        return 1;
    }
    return 0;
}
