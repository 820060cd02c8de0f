// The line store's costs as the user meets them, each beside a bare SQLite baseline (the C API,
// same pragmas, same rows) measured in the same run:
//  - saving an imported group of 1,000 lines (service call, final reload included) vs inserting
//    the same line and link rows in one transaction;
//  - reloading 10,000 lines in 100 groups vs a bare SELECT of the same rows with the join;
//  - storing one line among 10,000 (what the latency test pays per probed line, reload included,
//    and the store's write alone) vs a bare single-row UPDATE.
// Times are wall-clock: the work runs on the store's own thread.

#include "models/line/db/line_store.h"
#include "models/line/line_group.h"
#include "platform/linux/sodium_data_protection.h"
#include "services/line_manage_service.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QDir>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace {

// Counts on through the whole process and is not reset between benchmarks, so no two groups from
// makeGroup share a name.
int groupSerial = 0;

LineGroup makeGroup(int lines, int firstNumber) {
    LineGroup group(QStringLiteral("Line%1").arg(++groupSerial), 1700000000000);
    for (int i = firstNumber; i < firstNumber + lines; ++i)
        group.lines.append(Line(group.header, QStringLiteral("127.0.%1.%2").arg(i / 256 % 256).arg(i % 256),
                                10000 + i % 50000, QStringLiteral("vp%1user").arg(100000 + i),
                                QStringLiteral("Pw%1xQ7s").arg(i * 7919 % 100000),
                                QStringLiteral("F%1").arg(i), 1, QStringLiteral("Los Angeles"),
                                QStringLiteral("us"), 4102444800000, false, false, std::nullopt,
                                i % 3 ? std::optional<qint64>(20 + i % 300) : std::nullopt));
    return group;
}

// The protection of the stored passwords, as the client's.
SodiumDataProtection& protection() {
    // Built on the first call, which comes from inside a benchmark, after main has redirected
    // HOME. As a namespace-scope object it would be constructed before that.
    static SodiumDataProtection instance;
    return instance;
}

// A line service on an empty folder of its own. The folder is declared first and so destroyed
// last: the service is gone before its directory is removed.
struct ServiceFixture {
    QTemporaryDir folder;
    std::unique_ptr<LineManageService> service = std::make_unique<LineManageService>(protection(), nullptr);

    ServiceFixture() { QCoro::waitFor(service->init(folder.path())); }
    // Group g takes the numbers from g * linesPerGroup on, so the ranges meet without overlapping:
    // fill(100, 100) stores F0 to F9999, with F5010 in the group made at g = 50. Each save is
    // awaited before the next starts.
    void fill(int groups, int linesPerGroup) {
        for (int g = 0; g < groups; ++g)
            QCoro::waitFor(service->saveOrUpdateLineGroup(makeGroup(linesPerGroup, g * linesPerGroup)));
    }
};

// ---- bare SQLite ----

void check(int result, sqlite3* db) {
    // A successful sqlite3_step returns SQLITE_ROW or SQLITE_DONE rather than SQLITE_OK, so all
    // three pass and one helper serves open, prepare, step and exec.
    if (result != SQLITE_OK && result != SQLITE_DONE && result != SQLITE_ROW)
        throw std::runtime_error(sqlite3_errmsg(db));
}

// The baseline database, in a temporary folder that outlives the connection because the destructor
// body closes it before the members go. Statements prepared on db must be finalized earlier, or
// sqlite3_close refuses with SQLITE_BUSY.
struct BareDb {
    QTemporaryDir folder;
    sqlite3* db = nullptr;

