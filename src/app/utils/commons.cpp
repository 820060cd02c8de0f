/*
 * Turns log records and Qt's own messages into single lines for the attached outputs, and opens
 * website pages. A record must pass the sensitivity check and the logging category found from its
 * source path before it is formatted. A Qt message arrives through the installed handler, where a
 * hook may take it over before the outputs get it. The logger's mutex guards the output list and
 * stays held during the writes. Page addresses are joined from the configured website base and a
 * fixed path.
 */
#include "utils/commons.h"

#include "platform/url_opener.h"
#include "utils/app_config.h"

#include <QJsonDocument>
#include <QJsonValue>
#include <QMutexLocker>
#include <QScopeGuard>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace commons {
namespace {

Q_LOGGING_CATEGORY(appCategory, "velmo.app")
Q_LOGGING_CATEGORY(connectionCategory, "velmo.connection")
Q_LOGGING_CATEGORY(apiCategory, "velmo.api")
Q_LOGGING_CATEGORY(linesCategory, "velmo.lines")
Q_LOGGING_CATEGORY(settingsCategory, "velmo.settings")
Q_LOGGING_CATEGORY(latencyCategory, "velmo.latency")
Q_LOGGING_CATEGORY(desktopCategory, "velmo.desktop")

// The areas by the folders and files of the client; the first entry whose text is part of the source
// path decides. The logger takes the caller's file by itself, so no call names its category.
struct Area {
    // Starts with a slash, so a folder or file name matches only from its beginning.
    const char* pathPart;
    // The function that Q_LOGGING_CATEGORY defines; the table stores it uncalled, and the category
    // is fetched on a match.
    const QLoggingCategory& (*category)();
};
// Narrow entries must stay above the wider ones they overlap: "/utils/settings/line_json_setting"
// gives velmo.lines only because it comes before "/utils/settings/", which gives velmo.settings.
const Area kAreas[] = {
    {"/services/accelerate_service", connectionCategory},
    {"/s5_plugin/", connectionCategory},
    {"/platform/local_socket_engine_channel", connectionCategory},
    {"/http/", apiCategory},
    {"/services/device_service", apiCategory},
    {"/services/user_service", apiCategory},
    {"/models/ip_query_result", apiCategory},
    {"/utils/version_checker_util", apiCategory},
    {"/services/line_", linesCategory},
    {"/models/line/", linesCategory},
    {"/utils/settings/line_json_setting", linesCategory},
    {"/utils/settings/", settingsCategory},
    {"/utils/ping_util", latencyCategory},
    {"/platform/linux/linux_icmp_echo", latencyCategory},
    {"/platform/", desktopCategory},
};

// Compared with the whole key, ignoring case: "Password" is masked, "passwordLength" is not.
const QStringList kSecretKeys = {"password", "secret"};

// Works on a copy and descends into nested maps and lists, so a secret is found at any depth. A
// secret key's value is replaced whole, even if it is a map: {"user": "a", "password": "x"}
// becomes {"password": "***", "user": "a"}.
QVariant masked(const QVariant& value) {
    switch (value.typeId()) {
    case QMetaType::QVariantMap: {
        QVariantMap map = value.toMap();
        for (auto it = map.begin(); it != map.end(); ++it)
            it.value() =
                kSecretKeys.contains(it.key(), Qt::CaseInsensitive) ? QVariant("***") : masked(it.value());
        return map;
    }
    case QMetaType::QVariantHash: {
        QVariantMap map;
        const QVariantHash hash = value.toHash();
        for (auto it = hash.begin(); it != hash.end(); ++it)
            map.insert(it.key(), it.value());
        // The copy into a map lets the branch above do the masking.
        return masked(map);
    }
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
        QVariantList list = value.toList();
        for (QVariant& item : list)
            item = masked(item);
        return list;
    }
    case QMetaType::QJsonObject:
    case QMetaType::QJsonArray:
    case QMetaType::QJsonValue:
    case QMetaType::QJsonDocument:
        return masked(value.value<QJsonValue>().toVariant());
    default:
        return value;
    }
}

