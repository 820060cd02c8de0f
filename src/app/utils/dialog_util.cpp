/*
 * Runs each modal dialog as a coroutine that puts a row into the model and then waits for a
 * completion signal. A button press looks up the actions stored under the dialog's id and runs
 * one, or closes the topmost dialog if none was given. Closing marks the row, drops what is stored
 * under the id, and signals the value to the waiting caller, while the row itself stays until the
 * fade is over. The static functions all share the state of the single instance.
 */
#include "utils/dialog_util.h"

#include "utils/app_config.h"
#include "utils/dialog_stack_model.h"
#include "utils/unhandled_error.h"

#include <QCoreApplication>
#include <QCoroSignal>
#include <QJSEngine>
#include <QTimer>

#include <algorithm>

// Completes one dialog's operation. The coroutine that awaits the dialog owns it, so a caller that
// drops its task leaves nothing behind to be signalled.
class DialogCompletion : public QObject {
    Q_OBJECT

Q_SIGNALS:
    void closed(const QVariant& value);
};

namespace {

const QUrl kConfirmWidget(QStringLiteral("qrc:/qt/qml/VelmoProxy/pages/widgets/ConfirmWidget.qml"));
const QUrl kConfirmMessage(QStringLiteral("qrc:/qt/qml/VelmoProxy/pages/widgets/ConfirmMessage.qml"));
const QUrl kPrivacyParagraph(QStringLiteral("qrc:/qt/qml/VelmoProxy/pages/widgets/PrivacyParagraph.qml"));

// The wide sizes go with a confirm widget that has a title, the narrow ones with one that has
// none.
constexpr double kWideMaxWidth = 480;
constexpr double kNarrowMaxWidth = 300;
constexpr double kWideButtonHeight = 40;
constexpr double kNarrowButtonHeight = 28;
constexpr double kDefaultButtonWidth = 100;
constexpr double kDeclineButtonWidth = 150;

// The privacy agreement's texts, translated where they are shown.
const char* const kWelcomeTitle = QT_TRANSLATE_NOOP("DialogUtil", "Welcome to VelmoProxy Manager!");
const char* const kAuthorizationTitle = QT_TRANSLATE_NOOP("DialogUtil", "Confirm Authorization");
const char* const kAuthorizationText = QT_TRANSLATE_NOOP(
    "DialogUtil", "The information we collect is used solely to provide you with VelmoProxy Manager line "
                  "services and to enhance your online experience. If you do not accept our terms of "
                  "service, we regret that we will be unable to continue providing our services to you");
const char* const kAgree = QT_TRANSLATE_NOOP("DialogUtil", "Agree");
const char* const kDisagree = QT_TRANSLATE_NOOP("DialogUtil", "Disagree");
const char* const kDeclineAndExit = QT_TRANSLATE_NOOP("DialogUtil", "Decline and Exit");

QString shown(const char* text) {
    return QCoreApplication::translate("DialogUtil", text);
}

// The agreement pages live on the API's own host, not under its base path. User info in the configured
// address is never handed on to the browser.
QUrl agreementPage(const QString& path) {
    // Scheme, host and port stay, so a base path such as "/api/v1" gives way entirely to the
    // page's own path.
    QUrl page = AppConfig::current().apiBaseUrl.adjusted(QUrl::RemovePath | QUrl::RemoveQuery |
                                                         QUrl::RemoveFragment | QUrl::RemoveUserInfo);
    page.setPath(path);
    return page;
}

// A missing text becomes an invalid QVariant, which stays distinct from one holding an empty
// string.
QVariant valueOrNull(const std::optional<QString>& text) {
    return text ? QVariant(*text) : QVariant();
}

// Only a real bool counts. toBool() alone would also accept a number 1 or the string "true", and
// the empty value of a default close must read as no.
bool isYes(const QVariant& value) {
    return value.metaType() == QMetaType::fromType<bool>() && value.toBool();
}

} // namespace

DialogUtil::DialogUtil(QObject* parent) : QObject(parent), model_(new DialogStackModel(this)) {}

DialogUtil::~DialogUtil() = default;

DialogUtil* DialogUtil::instance() {
    // Created on the first call and not destroyed at exit, so the pointer does not depend on the
    // order in which statics are torn down.
    static DialogUtil* util = new DialogUtil;
    return util;
}