    BareDb() {
        check(sqlite3_open(folder.filePath(QStringLiteral("bare.sqlite")).toUtf8().constData(), &db), db);
        // SQLite enforces the REFERENCES clauses only on connections that turn foreign_keys on.
        // With WAL and synchronous FULL each commit syncs the log, so the number of transactions
        // weighs heavily in the figures. The unique index on feature also serves the lookup of the
        // single-row UPDATE.
        exec("PRAGMA foreign_keys = ON; PRAGMA journal_mode = WAL; PRAGMA synchronous = FULL;"
             "CREATE TABLE g (id INTEGER PRIMARY KEY AUTOINCREMENT, createTime INTEGER NOT NULL, name TEXT);"
             "CREATE TABLE l (id INTEGER PRIMARY KEY AUTOINCREMENT, address TEXT, delay INTEGER, endTime "
             "INTEGER,"
             " feature TEXT NOT NULL, invalid INTEGER, ip TEXT, ipKind INTEGER, locationCode TEXT, password "
             "TEXT,"
             " port INTEGER, username TEXT);"
             "CREATE UNIQUE INDEX l_feature ON l (feature);"
             "CREATE TABLE gl (groupId INTEGER NOT NULL REFERENCES g (id) ON DELETE CASCADE,"
             " lineId INTEGER NOT NULL REFERENCES l (id) ON DELETE CASCADE, PRIMARY KEY (groupId, lineId))"
             " WITHOUT ROWID;"
             "CREATE INDEX gl_line ON gl (lineId);");
    }
    ~BareDb() { sqlite3_close(db); }
    void exec(const char* sql) { check(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), db); }

    // One group with its lines and links in one transaction, as the store writes an import.
    void insertGroup(int lines, int firstNumber) {
        // Takes the write lock at once instead of at the first INSERT. A single transaction means
        // one synced commit for the whole group, not one per row.
        exec("BEGIN IMMEDIATE");
        sqlite3_stmt* group = nullptr;
        check(sqlite3_prepare_v2(db, "INSERT INTO g (createTime, name) VALUES (1700000000000, 'Line')", -1,
                                 &group, nullptr),
              db);
        check(sqlite3_step(group), db);
        sqlite3_finalize(group);
        // Must be read before the lines go in, since each insert into l replaces the connection's
        // last row id.
        const sqlite3_int64 groupId = sqlite3_last_insert_rowid(db);
        sqlite3_stmt* line = nullptr;
        check(sqlite3_prepare_v2(
                  db,
                  "INSERT INTO l (address, delay, endTime, feature, invalid, ip, ipKind, locationCode,"
                  " password, port, username) VALUES ('Los Angeles', ?, 4102444800000, ?, 0, ?, 1,"
                  " 'us', ?, ?, ?)",
                  -1, &line, nullptr),
              db);
        sqlite3_stmt* link = nullptr;
        check(sqlite3_prepare_v2(db, "INSERT INTO gl (groupId, lineId) VALUES (?, ?)", -1, &link, nullptr),
              db);
        for (int i = firstNumber; i < firstNumber + lines; ++i) {
            const std::string feature = "F" + std::to_string(i);
            const std::string ip = "127.0." + std::to_string(i / 256 % 256) + "." + std::to_string(i % 256);
            const std::string password = "Pw" + std::to_string(i * 7919 % 100000) + "xQ7s";
            const std::string username = "vp" + std::to_string(100000 + i) + "user";
            if (i % 3)
                sqlite3_bind_int64(line, 1, 20 + i % 300);
            else
                sqlite3_bind_null(line, 1);
            // SQLITE_TRANSIENT makes SQLite copy the text. The strings die at the end of each pass
            // while the statement keeps its bindings.
            sqlite3_bind_text(line, 2, feature.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(line, 3, ip.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(line, 4, password.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int64(line, 5, 10000 + i % 50000);
            sqlite3_bind_text(line, 6, username.c_str(), -1, SQLITE_TRANSIENT);
            check(sqlite3_step(line), db);
            // A stepped statement must be reset before it takes new bindings; otherwise the binds
            // of the next pass fail with SQLITE_MISUSE.
            sqlite3_reset(line);
            sqlite3_bind_int64(link, 1, groupId);
            // Still the id of the row just added to l, as no other insert into a rowid table has
            // come between.
            sqlite3_bind_int64(link, 2, sqlite3_last_insert_rowid(db));
            check(sqlite3_step(link), db);
            sqlite3_reset(link);
        }
        sqlite3_finalize(line);
        sqlite3_finalize(link);
        exec("COMMIT");
    }
};

// Filled by position in BM_BareSelect10000, integers first, then the flag, then the strings, which
// is not the column order of the SELECT. Moving a field here means moving its initializer there.
struct BareRow {
    sqlite3_int64 groupId, createTime, lineId, delay, endTime, ipKind, port;
    bool invalid;
    std::string name, address, feature, ip, locationCode, password, username;
};

// ---- saving a group of 1,000 lines ----

void BM_SaveGroup1000(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        // A new store for each iteration, so the save meets no earlier lines with the same
        // features. Building and tearing down the fixture stay outside the timing.
        auto fixture = std::make_unique<ServiceFixture>();
        LineGroup group = makeGroup(1000, 0);
        state.ResumeTiming();
        QCoro::waitFor(fixture->service->saveOrUpdateLineGroup(group));
        state.PauseTiming();
        fixture.reset();
        // The timer has to run again before the iteration ends, because the next one begins with
        // PauseTiming.
        state.ResumeTiming();
    }
}

void BM_BareInsert1000(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        auto bare = std::make_unique<BareDb>();
        state.ResumeTiming();
        bare->insertGroup(1000, 0);
        state.PauseTiming();
        bare.reset();
        state.ResumeTiming();
    }
}

