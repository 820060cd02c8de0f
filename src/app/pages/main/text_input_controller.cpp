#include "pages/main/text_input_controller.h"

#include <QClipboard>
#include <QGuiApplication>

namespace {

// Below this a field's own paste is quick, and keeps its undo step.
constexpr qsizetype kLargePasteChars = 10000;

} // namespace

TextInputController::TextInputController(QObject* parent) : QObject(parent) {}

void TextInputController::setText(const QString& text) {
    // A field bound both ways writes back what it was just given; only real changes go out.
    if (text == text_)
        return;
    text_ = text;
    Q_EMIT textChanged();
}

int TextInputController::pasteLargeText(int selectionStart, int selectionEnd) {
    QString pasted = QGuiApplication::clipboard()->text();
    if (pasted.size() < kLargePasteChars)
        return -1;
    const qsizetype start = qBound(qsizetype(0), qsizetype(qMin(selectionStart, selectionEnd)), text_.size());
    const qsizetype end = qBound(start, qsizetype(qMax(selectionStart, selectionEnd)), text_.size());
    // As the field's own paste: line breaks of any system become the field's.
    pasted.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    pasted.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    setText(text_.first(start) + pasted + text_.sliced(end));
    return int(start + pasted.size());
}
