#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

// Program settings: compiled-in defaults that an optional read-only app-config.json beside the
// executable overrides key by key. There are deliberately no command-line options or environment
// variables.
struct AppConfig {
    QUrl apiBaseUrl;
    QUrl websiteBaseUrl;
    QString engineSocket;

    static AppConfig defaults();
    // Reads `path` over the defaults. Problems (unreadable file, broken JSON, a bad value) are put in
    // `problems`, and every value they concern keeps its default.
    static AppConfig fromFile(const QString& path, QStringList* problems = nullptr);

    // The configuration of this process: app-config.json beside the executable, read once.
    static const AppConfig& current();
    // Replaces the configuration of this process (tests point the client at a local server).
    static void setCurrent(const AppConfig& config);
};
