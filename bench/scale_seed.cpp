// bench_scale_seed: leaves in the current HOME what a user of the client leaves there, so that the scale
// benchmarks can start the real client on it: the privacy agreement accepted in the settings file, and
// (with --lines N) one group "Line1" of N lines in the line store of the private data folder, written
// by the client's own store code with the client's own protection of passwords. With --connected the
// settings also say that a connection through the first line is up, as the client leaves them while a
// tunnel runs, so that the client resumes the connected state when the engine says the tunnel is up.
//
// With --count it changes nothing and writes the number of lines in the store on stdout.
//
//     HOME=... XDG_...=... bench_scale_seed [--lines N] [--connected] | --count

#include "demo_catalog.h"
#include "models/line/line_group.h"
#include "platform/known_folders.h"
#include "platform/linux/sodium_data_protection.h"
#include "scale_line_groups.h"
#include "services/line_manage_service.h"
#include "utils/settings/settings_keys.h"
#include "utils/settings/settings_store.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QDateTime>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

namespace {

// QCoro::waitFor never returns when the task throws: this one says why and ends the process.
void runToEnd(QCoro::Task<> task) {
    QCoro::waitFor([&]() -> QCoro::Task<> {
        try {
            co_await std::move(task);
        } catch (const std::exception& error) {
            std::fprintf(stderr, "bench_scale_seed: %s\n", error.what());
            std::exit(1);
        }
    }());
}

} // namespace

int main(int argc, char* argv[]) {
    int lineCount = 0;
    bool connected = false;
    bool count = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--lines") == 0 && i + 1 < argc)
            lineCount = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--connected") == 0)
            connected = true;
        else if (std::strcmp(argv[i], "--count") == 0)
            count = true;
        else {
            std::fprintf(stderr, "usage: bench_scale_seed [--lines N] [--connected] | --count\n");
            return 2;
        }
    }
    QCoreApplication app(argc, argv);
    // The names that decide the client's application-data folder, as the client sets them.
    QCoreApplication::setOrganizationName(QStringLiteral("VelmoProxy"));
    QCoreApplication::setApplicationName(QStringLiteral("VelmoProxy Manager"));

    SodiumDataProtection protection;
    if (count) {
        LineManageService service(protection, nullptr);
        runToEnd(service.init());
        std::printf("%lld\n", qlonglong(service.allLines().size()));
        return 0;
    }
    runToEnd(SettingsStore::global().open(QStringLiteral("VelmoProxy"), known_folders::documentsDir()));
    settings::agreedPrivacy().write(true);
    if (const std::optional<QJsonObject> offered = demo_catalog::versionRecord(QStringLiteral("Linux")))
        settings::ignoredVersion().write(offered->value(QStringLiteral("version")).toString());

    if (lineCount > 0) {
        LineManageService service(protection, nullptr);
        runToEnd(service.init());
        // Lines of every kind, some unknown to the seller and some with a latency, as the list shows them.
        runToEnd(service.saveOrUpdateLineGroup(makeScaleLineGroup(1, lineCount, [](int n, int) {
            return ScaleLineState{1 + n % 3, n % 17 == 5,
                                  n % 4 ? std::optional<qint64>(20 + n * 37 % 400) : std::nullopt};
        })));
        const QList<Line> lines = service.allLines();
        if (lines.size() != lineCount) {
            std::fprintf(stderr, "bench_scale_seed: %lld lines stored instead of %d\n",
                         qlonglong(lines.size()), lineCount);
            return 1;
        }
        if (connected) {
            settings::connectedTime().write(QDateTime::currentMSecsSinceEpoch());
            settings::lastConnectedLine(protection).write(lines.constFirst().toJson());
        }
    }
    runToEnd(SettingsStore::global().whenFlushed());
    return 0;
}