// Chooses between JSON and plain text in format(). A QJsonValue counts only when it holds an
// object or array, since a JSON document has one of these at its top.
bool isStructured(const QVariant& value) {
    switch (value.typeId()) {
    case QMetaType::QVariantMap:
    case QMetaType::QVariantHash:
    case QMetaType::QVariantList:
    case QMetaType::QStringList:
    case QMetaType::QJsonObject:
    case QMetaType::QJsonArray:
        return true;
    case QMetaType::QJsonValue: {
        const QJsonValue v = value.value<QJsonValue>();
        return v.isObject() || v.isArray();
    }
    default:
        return false;
    }
}

QString tag(LogLevel level) {
    switch (level) {
    case LogLevel::Debug:
        return QStringLiteral("[DEBUG]");
    case LogLevel::Info:
        return QStringLiteral("[INFO]");
    case LogLevel::Error:
        return QStringLiteral("[ERROR]");
    }
    return {};
}

QString qtTag(QtMsgType type) {
    switch (type) {
    case QtDebugMsg:
        return QStringLiteral("[DEBUG]");
    case QtInfoMsg:
        return QStringLiteral("[INFO]");
    case QtWarningMsg:
        return QStringLiteral("[WARNING]");
    case QtCriticalMsg:
        return QStringLiteral("[ERROR]");
    case QtFatalMsg:
        return QStringLiteral("[FATAL]");
    }
    return {};
}

// Error maps to Qt's critical level, so a logging rule that turns off warnings leaves the client's
// errors on.
QtMsgType qtType(LogLevel level) {
    switch (level) {
    case LogLevel::Debug:
        return QtDebugMsg;
    case LogLevel::Info:
        return QtInfoMsg;
    case LogLevel::Error:
        return QtCriticalMsg;
    }
    return QtCriticalMsg;
}

// One record is one line whatever the message holds.
QString oneLine(QString text) {
    return text.replace(QLatin1Char('\r'), QLatin1String("\\r"))
        .replace(QLatin1Char('\n'), QLatin1String("\\n"));
}

} // namespace

const QLoggingCategory& logCategoryOf(const char* sourceFile) {
    // A null file name becomes an empty path, which matches no area and falls to velmo.app.
    // Backslashes are turned so that Windows paths match the table too.
    QByteArray path(sourceFile ? sourceFile : "");
    path.replace('\\', '/');
    for (const Area& area : kAreas)
        if (path.contains(area.pathPart))
            return area.category();
    return appCategory();
}

QString Logger::format(LogLevel level, const QVariant& message) {
    QString text;
    if (isStructured(message)) {
        text = QString::fromUtf8(QJsonDocument::fromVariant(masked(message)).toJson(QJsonDocument::Compact));
    } else {
        // Plain text is not searched for secrets; a caller whose text holds one has to mark the
        // record sensitive.
        text = message.toString();
    }
    return tag(level) + QLatin1Char(' ') + oneLine(std::move(text));
}

QString Logger::formatQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    const char* category = context.category;
    // Qt names the category "default" for messages logged without one, so that name is left out of
    // the line.
    const bool named = category && *category && std::strcmp(category, "default") != 0;
    return qtTag(type) + QLatin1Char(' ') +
           (named ? QString::fromUtf8(category) + QStringLiteral(": ") : QString()) + oneLine(message);
}

void Logger::write(LogLevel level, const QVariant& message, Sensitivity sensitivity, Where where) {
    if (sensitivity == Sensitivity::Sensitive)
        return;
    if (!logCategoryOf(where.file_name()).isEnabled(qtType(level)))
        return;
    // Held while the outputs write, which keeps lines from different threads in the same order
    // everywhere. The mutex is not recursive, so an output must not log through this logger from
    // its write().
    QMutexLocker lock(&mutex_);
    if (outputs_.empty())
        return;
    const QString line = format(level, message);
    for (LogOutput* output : outputs_)
        output->write(line);
}

bool Logger::deliver(const QString& line) {
    QMutexLocker lock(&mutex_);
    for (LogOutput* output : outputs_)
        output->write(line);
    // Read under the same lock as the writes, so the answer holds for this very line.
    return !outputs_.empty();
}

