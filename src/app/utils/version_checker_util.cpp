/*
 * Decides whether to offer a newer client and shows the outcome. checkUpdate runs decide, which
 * fetches the version record, compares it with the running version and starts either the update
 * prompt or, for a manual check, the message that there is nothing newer. Dialogs and the download
 * page run as detached tasks, so their failures do not come back through checkUpdate. The declined
 * version kept in the settings links one start-up check to the next.
 */
#include "utils/version_checker_util.h"

#include "http/http.h"
#include "platform/url_opener.h"
#include "utils/async.h"
#include "utils/dialog_util.h"
#include "utils/semantic_version.h"
#include "utils/settings/settings_keys.h"
#include "utils/toast_loading_util.h"

#include <QCoreApplication>

#include <QJsonObject>
#include <QUrlQuery>

#include <stdexcept>

namespace {

const QUrl kUpdateContent(QStringLiteral("qrc:/qt/qml/VelmoProxy/pages/widgets/UpdateContent.qml"));

// Reports unreadable text as std::invalid_argument, the type checkUpdate catches to show its
// toast.
SemanticVersion readVersion(const QString& text, const char* whose) {
    const std::optional<SemanticVersion> version = SemanticVersion::parse(text);
    if (!version)
        throw std::invalid_argument(QStringLiteral("%1 version \"%2\" is not a semantic version")
                                        .arg(QLatin1String(whose), text)
                                        .toStdString());
    return *version;
}

// The dialog's close value is of no interest; a failure of the dialog still reaches the handler.
QCoro::Task<> showDetached(QCoro::Task<QVariant> dialog) {
    co_await std::move(dialog);
}

// A record without an address still gets its prompt; the failure comes here, after the user has
// confirmed.
QCoro::Task<> openDownloadPage(UrlOpener& opener, std::optional<QString> address) {
    if (!address)
        throw std::invalid_argument("the version record has no download address");
    co_await VersionCheckerUtil::_onConfirmUpdate(opener, *address);
}

} // namespace

namespace {

// The decision itself; checkUpdate adds what the user is told when it fails.
QCoro::Task<> decide(UrlOpener& opener, bool isStartup) {
    const RemoteVersion answer = co_await VersionCheckerUtil::_getRemoteVersion(!isStartup);
    // The API client has told the user why the request failed. "This is already the latest version."
    // on top of that would claim what the client could not find out.
    if (answer.requestFailed)
        co_return;
    const std::optional<CheckVersionModel>& remote = answer.record;
    if (remote && remote->version) {
        const SemanticVersion offered = readVersion(*remote->version, "offered");
        const SemanticVersion running =
            readVersion(apiClient().identity().appVersion.value_or(QString()), "running");
        // Only a strictly greater offer prompts: 1.2.0 offered to a running 1.2.0 goes on to the
        // message below.
        if (compareSemanticVersions(offered, running) > 0) {
            const bool forced = remote->forceUpdate == 1;
            // The declined version is compared as text. After declining 1.4.0, an offer of 1.4.1
            // prompts again at the next start, and a forced update prompts whatever was declined.
            if (!forced && isStartup && *remote->version == settings::ignoredVersion().read())
                co_return;
            VersionCheckerUtil::_showUpdateDialog(opener, *remote, forced);
            co_return;
        }
    }
    // Also reached when there is no record or it names no version, as for a device without a
    // channel name.
    if (!isStartup)
        startDetached(showDetached(DialogUtil::showConfirmDialog(
            QCoreApplication::translate("VersionCheckerUtil", "This is already the latest version."))));
}

} // namespace

QCoro::Task<> VersionCheckerUtil::checkUpdate(UrlOpener& opener, bool isStartup) {
    try {
        co_await decide(opener, isStartup);
    } catch (const std::invalid_argument&) {
        // The person who asked would otherwise see the loading indicator go and nothing else.
        if (!isStartup)
            ToastLoadingUtil::showToast(
                QCoreApplication::translate(
                    "VersionCheckerUtil",
                    "The update information could not be read. Please try again later."),
                ToastType::warn);
        // The toast does not settle the failure: it goes on to whoever awaits the check.
        throw;
    }
}

