#pragma once

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <map>
#include <optional>

class QAbstractListModel;
class QQmlEngine;
class QJSEngine;
class DialogStackModel;
class DialogCompletion;

// What a dialog shows: a QML component of the screens and the properties it is created with.
struct DialogContent {
    QUrl component;
    QVariantMap properties;
};

// Where a dialog stands in the window. The usual dialog is centred in a rounded box of the box colour;
// a sheet-like dialog stands against an edge and draws its own background and corners.
struct DialogPlacement {
    Qt::Alignment alignment = Qt::AlignCenter;
    // The overlay draws no box around the content: no background, no corners.
    bool contentDrawsFrame = false;
};

struct ConfirmDialogOptions {
    std::optional<QString> cancelText;
    QString confirmText = QStringLiteral("Confirm");
    std::function<void()> onCancel;  // absent: close the topmost dialog with no value
    std::function<void()> onConfirm; // absent: close the topmost dialog with no value
};

struct ConfirmWidgetOptions {
    std::optional<QString> cancelText;
    std::optional<double> cancelWidth;
    std::optional<double> confirmWidth;
    std::function<void()> onCancel;
};

// Modal dialogs. C++ callers await the close value; the overlay layer in QML draws each open dialog
// from `dialogs` and reports button presses back. Tests answer dialogs through the same object.
class DialogUtil : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    // Every dialog on screen, bottom first: dialogId, maxWidth, contentSource, contentProperties, closing,
    // alignment, contentDrawsFrame.
    Q_PROPERTY(QAbstractListModel* dialogs READ dialogs CONSTANT)

public:
    // An open dialog as a caller or a test sees it.
    struct OpenDialog {
        int id = 0;
        DialogContent content;
        double maxWidth = 0;
        DialogPlacement placement;
    };

    // How long a dialog takes to fade in, and to fade out once closed.
    static constexpr int kFadeMs = 300;

    ~DialogUtil() override;

    static DialogUtil* instance();
    static DialogUtil* create(QQmlEngine*, QJSEngine*);

    static QCoro::Task<QVariant> showConfirmDialog(QString message, ConfirmDialogOptions options = {});
    static QCoro::Task<QVariant> showConfirmWidget(DialogContent content, QString confirmText,
                                                   std::function<void()> onConfirm = {},
                                                   std::optional<QString> title = std::nullopt,
                                                   ConfirmWidgetOptions options = {});
    static QCoro::Task<QVariant> _showDialog(DialogContent content, double maxWidth,
                                             DialogPlacement placement = {});
    static QCoro::Task<bool> showSplashPrivacyDialog();

    // Closes the topmost dialog; its operation completes with `value`. Without an open dialog it does
    // nothing.
    Q_INVOKABLE static void closeTopmost(const QVariant& value = {});

    QAbstractListModel* dialogs() const;
    // The open dialogs, bottom first; dialogs already closed and fading out are not among them.
    QList<OpenDialog> openDialogs() const;

    // A confirm widget's buttons: the given action, or else the default one that closes the topmost
    // dialog with no value. The screens call these, and tests answer dialogs through them.
    Q_INVOKABLE void pressConfirm(int dialogId);
    Q_INVOKABLE void pressCancel(int dialogId);

private:
    struct Actions {
        std::function<void()> onConfirm;
        std::function<void()> onCancel;
    };

    explicit DialogUtil(QObject* parent = nullptr);
    QCoro::Task<QVariant> show(int id, DialogContent content, double maxWidth,
                               DialogPlacement placement = {});
    void press(int dialogId, std::function<void()> Actions::*button);

    int nextId_ = 1;
    DialogStackModel* model_;
    std::map<int, Actions> actions_;
    std::map<int, QPointer<DialogCompletion>> completions_;
};