DialogUtil* DialogUtil::create(QQmlEngine*, QJSEngine*) {
    DialogUtil* util = instance();
    // Without this the QML engine would own the singleton it gets from here and delete it with
    // itself, while C++ callers still reach it through instance().
    QJSEngine::setObjectOwnership(util, QJSEngine::CppOwnership);
    return util;
}

QCoro::Task<QVariant> DialogUtil::showConfirmDialog(QString message, ConfirmDialogOptions options) {
    const DialogContent content{kConfirmMessage, {{QStringLiteral("message"), message}}};
    ConfirmWidgetOptions widgetOptions;
    widgetOptions.cancelText = options.cancelText;
    widgetOptions.onCancel = std::move(options.onCancel);
    // No title is passed, so a plain message takes the narrow form: at most 300 wide, with buttons
    // 28 high.
    const QVariant value = co_await showConfirmWidget(
        content, options.confirmText, std::move(options.onConfirm), std::nullopt, std::move(widgetOptions));
    co_return value;
}

// The content is not shown directly: its component and properties travel as properties of the
// confirm widget, which is the component the overlay loads. The widget also receives its dialog
// id, the key that pressConfirm and pressCancel expect.
QCoro::Task<QVariant> DialogUtil::showConfirmWidget(DialogContent content, QString confirmText,
                                                    std::function<void()> onConfirm,
                                                    std::optional<QString> title,
                                                    ConfirmWidgetOptions options) {
    DialogUtil* self = instance();
    // Ids count up from 1 instead of following row positions, so a late click or fade timer of an
    // old dialog does not hit a newer one.
    const int id = self->nextId_++;
    // Presence decides, not content: an empty title still gives the wide form, 480 with buttons 40
    // high.
    const bool isWide = title.has_value();
    const DialogContent widget{
        kConfirmWidget,
        {
            {QStringLiteral("dialogId"), id},
            {QStringLiteral("title"), valueOrNull(title)},
            {QStringLiteral("contentComponent"), content.component},
            {QStringLiteral("contentProperties"), content.properties},
            {QStringLiteral("cancelText"), valueOrNull(options.cancelText)},
            {QStringLiteral("confirmText"), confirmText},
            {QStringLiteral("cancelWidth"), options.cancelWidth.value_or(kDefaultButtonWidth)},
            {QStringLiteral("confirmWidth"), options.confirmWidth.value_or(kDefaultButtonWidth)},
            {QStringLiteral("buttonHeight"), isWide ? kWideButtonHeight : kNarrowButtonHeight},
        }};
    // Stored before show() adds the row, because press() ignores an id that has no entry here.
    self->actions_[id] = Actions{std::move(onConfirm), std::move(options.onCancel)};
    const QVariant value = co_await self->show(id, widget, isWide ? kWideMaxWidth : kNarrowMaxWidth);
    co_return value;
}

// Stores no actions, so pressConfirm and pressCancel do nothing for such a dialog; it ends through
// closeTopmost.
QCoro::Task<QVariant> DialogUtil::_showDialog(DialogContent content, double maxWidth,
                                              DialogPlacement placement) {
    DialogUtil* self = instance();
    const QVariant value = co_await self->show(self->nextId_++, std::move(content), maxWidth, placement);
    co_return value;
}

// Asks up to three times: the agreement, the authorization text, then the agreement again. The
// first yes returns true at once, and false needs all three to end without one. Leaving the
// application after false is up to the caller.
QCoro::Task<bool> DialogUtil::showSplashPrivacyDialog() {
    const DialogContent paragraph{
        kPrivacyParagraph,
        {
            {QStringLiteral("userAgreementUrl"), agreementPage(QStringLiteral("/user-agreement"))},
            {QStringLiteral("privacyPolicyUrl"), agreementPage(QStringLiteral("/privacy-policy"))},
        }};
    const DialogContent authorization{kConfirmMessage,
                                      {{QStringLiteral("message"), shown(kAuthorizationText)}}};
    // The default confirm action closes with an empty value, just as cancel does, so agreeing has
    // to pass an explicit true to be told apart.
    const std::function<void()> agree = [] { closeTopmost(true); };

    // No onCancel is set, so the button falls back to closing with an empty value, which isYes
    // reads as no. The options are passed by copy and serve the first two dialogs.
    ConfirmWidgetOptions disagree;
    disagree.cancelText = shown(kDisagree);
    const QVariant welcomed =
        co_await showConfirmWidget(paragraph, shown(kAgree), agree, shown(kWelcomeTitle), disagree);
    if (isYes(welcomed))
        co_return true;

    const QVariant authorized =
        co_await showConfirmWidget(authorization, shown(kAgree), agree, shown(kAuthorizationTitle), disagree);
    if (isYes(authorized))
        co_return true;

    ConfirmWidgetOptions decline;
    decline.cancelText = shown(kDeclineAndExit);
    // The longer label gets 150 instead of the default 100.
    decline.cancelWidth = kDeclineButtonWidth;
    const QVariant lastChance =
        co_await showConfirmWidget(paragraph, shown(kAgree), agree, shown(kWelcomeTitle), decline);
    co_return isYes(lastChance);
}

