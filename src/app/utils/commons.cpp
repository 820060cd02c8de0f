#include "utils/commons.h"

#include "platform/url_opener.h"
#include "utils/app_config.h"

#include <QJsonDocument>
#include <QJsonValue>
#include <QMutexLocker>

#include <algorithm>
#include <cstdio>

namespace commons {
namespace {

const QStringList kSecretKeys = {"password", "secret"};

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

} // namespace

QString Logger::format(LogLevel level, const QVariant& message) {
    QString text;
    if (isStructured(message)) {
        text = QString::fromUtf8(QJsonDocument::fromVariant(masked(message)).toJson(QJsonDocument::Compact));
    } else {
        text = message.toString();
    }
    // One record is one line whatever the message holds.
    text.replace(QLatin1Char('\r'), QLatin1String("\\r")).replace(QLatin1Char('\n'), QLatin1String("\\n"));
    return tag(level) + QLatin1Char(' ') + text;
}

void Logger::write(LogLevel level, const QVariant& message, Sensitivity sensitivity) {
    if (sensitivity == Sensitivity::Sensitive)
        return;
    QMutexLocker lock(&mutex_);
    if (outputs_.empty())
        return;
    const QString line = format(level, message);
    for (LogOutput* output : outputs_)
        output->write(line);
}

void Logger::addOutput(LogOutput* output) {
    QMutexLocker lock(&mutex_);
    outputs_.push_back(output);
}

void Logger::removeOutput(LogOutput* output) {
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
}

namespace {

// The website base followed by the page's path and query exactly as given.
QCoro::Task<> openWebsitePage(UrlOpener& opener, QString pathAndQuery) {
    QString base = AppConfig::current().websiteBaseUrl.toString();
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    opener.open(QUrl(base + pathAndQuery));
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
