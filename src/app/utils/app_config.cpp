/*
 * Builds the process's settings by laying an optional JSON file over compiled-in defaults. The
 * first call to current() reads the file and keeps the result in a function-local static, which
 * setCurrent() overwrites. Each key is checked by itself, so a bad value costs only its own
 * default, while an unreadable, oversized or malformed file leaves all the defaults in place.
 */
#include "utils/app_config.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>
#include <optional>

#ifndef VELMO_API_BASE_URL
#error "VELMO_API_BASE_URL must be defined by the build"
#endif

namespace {

// Compared with the file's size before any of it is read; a file of exactly 65536 bytes is still
// accepted.
constexpr qint64 kMaxConfigBytes = 64 * 1024;

// Empty until current() or setCurrent() fills it. Access takes no lock.
std::optional<AppConfig>& currentConfig() {
    static std::optional<AppConfig> config;
    return config;
}

bool isWebUrl(const QUrl& url) {
    return url.isValid() && !url.host().isEmpty() &&
           (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"));
}

// An absent key keeps the default silently. A key that is present but null, a number or an address
// without a host adds a problem and leaves the target untouched.
void readUrl(const QJsonObject& object, const char* key, QUrl* target, QStringList* problems) {
    const QJsonValue value = object.value(QLatin1String(key));
    if (value.isUndefined())
        return;
    const QUrl url(value.toString(), QUrl::StrictMode);
    if (!value.isString() || !isWebUrl(url)) {
        problems->append(QStringLiteral("\"%1\" must be an http or https address").arg(QLatin1String(key)));
        return;
    }
    *target = url;
}

} // namespace

AppConfig AppConfig::defaults() {
    // The values follow the field order of AppConfig. The first two are both QUrl, so swapping
    // them would still compile.
    return AppConfig{QUrl(QStringLiteral(VELMO_API_BASE_URL)), QUrl(QStringLiteral(VELMO_WEBSITE_BASE_URL)),
                     QStringLiteral(VELMO_ENGINE_SOCKET)};
}

AppConfig AppConfig::fromFile(const QString& path, QStringList* problems) {
    QStringList ignored;
    if (!problems)
        problems = &ignored;
    AppConfig config = defaults();
    QFile file(path);
    // The file is optional, so its absence is not reported as a problem.
    if (!file.exists())
        return config;
    if (!file.open(QIODevice::ReadOnly)) {
        problems->append(QStringLiteral("cannot read %1: %2").arg(path, file.errorString()));
        return config;
    }
    if (file.size() > kMaxConfigBytes) {
        problems->append(QStringLiteral("%1 is larger than %2 bytes").arg(path).arg(kMaxConfigBytes));
        return config;
    }
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        problems->append(QStringLiteral("%1 is not a JSON object").arg(path));
        return config;
    }
    const QJsonObject object = document.object();
    readUrl(object, "apiBaseUrl", &config.apiBaseUrl, problems);
    readUrl(object, "websiteBaseUrl", &config.websiteBaseUrl, problems);
    const QJsonValue socket = object.value(QLatin1String("engineSocket"));
    if (!socket.isUndefined()) {
        if (socket.isString() && QDir::isAbsolutePath(socket.toString()))
            config.engineSocket = socket.toString();
        else
            problems->append(QStringLiteral("\"engineSocket\" must be an absolute path"));
    }
    return config;
}

const AppConfig& AppConfig::current() {
    // The file's place depends on applicationDirPath(), so the application object must exist
    // before the first call. If setCurrent() ran earlier, the file is not read at all.
    std::optional<AppConfig>& config = currentConfig();
    if (!config) {
        QStringList problems;
        const QString path =
            QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("app-config.json"));
        config = fromFile(path, &problems);
        // The logger writes nowhere in a shipped build, so a broken configuration is told on the console.
        for (const QString& problem : problems)
            std::fprintf(stderr, "VelmoProxy Manager: app-config.json: %s; using the default\n",
                         problem.toLocal8Bit().constData());
    }
    return *config;
}

void AppConfig::setCurrent(const AppConfig& config) {
    // Assigns into the same stored object once it is filled, so references handed out by current()
    // show the new values.
    currentConfig() = config;
}
