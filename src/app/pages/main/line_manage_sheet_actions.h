#pragma once

#include "pages/main/text_input_controller.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

// What the management sheet's buttons do beyond one call, and what the sheet keeps while it is shown:
// the two destructive actions, each asked for in a dialog that rises from the bottom of the line panel,
// and the name typed into the merge dialog, kept from one opening to the next. One object for the
// whole process, so that a dialog still fading out never refers to a sheet already gone.
class LineManageSheetActions : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    // The merge dialog's name field.
    Q_PROPERTY(TextInputController* mergeNameController READ mergeNameController CONSTANT)
    // Shown under the name field after a refused "Confirm"; empty otherwise.
    Q_PROPERTY(QString mergeNameError READ mergeNameError NOTIFY mergeNameErrorChanged)

public:
    // The dialogs cover the line panel's width exactly.
    static constexpr double kDialogWidth = 413;

    static LineManageSheetActions* instance();
    static LineManageSheetActions* create(QQmlEngine*, QJSEngine*);

    TextInputController* mergeNameController() const { return mergeNameController_; }
    QString mergeNameError() const { return mergeNameError_; }

    // A sheet being shown starts with an empty merge name.
    Q_INVOKABLE void startSheet();
    // "Delete": refused with a warning while the connected line is ticked; otherwise asks, then takes
    // the ticked lines out of their groups and ends the management mode.
    Q_INVOKABLE void startDelete();
    // "Merge": asks for the new group's name, then merges the ticked lines into it and ends the
    // management mode.
    Q_INVOKABLE void startMerge();
    // The merge dialog's "Confirm" (or Enter in its name field): an empty or blank name is refused in
    // the dialog; any other closes it and is used as typed.
    Q_INVOKABLE void confirmMerge();

    QCoro::Task<> deleteSelectedLines();
    QCoro::Task<> mergeSelectedLines();

Q_SIGNALS:
    void mergeNameErrorChanged();

private:
    explicit LineManageSheetActions(QObject* parent = nullptr);
    void _setMergeNameError(const QString& error);
    // Awaits the store change, then ends the management mode, also when the change failed.
    static QCoro::Task<> _endingManageMode(QCoro::Task<> storeChange);

    TextInputController* mergeNameController_;
    QString mergeNameError_;
};
