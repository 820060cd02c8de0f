// Writes to the line store until it is killed; see line_store_crash_payload.h.
#include "await_task.h"
#include "line_store_crash_payload.h"
#include "models/line/db/line_store.h"

#include <QCoreApplication>
#include <QCoroTask>

#include <cstdio>

using namespace line_store_crash;

namespace {

// The flush matters because stdout into a pipe is block-buffered: without it, a kill would take
// along lines already said, and the reader could not tell which round was running.
void say(const QString& text) {
    std::fputs(qPrintable(text + QLatin1Char('\n')), stdout);
    std::fflush(stdout);
}

std::optional<LineGroupDb> groupNamed(LineStoreTransaction& transaction, const QString& name) {
    for (const LineGroupDb& group : transaction.allGroups())
        if (group.name == name)
            return group;
    return std::nullopt;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fputs("usage: line_store_crash_child FOLDER\n", stderr);
        return 2;
    }
    std::unique_ptr<LineStore> store = awaitTask(LineStore::open(QString::fromLocal8Bit(argv[1])));
    // Runs at each start on the folder it is given. If the base group is already there the steps
    // return early, so a restart leaves the rows of the first start as they were.
    store->writeSync([](LineStoreTransaction& transaction) {
        if (groupNamed(transaction, baseGroupName()))
            return;
        LineGroupDb group;
        group.name = baseGroupName();
        QList<LineDb> lines;
        for (int i = 0; i < kBaseLines; ++i)
            lines.append(baseLine(i));
        transaction.putLinesByFeature(lines);
        for (const LineDb& line : lines)
            group.addLine(line);
        transaction.putGroupWithLinks(group);
    });
    say(QStringLiteral("ready"));
    const qint64 pid = QCoreApplication::applicationPid();
    for (int round = 1;; ++round) {
        // "begin" goes out before the write and "committed" only after writeSync has returned, so
        // the last line said tells on which side of a commit the child died.
        say(QStringLiteral("begin %1").arg(round));
        store->writeSync([pid, round](LineStoreTransaction& transaction) {
            // Round 1 on a fresh store starts from an empty record; later rounds take the stored
            // one with its id, so putGroup updates that group instead of adding a second "big".
            LineGroupDb group = groupNamed(transaction, bigGroupName()).value_or(LineGroupDb());
            group.name = bigGroupName();
            group.createTime = round;
            transaction.putGroup(group);
            QList<LineDb> lines;
            lines.reserve(kBigLines);
            for (int i = 0; i < kBigLines; ++i)
                lines.append(bigLine(i, roundAddress(pid, round)));
            transaction.putLinesByFeature(lines);
            for (const LineDb& line : lines)
                group.addLine(line);
            transaction.saveLinks(group);
        });
        say(QStringLiteral("committed %1").arg(round));
    }
}