// ---- reloading 10,000 lines in 100 groups ----

void BM_RefreshLineGroups10000(benchmark::State& state) {
    ServiceFixture fixture;
    fixture.fill(100, 100);
    for (auto _ : state)
        QCoro::waitFor(fixture.service->refreshLineGroups());
    // Shows in the report how many lines the service held, so a reload of too few would be
    // noticed.
    state.counters["lines"] = double(fixture.service->allLines().size());
}

void BM_BareSelect10000(benchmark::State& state) {
    BareDb bare;
    for (int g = 0; g < 100; ++g)
        bare.insertGroup(100, g * 100);
    sqlite3_stmt* select = nullptr;
    // Prepared once outside the loop, so compiling the SQL is not timed. The left joins would keep
    // a group without lines as one row of nulls; with 100 lines in each of the 100 groups the
    // result is 10,000 rows.
    check(sqlite3_prepare_v2(
              bare.db,
              "SELECT g.id, g.createTime, g.name, l.id, l.address, l.delay, l.endTime, l.feature,"
              " l.invalid, l.ip, l.ipKind, l.locationCode, l.password, l.port, l.username"
              " FROM g LEFT JOIN gl ON gl.groupId = g.id LEFT JOIN l ON l.id = gl.lineId"
              " ORDER BY g.id DESC, l.id",
              -1, &select, nullptr),
          bare.db);
    // A NULL column comes back as a null pointer, which std::string must not be given, so it
    // becomes an empty string. The copy is needed because SQLite's buffer lasts only until the
    // next step.
    auto text = [select](int column) {
        const auto* value = reinterpret_cast<const char*>(sqlite3_column_text(select, column));
        return value ? std::string(value) : std::string();
    };
    std::size_t rows = 0;
    for (auto _ : state) {
        std::vector<BareRow> result;
        bare.exec("BEGIN");
        while (sqlite3_step(select) == SQLITE_ROW) {
            // A NULL delay reads as 0 here, so untested lines can't be told from a delay of 0.
            result.push_back(BareRow{sqlite3_column_int64(select, 0), sqlite3_column_int64(select, 1),
                                     sqlite3_column_int64(select, 3), sqlite3_column_int64(select, 5),
                                     sqlite3_column_int64(select, 6), sqlite3_column_int64(select, 10),
                                     sqlite3_column_int64(select, 13), sqlite3_column_int64(select, 8) != 0,
                                     text(2), text(4), text(7), text(9), text(11), text(12), text(14)});
        }
        // Rewinds the SELECT for the next iteration and leaves no read pending when the
        // transaction ends.
        sqlite3_reset(select);
        bare.exec("COMMIT");
        rows = result.size();
        benchmark::DoNotOptimize(result);
    }
    sqlite3_finalize(select);
    state.counters["lines"] = double(rows);
}

// ---- one line among 10,000 ----

