#include "pages/main/text_input_controller.h"

TextInputController::TextInputController(QObject* parent) : QObject(parent) {}

void TextInputController::setText(const QString& text) {
    // A field bound both ways writes back what it was just given; only real changes go out.
    if (text == text_)
        return;
    text_ = text;
    Q_EMIT textChanged();
}
