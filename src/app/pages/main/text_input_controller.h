#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

// The text of an input field, held outside the field so that it survives every redraw of the field and
// can be read and cleared by the code that owns it.
class TextInputController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Each text input controller belongs to the object that owns the text")
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)

public:
    explicit TextInputController(QObject* parent = nullptr);

    QString text() const { return text_; }
    void setText(const QString& text);
    Q_INVOKABLE void clear() { setText(QString()); }
    // Pastes a large clipboard text in place of the characters from selectionStart to selectionEnd and
    // gives the position just after it; -1, changing nothing, for a text the field pastes well itself.
    // A field given thousands of lines whole lays them out once and draws only what it shows; typed
    // into it by its own paste, it draws every line of them and the window stalls for a second.
    Q_INVOKABLE int pasteLargeText(int selectionStart, int selectionEnd);

Q_SIGNALS:
    void textChanged();

private:
    QString text_;
};
