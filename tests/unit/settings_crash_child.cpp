// Saves settings without pause until it is killed: opens the store in the folder given as its only
// argument, continues from the counter found there and prints "ready" once its first save is on disk.
#include "settings_crash_payload.h"
#include "utils/async.h"
#include "utils/settings/settings_store.h"

#include <QCoreApplication>
#include <QJsonValue>

#include <cstdio>

namespace {

QCoro::Task<> saveForever(SettingsStore& store, QString folder) {
    co_await store.open(QStringLiteral("VelmoProxy"), folder);
    qint64 counter = store.read(QStringLiteral("counter")).toInteger();
    bool announced = false;
    for (;;) {
        ++counter;
        store.write(QStringLiteral("counter"), counter);
        store.write(QStringLiteral("payload"), crashPayloadFor(counter));
        store.write(QStringLiteral("agreedPrivacy"), counter % 2 == 0);
        co_await store.whenFlushed();
        if (!announced) {
            std::puts("ready");
            std::fflush(stdout);
            announced = true;
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fputs("usage: settings_crash_child <folder>\n", stderr);
        return 2;
    }
    SettingsStore store;
    startDetached(saveForever(store, QString::fromLocal8Bit(argv[1])));
    return app.exec();
}