QCoro::Task<RemoteVersion> VersionCheckerUtil::_getRemoteVersion(bool withLoading) {
    const std::optional<QString> type = apiClient().identity().channelName;
    if (!type)
        co_return RemoteVersion{};
    const ExResponse answer = co_await ToastLoadingUtil::perform<ExResponse>(
        [type = *type] {
            return apiClient().get(QStringLiteral("/version/getVersionApp"),
                                   QUrlQuery{{QStringLiteral("type"), type}});
        },
        withLoading);
    // The order of these tests matters. Empty text and an object whose code is the text "500" both
    // count as no record, so they are sorted out before the type check, which would throw on the
    // first, and before fromJson, which would read the second as a version record. A numeric 500
    // does not match, because JSON numbers and texts never compare equal.
    if (answer.isNotOk())
        co_return RemoteVersion{std::nullopt, true};
    if (answer.data.isString() && answer.data.toString().isEmpty())
        co_return RemoteVersion{};
    if (answer.data.isObject() &&
        answer.data.toObject().value(QLatin1String("code")) == QJsonValue(QStringLiteral("500")))
        co_return RemoteVersion{};
    if (!answer.data.isObject())
        throw std::invalid_argument("the version answer's data is not a version record");
    co_return RemoteVersion{CheckVersionModel::fromJson(answer.data.toObject()), false};
}

void VersionCheckerUtil::_showUpdateDialog(UrlOpener& opener, CheckVersionModel model, bool forced) {
    const DialogContent content{kUpdateContent,
                                {
                                    {QStringLiteral("version"), model.version.value_or(QString())},
                                    {QStringLiteral("content"), model.content.value_or(QString())},
                                }};
    const QString title = QCoreApplication::translate("VersionCheckerUtil", "New Version, Fresh Experience!");
    // The confirm callbacks run after this function has returned, so they hold their own copy of
    // the address.
    const std::optional<QString> address = model.address;

    if (forced) {
        // Nothing closes a forced prompt: the client stays behind it until it is updated.
        ConfirmWidgetOptions options;
        options.confirmWidth = 135;
        startDetached(showDetached(DialogUtil::showConfirmWidget(
            content, QCoreApplication::translate("VersionCheckerUtil", "Update Now"),
            [&opener, address] { startDetached(openDownloadPage(opener, address)); }, title, options)));
        return;
    }

    ConfirmWidgetOptions options;
    options.cancelText = QCoreApplication::translate("VersionCheckerUtil", "Not Now");
    options.confirmWidth = 179;
    // Only cancelling records the version. After a confirmation that does not end in an update,
    // the next start-up check offers the same version again.
    const QString declined = model.version.value_or(QString());
    options.onCancel = [declined] {
        DialogUtil::closeTopmost();
        settings::ignoredVersion().write(declined);
    };
    startDetached(showDetached(DialogUtil::showConfirmWidget(
        content, QCoreApplication::translate("VersionCheckerUtil", "Try the New Version"),
        [&opener, address] {
            // The prompt closes first, so it is gone even when the address turns out to be missing
            // or unusable.
            DialogUtil::closeTopmost();
            startDetached(openDownloadPage(opener, address));
        },
        title, options)));
}

QCoro::Task<> VersionCheckerUtil::_onConfirmUpdate(UrlOpener& opener, QString address) {
    // Strict parsing makes malformed text invalid instead of repairing it. The host is tested
    // separately because "https:/file" is a valid URL with a scheme and a path but no host.
    const QUrl url(address, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() ||
        (scheme != QLatin1String("https") && scheme != QLatin1String("http")))
        throw std::invalid_argument(
            QStringLiteral("the download address \"%1\" is not a web address").arg(address).toStdString());
    opener.open(url);
    co_return;
}