void Logger::addOutput(LogOutput* output) {
    installMessageHandler();
    QMutexLocker lock(&mutex_);
    // Only the pointer is kept: the caller owns the output and must remove it before destroying
    // it. An output added twice gets each line twice.
    outputs_.push_back(output);
}

void Logger::removeOutput(LogOutput* output) {
    // Waits for a write in progress, so once this returns the logger no longer uses the output.
    QMutexLocker lock(&mutex_);
    outputs_.erase(std::remove(outputs_.begin(), outputs_.end(), output), outputs_.end());
}

void CaptureLogOutput::write(const QString& line) {
    QMutexLocker lock(&mutex_);
    lines_.append(line);
}

QStringList CaptureLogOutput::lines() const {
    QMutexLocker lock(&mutex_);
    return lines_;
}

void CaptureLogOutput::clear() {
    QMutexLocker lock(&mutex_);
    lines_.clear();
}

void StderrLogOutput::write(const QString& line) {
    std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
    std::fflush(stderr);
}

namespace {

QMutex hookMutex;
// Built on first use, so it can be set whatever the order of static initialization.
ToolkitMessageHook& toolkitHook() {
    static ToolkitMessageHook hook;
    return hook;
}
QtMessageHandler previousHandler = nullptr;
// An output that makes Qt complain while it writes must not come back into itself.
thread_local bool handlingMessage = false;

void handleMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (handlingMessage) {
        if (previousHandler)
            previousHandler(type, context, message);
        return;
    }
    handlingMessage = true;
    // Resets the flag on every way out, including the early return when the hook takes the
    // message.
    const auto done = qScopeGuard([] { handlingMessage = false; });
    ToolkitMessageHook hook;
    {
        QMutexLocker lock(&hookMutex);
        // Copied under the lock but called after it is released, so a hook can call
        // setToolkitMessageHook() without a deadlock.
        hook = toolkitHook();
    }
    if (type != QtFatalMsg && hook && hook(type, context, message))
        return;
    // Until an output exists (a test that attached none) the messages go where they went before.
    if (!log.deliver(Logger::formatQtMessage(type, context, message)) && previousHandler)
        previousHandler(type, context, message);
}

} // namespace

void installMessageHandler() {
    static std::once_flag installed;
    std::call_once(installed, [] { previousHandler = qInstallMessageHandler(handleMessage); });
}

// An empty function removes the hook, as handleMessage() tests it before calling.
void setToolkitMessageHook(ToolkitMessageHook hook) {
    QMutexLocker lock(&hookMutex);
    toolkitHook() = std::move(hook);
}

namespace {

// The website base followed by the page's path and query exactly as given.
QCoro::Task<> openWebsitePage(UrlOpener& opener, QString pathAndQuery) {
    QString base = AppConfig::current().websiteBaseUrl.toString();
    // The paths passed in begin with a slash, so a base ending in "/" would otherwise give
    // "//login" instead of "/login".
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    opener.open(QUrl(base + pathAndQuery));
    // Nothing is awaited here; this statement is what makes the function a coroutine.
    co_return;
}

} // namespace

QCoro::Task<> openUserAgreement(UrlOpener& opener) {
    return openWebsitePage(opener, QStringLiteral("/en/services"));
}

QCoro::Task<> openPrivacyPolicy(UrlOpener& opener) {
    return openWebsitePage(opener, QStringLiteral("/en/privacy"));
}

QCoro::Task<> openFaqPage(UrlOpener& opener) {
    return openWebsitePage(opener, QStringLiteral("/en/faq-category/Client-Tutorial"));
}

QCoro::Task<> contactService(UrlOpener& opener) {
    return openWebsitePage(opener, QStringLiteral("/en?openChat=1"));
}

QCoro::Task<> gotoBuy(UrlOpener& opener) {
    return openWebsitePage(opener, QStringLiteral("/en/static-residential-proxies"));
}

QCoro::Task<> gotoLogin(UrlOpener& opener) {
    return openWebsitePage(opener, QStringLiteral("/login"));
}

} // namespace commons