void DialogUtil::closeTopmost(const QVariant& value) {
    DialogUtil* self = instance();
    const QList<DialogStackModel::Row>& rows = self->model_->rows();
    // Searched from the top past rows that are only fading out: with dialogs 1, 2 and 3 open and 3
    // already closing, this finds 2.
    const auto topmost = std::find_if(rows.rbegin(), rows.rend(),
                                      [](const DialogStackModel::Row& row) { return !row.closing; });
    if (topmost == rows.rend())
        return;
    const int id = topmost->dialogId;

    // All bookkeeping comes before the signal at the end, because the caller it wakes may open or
    // close another dialog and must find this one already closed.
    self->model_->markClosing(id);
    self->actions_.erase(id);
    // Null when the waiting coroutine is gone and its completion object with it; the row still
    // fades and is removed, but nobody is signalled.
    QPointer<DialogCompletion> completion;
    if (const auto found = self->completions_.find(id); found != self->completions_.end()) {
        completion = found->second;
        self->completions_.erase(found);
    }
    // The overlay fades the dialog out before it lets go of it.
    QTimer::singleShot(kFadeMs, self, [self, id] { self->model_->remove(id); });
    if (completion)
        emit completion->closed(value);
}

QAbstractListModel* DialogUtil::dialogs() const {
    return model_;
}

QList<DialogUtil::OpenDialog> DialogUtil::openDialogs() const {
    QList<OpenDialog> open;
    for (const DialogStackModel::Row& row : model_->rows())
        if (!row.closing)
            open.append(OpenDialog{row.dialogId, DialogContent{row.contentSource, row.contentProperties},
                                   row.maxWidth, DialogPlacement{row.alignment, row.contentDrawsFrame}});
    return open;
}

void DialogUtil::pressConfirm(int dialogId) {
    press(dialogId, &Actions::onConfirm);
}

void DialogUtil::pressCancel(int dialogId) {
    press(dialogId, &Actions::onCancel);
}

// Serves both buttons; the member pointer selects which of the stored actions to run.
void DialogUtil::press(int dialogId, std::function<void()> Actions::*button) {
    const auto found = actions_.find(dialogId);
    // A dialog already closed (a second click while it fades out) has nothing left to do.
    if (found == actions_.end())
        return;
    // A copy: an action that closes its own dialog drops the stored one while it still runs.
    const std::function<void()> action = found->second.*button;
    try {
        if (action)
            action();
        else
            closeTopmost();
    } catch (...) {
        // The screens call the press functions from QML, and an exception must not unwind through
        // its engine.
        unhandled_error::report(std::current_exception());
    }
}

QCoro::Task<QVariant> DialogUtil::show(int id, DialogContent content, double maxWidth,
                                       DialogPlacement placement) {
    // Lives in the coroutine frame, so it exists just as long as the wait. The map holds only a
    // QPointer, which clears itself when the frame is destroyed.
    DialogCompletion completion;
    // Registered before the row appears, since closeTopmost picks a dialog by its row and then
    // looks up the completion by id.
    completions_[id] = &completion;
    model_->append(DialogStackModel::Row{id, maxWidth, std::move(content.component),
                                         std::move(content.properties), false, placement.alignment,
                                         placement.contentDrawsFrame});
    // Suspends until closeTopmost emits; the signal's argument becomes the result.
    const QVariant value = co_await qCoro(&completion, &DialogCompletion::closed);
    co_return value;
}

#include "dialog_util.moc"
