#pragma once

#include "await_task.h"
#include "binding/global_binding.h"
#include "binding/registry.h"
#include "http/http.h"
#include "models/line/line.h"
#include "models/line/line_group.h"
#include "pages/main/main_binding.h"
#include "pages/main/main_controller.h"
#include "platform/known_folders.h"
#include "services/accelerate_service.h"
#include "services/line_manage_service.h"
#include "services/user_service.h"
#include "test_platform.h"
#include "test_support.h"

#include <QDir>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QtTest>

#include <chrono>
#include <memory>

// The services of the main page as the registry holds them in the client, on a line store of their
// own that each test starts empty, and the API client pointed at a local server.
namespace main_page_fixture {

// The API client's options for a local server: a fixed device identity and short time limits.
inline ApiClientOptions apiOptions(const QUrl& baseUrl) {
    using namespace std::chrono_literals;
    ApiClientOptions options;
    options.baseUrl = baseUrl;
    options.identity = [] {
        return ApiIdentity{QStringLiteral("3f2c8a4e-5b7d-4c1e-9a6f-0d8e7b5c4a21"), QStringLiteral("WINDOWS"),
                           QStringLiteral("1.2.3"), QStringLiteral("Windows")};
    };
    options.connectTimeout = 2s;
    options.receiveTimeout = 2s;
    options.deadline = 4s;
    return options;
}

inline void useApi(const QUrl& baseUrl) {
    configureApiClient(apiOptions(baseUrl));
}

// The platform pieces of the registered services, for the whole test process: tests read what the
// opener was asked and set what the echo answers.
inline TestPlatform& platform() {
    static TestPlatform pieces;
    return pieces;
}

inline QString storeFile() {
    return QDir(known_folders::documentsDir()).filePath(QStringLiteral("line_manage.sqlite"));
}

// A fresh registry: the three services (the line service on an empty store, opened), the others the
// start-up registers, all on platform() with an empty record and no echo answer, and the controller.
inline MainController* registerMainPage() {
    Registry& registry = Registry::global();
    registry.clear();
    QDir documents(known_folders::documentsDir());
    for (const QString& name : documents.entryList({QStringLiteral("line_manage*")}, QDir::Files))
        documents.remove(name);
    platform().urlOpener.opened.clear();
    platform().icmpEcho.answer = {};
    GlobalBinding::dependencies(platform().pieces());
    registry.put<AccelerateService>(
        new AccelerateService(test_support::engineAtConfiguredSocket(), platform().dataProtection, nullptr));
    registry.put<UserService>(new UserService(nullptr));
    // onInit opens the store in the documents folder; every operation waits for it.
    registry.put<LineManageService>(new LineManageService(platform().dataProtection, nullptr));
    awaitTask(LineManageService::to()->refreshLineGroups());
    MainBinding::dependencies();
    return MainController::to();
}

inline const LineGroup* groupNamed(const QString& name) {
    for (const LineGroup& group : LineManageService::to()->lineGroups())
        if (group.name() == name)
            return &group;
    return nullptr;
}

inline QStringList groupNames() {
    QStringList names;
    for (const LineGroup& group : LineManageService::to()->lineGroups())
        names << group.name();
    return names;
}

// A stored line as the line list shows it, found by group name and address.
inline Line storedLine(const QString& groupName, const QString& ip) {
    const LineGroup* group = groupNamed(groupName);
    if (group)
        for (const Line& line : group->lines)
            if (line.ip == ip)
                return line;
    qFatal("no line %s in group %s", qPrintable(ip), qPrintable(groupName));
}

// Makes every later write of a line fail inside the store, as a full or broken disk would.
inline void breakLineWrites() {
    const QString connection = QStringLiteral("breaker");
    {
        QSqlDatabase database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
        database.setDatabaseName(storeFile());
        QVERIFY(database.open());
        QSqlQuery query(database);
        QVERIFY(query.exec(QStringLiteral("CREATE TRIGGER refuseLineUpdate BEFORE UPDATE ON LineDb "
                                          "BEGIN SELECT RAISE(ABORT, 'disk refused the write'); END")));
        QVERIFY(query.exec(QStringLiteral("CREATE TRIGGER refuseLineInsert BEFORE INSERT ON LineDb "
                                          "BEGIN SELECT RAISE(ABORT, 'disk refused the write'); END")));
    }
    QSqlDatabase::removeDatabase(connection);
}

} // namespace main_page_fixture
