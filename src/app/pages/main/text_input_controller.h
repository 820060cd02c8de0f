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

Q_SIGNALS:
    void textChanged();

private:
    QString text_;
};