void BM_UpdateLinesOneOf10000(benchmark::State& state) {
    ServiceFixture fixture;
    fixture.fill(100, 100);
    qint64 delay = 1;
    for (auto _ : state) {
        // Copied out anew each round, since the reload after the previous update may have replaced
        // the groups.
        Line line = fixture.service->lineGroups()[50].lines[10];
        // Consecutive values differ (2, 3, up to 499, then 0), so each update really changes the
        // stored delay.
        line.delay = ++delay % 500;
        QCoro::waitFor(fixture.service->updateLines({line}));
    }
}

// The store's part of it: the one-line write without the reload that follows.
void BM_StoreWriteOneOf10000(benchmark::State& state) {
    ServiceFixture fixture;
    fixture.fill(100, 100);
    // Lets go of the service before the same folder is opened directly, while the fixture keeps
    // the folder and its 10,000 lines.
    fixture.service.reset();
    std::unique_ptr<LineStore> store = QCoro::waitFor(LineStore::open(fixture.folder.path()));
    // Rebuilds the line numbered 5010, which fill has stored. It carries no id from the store; the
    // write finds its row by the feature F5010.
    Line line = makeGroup(1, 5010).lines[0];
    for (auto _ : state) {
        // The line starts without a delay, so the first value is 0 % 500 + 1 = 1. It climbs to 500
        // and returns to 1, never repeating in a row.
        line.delay = line.delay.value_or(0) % 500 + 1;
        QCoro::waitFor(store->write([line](LineStoreTransaction& transaction) {
            QList<LineDb> records{line.toDb(protection())};
            transaction.putLinesByFeature(records);
        }));
    }
}

void BM_BareUpdateOneOf10000(benchmark::State& state) {
    BareDb bare;
    for (int g = 0; g < 100; ++g)
        bare.insertGroup(100, g * 100);
    sqlite3_stmt* update = nullptr;
    check(sqlite3_prepare_v2(bare.db, "UPDATE l SET delay = ? WHERE feature = ?", -1, &update, nullptr),
          bare.db);
    sqlite3_int64 delay = 1;
    for (auto _ : state) {
        // Each update commits on its own, so every iteration pays one synced commit.
        bare.exec("BEGIN IMMEDIATE");
        sqlite3_bind_int64(update, 1, ++delay % 500);
        // A literal lives as long as the program, so SQLite may keep the pointer without copying.
        sqlite3_bind_text(update, 2, "F5010", -1, SQLITE_STATIC);
        check(sqlite3_step(update), bare.db);
        sqlite3_reset(update);
        bare.exec("COMMIT");
    }
    sqlite3_finalize(update);
}

// CPU time of the benchmark thread would miss the store's thread, so real time also decides the
// iteration count. Each of the five repetitions calls the benchmark function again and so builds
// its fixture anew, outside the loop's timing.
void configure(benchmark::internal::Benchmark* benchmark) {
    benchmark->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
}

} // namespace

BENCHMARK(BM_SaveGroup1000)->Apply(configure);
BENCHMARK(BM_BareInsert1000)->Apply(configure);
BENCHMARK(BM_RefreshLineGroups10000)->Apply(configure);
BENCHMARK(BM_BareSelect10000)->Apply(configure);
BENCHMARK(BM_UpdateLinesOneOf10000)->Apply(configure);
BENCHMARK(BM_StoreWriteOneOf10000)->Apply(configure);
BENCHMARK(BM_BareUpdateOneOf10000)->Apply(configure);

int main(int argc, char** argv) {
    // The data-protection key goes to a throw-away home, never the user's.
    QTemporaryDir home;
    // Set before the application object and the first protection() call. XDG_DATA_HOME is set too,
    // because a value inherited from the environment would take precedence over HOME.
    qputenv("HOME", home.path().toLocal8Bit());
    qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/.local/share")).toLocal8Bit());
    QCoreApplication app(argc, argv);
    // Qt builds its per-application data paths from these two names, so they are in place before
    // any benchmark runs.
    QCoreApplication::setOrganizationName(QStringLiteral("VelmoProxy"));
    QCoreApplication::setApplicationName(QStringLiteral("VelmoProxy Manager"));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
