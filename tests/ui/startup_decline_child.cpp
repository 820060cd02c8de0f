// The client's own start-up, with a user who answers the privacy dialogs as the command line says:
//   startup_decline_child <API base URL> <answer>...   (each answer is the text of the button to click)
// It prints "dialog: <title>" for each dialog it answers. Apart from pointing the client at the test's
// API, nothing differs from the shipped executable: the process ends however the client ends it.
#include "startup.h"
#include "test_support.h"
#include "utils/app_config.h"
#include "utils/async.h"
#include "velmo_application.h"

#include <QQuickItem>
#include <QQuickWindow>
#include <QTextStream>
#include <QTimer>
#include <QtTest>

namespace {

QTextStream& out() {
    static QTextStream stream(stdout);
    return stream;
}

void finish(const QString& problem, int status) {
    out() << problem << Qt::endl;
    QCoreApplication::exit(status);
}

// The topmost dialog that has finished fading in, if it is not the one answered last.
QQuickItem* newDialog(QQuickWindow* window, int answeredId) {
    QQuickItem* top = nullptr;
    for (QQuickItem* dialog : test_support::findAll(window->contentItem(), "modalDialog"))
        if (dialog->isVisible() && !dialog->property("closing").toBool())
            top = dialog;
    if (!top || top->opacity() < 1.0 || top->property("dialogId").toInt() == answeredId)
        return nullptr;
    return top;
}

} // namespace

int main(int argc, char* argv[]) {
    VelmoApplication app(argc, argv);
    QStringList arguments = app.arguments().mid(1);
    if (arguments.isEmpty()) {
        out() << "usage: startup_decline_child <API base URL> <answer>..." << Qt::endl;
        return 2;
    }
    AppConfig config = AppConfig::defaults();
    config.apiBaseUrl = QUrl(arguments.takeFirst());
    AppConfig::setCurrent(config);

    Startup startup;
    startDetached(startup.start());

    int answeredId = -1;
    QTimer user;
    QObject::connect(&user, &QTimer::timeout, [&] {
        QQuickWindow* window = startup.window();
        QQuickItem* dialog = window && window->isExposed() ? newDialog(window, answeredId) : nullptr;
        if (!dialog)
            return;
        answeredId = dialog->property("dialogId").toInt();
        QQuickItem* title = test_support::find(dialog, "dialogTitle");
        out() << "dialog: " << (title ? title->property("text").toString() : QString()) << Qt::endl;
        if (arguments.isEmpty())
            return finish("no answer left", 4);
        const QString answer = arguments.takeFirst();
        QQuickItem* button = nullptr;
        for (const char* name : {"dialogConfirmButton", "dialogCancelButton"})
            if (QQuickItem* candidate = test_support::find(dialog, name);
                candidate && candidate->property("text").toString() == answer)
                button = candidate;
        if (!button)
            return finish("no button " + answer, 5);
        const QPointF centre = button->mapToScene(QPointF(button->width() / 2, button->height() / 2));
        QTest::mouseClick(window, Qt::LeftButton, {}, centre.toPoint());
    });
    user.start(50);
    QTimer::singleShot(30'000, [] { finish("timed out", 3); });
    return app.exec();
}
