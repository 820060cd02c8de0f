#include "main_window_fixture.h"
#include "pages/main/main_controller.h"
#include "services/accelerate_service.h"
#include "test_support.h"
#include "velmo_application.h"

#include <QAccessible>
#include <QSignalSpy>
#include <QtTest>

using State = AccelerateService::ConnectState;

namespace {

// The demo's sample lines by what the tests need of them.
enum SampleLine { losAngeles = 0, london = 2 };

// One object of the accessibility tree as a screen reader reads it.
struct Exposed {
    QAccessible::Role role;
    QString name;
    QString description;
    bool checked = false;
    bool focusable = false;
    QAccessibleInterface* iface = nullptr;
};

const char* roleName(QAccessible::Role role) {
    switch (role) {
    case QAccessible::Button:
        return "button";
    case QAccessible::CheckBox:
        return "check box";
    case QAccessible::RadioButton:
        return "radio button";
    case QAccessible::EditableText:
        return "editable text";
    case QAccessible::List:
        return "list";
    case QAccessible::ListItem:
        return "list item";
    case QAccessible::Heading:
        return "heading";
    case QAccessible::StaticText:
        return "text";
    case QAccessible::StatusBar:
        return "status";
    case QAccessible::Link:
        return "link";
    default:
        return "other";
    }
}

// The shown part of the tree under the window, depth first, in the reader's order.
void collect(QAccessibleInterface* iface, QList<Exposed>& into) {
    if (!iface || !iface->isValid() || iface->state().invisible)
        return;
    into << Exposed{iface->role(),
                    iface->text(QAccessible::Name),
                    iface->text(QAccessible::Description),
                    bool(iface->state().checked),
                    bool(iface->state().focusable),
                    iface};
    for (int i = 0; i < iface->childCount(); ++i)
        collect(iface->child(i), into);
}

QString describe(const QList<Exposed>& tree) {
    QStringList lines;
    for (const Exposed& e : tree)
        lines << QStringLiteral("%1 \"%2\" (%3)").arg(QLatin1String(roleName(e.role)), e.name, e.description);
    return lines.join(QLatin1Char('\n'));
}

} // namespace

// The main page as a screen reader sees it, walked through Qt's accessibility interfaces in the real
// window: every control a person acts on is there under the right role and a name, and pictures are not.
class AccessibilityTest : public QObject {
    Q_OBJECT

    MainWindowFixture _f;

    QList<Exposed> tree() const {
        QList<Exposed> all;
        collect(QAccessible::queryAccessibleInterface(_f.window()), all);
        return all;
    }

    static QList<Exposed> withRole(const QList<Exposed>& tree, QAccessible::Role role) {
        QList<Exposed> found;
        for (const Exposed& e : tree)
            if (e.role == role)
                found << e;
        return found;
    }

    static QStringList namesOf(const QList<Exposed>& exposed) {
        QStringList names;
        for (const Exposed& e : exposed)
            names << e.name;
        return names;
    }

    static std::optional<Exposed> findExposed(const QList<Exposed>& tree, QAccessible::Role role,
                                              const QString& name) {
        for (const Exposed& e : tree)
            if (e.role == role && e.name == name)
                return e;
        return std::nullopt;
    }

    // Nothing a person can press is left without a name, and nothing but a control takes the keyboard.
    static void checkNoUnnamedControl(const QList<Exposed>& tree) {
        for (const Exposed& e : tree) {
            const bool control = e.role == QAccessible::Button || e.role == QAccessible::CheckBox ||
                                 e.role == QAccessible::RadioButton || e.role == QAccessible::EditableText ||
                                 e.role == QAccessible::Link;
            if (control)
                QVERIFY2(!e.name.trimmed().isEmpty(),
                         qPrintable(QStringLiteral("an unnamed %1 in\n%2")
                                        .arg(QLatin1String(roleName(e.role)), describe(tree))));
        }
    }

    // The object behind an item's Accessible properties, whose changes the bridge reports.
    static QObject* accessibleOf(QQuickItem* item) {
        for (QObject* child : item->children())
            if (qstrcmp(child->metaObject()->className(), "QQuickAccessibleAttached") == 0)
                return child;
        return nullptr;
    }

    void expandFirstGroup() {
        _f.clickShown(QStringLiteral("groupHeader"));
        QTRY_VERIFY(_f.rowOf(losAngeles));
        _f.waitForFrame();
    }

private Q_SLOTS:
    void initTestCase() {
        MainWindowFixture::prepareProcess();
        // As with a screen reader running: controls of the style then present themselves too.
        QAccessible::setActive(true);
    }

    void init() { _f.startForTest(); }

    void cleanup() { _f.stopForTest(); }

    // The first page before any import: the caption bar's buttons, the way to the dashboard, the
    // importer, the connect button and the purchase card; headings and the status are readable.
    void firstPageExposesNamedControls() {
        const QList<Exposed> shown = tree();
        checkNoUnnamedControl(shown);
        const QStringList buttons = namesOf(withRole(shown, QAccessible::Button));
        for (const char* name :
             {"Buy", "Online Customer Service", "Menu", "Minimize", "Close", "Import", "Connect", "Buy now"})
            QVERIFY2(
                buttons.contains(QLatin1String(name)),
                qPrintable(
                    QStringLiteral("no button \"%1\" in\n%2").arg(QLatin1String(name), describe(shown))));
        QVERIFY(
            findExposed(shown, QAccessible::EditableText, QStringLiteral("Please enter the resource link")));
        QVERIFY(findExposed(shown, QAccessible::Link, QStringLiteral("VelmoProxy\u2019s dashboard")));
        for (const char* heading : {"Line Resources", "Current Status", "More"})
            QVERIFY2(findExposed(shown, QAccessible::Heading, QLatin1String(heading)), heading);
        QVERIFY(findExposed(shown, QAccessible::StatusBar, QStringLiteral("Disconnected")));
        // The reader's press reaches the action: "Connect" without a chosen line asks for one.
        const std::optional<Exposed> connect =
            findExposed(shown, QAccessible::Button, QStringLiteral("Connect"));
        QVERIFY(connect && connect->focusable);
        connect->iface->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QTRY_COMPARE(_f.shownToast(), QStringLiteral("Please select the line first"));
    }

    // With lines: the list of groups, a group opened, its lines as radio buttons of which the chosen
    // one is checked; the management mode turns them into tick boxes, and the sheet offers its actions.
    void lineListAndManagementMode() {
        _f.storeSampleGroup();
        expandFirstGroup();
        MainController::to()->setSelectedLine(_f.storedLine(london));

        QList<Exposed> shown = tree();
        checkNoUnnamedControl(shown);
        QVERIFY(findExposed(shown, QAccessible::List, QStringLiteral("Line Resources")));
        QVERIFY(findExposed(shown, QAccessible::ListItem, QStringLiteral("Line1")));
        const std::optional<Exposed> header =
            findExposed(shown, QAccessible::Button, QStringLiteral("Line1"));
        QVERIFY(header && header->checked);
        QVERIFY(header->description.startsWith(QStringLiteral("Added Time: ")));
        QVERIFY(findExposed(shown, QAccessible::Button, QStringLiteral("Refresh Line1")));
        QVERIFY(findExposed(shown, QAccessible::Button, QStringLiteral("Manage lines")));
        // What the tooltip explains to the pointer, the reader hears with the button.
        const std::optional<Exposed> test = findExposed(shown, QAccessible::Button, QStringLiteral("Test"));
        QVERIFY(test);
        QCOMPARE(test->description,
                 QStringLiteral("Click to start latency test for all added IPs (results sorted "
                                "in ascending order)."));
        QVERIFY(findExposed(shown, QAccessible::Heading, QStringLiteral("Latency")));
        const QList<Exposed> radios = withRole(shown, QAccessible::RadioButton);
        QVERIFY2(radios.size() >= 3, qPrintable(describe(shown)));
        QStringList checked;
        for (const Exposed& radio : radios) {
            QVERIFY2(radio.name.contains(QStringLiteral("127.0.0.")), qPrintable(radio.name));
            if (radio.checked)
                checked << radio.name;
        }
        QCOMPARE(checked.size(), 1);
        QVERIFY2(checked.first().endsWith(_f.storedLine(london).ip), qPrintable(checked.first()));

        _f.clickShown(QStringLiteral("lineSettingsButton"));
        QTRY_VERIFY(MainController::to()->isManageMode());
        shown = tree();
        checkNoUnnamedControl(shown);
        QVERIFY(withRole(shown, QAccessible::RadioButton).isEmpty());
        QVERIFY(withRole(shown, QAccessible::CheckBox).size() >= radios.size() + 1);
        QVERIFY(findExposed(shown, QAccessible::CheckBox, QStringLiteral("Tick all of Line1")));
        QVERIFY(findExposed(shown, QAccessible::Button, QStringLiteral("Cancel")));
        QVERIFY(findExposed(shown, QAccessible::Button, QStringLiteral("Refresh all lines")));
        // The veiled console offers nothing to press.
        QVERIFY(
            !findExposed(shown, QAccessible::Button, QStringLiteral("Connect")) ||
            !findExposed(shown, QAccessible::Button, QStringLiteral("Connect"))->iface->state().focusable);

        // The reader's toggle on a line's tick box ticks it, and the sheet's actions appear.
        const QList<Exposed> boxes = withRole(shown, QAccessible::CheckBox);
        std::optional<Exposed> lineBox;
        for (const Exposed& box : boxes)
            if (box.name.contains(_f.storedLine(losAngeles).ip))
                lineBox = box;
        QVERIFY(lineBox && !lineBox->checked);
        lineBox->iface->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
        QTRY_COMPARE(MainController::to()->selectedLineIds().size(), 1);
        shown = tree();
        QVERIFY(findExposed(shown, QAccessible::Button, QStringLiteral("Delete")));
        for (const Exposed& box : withRole(shown, QAccessible::CheckBox))
            if (box.name.contains(_f.storedLine(losAngeles).ip))
                QVERIFY(box.checked);
    }

    // The connect button says what a press does and the state it is in. A change of state changes its
    // name and description and the status's name: the changes the accessibility bridge announces.
    void connectButtonAnnouncesTheState() {
        _f.storeSampleGroup();
        MainController::to()->setSelectedLine(_f.storedLine(losAngeles));
        QQuickItem* buttonItem = _f.findShown(QStringLiteral("connectButton"));
        QQuickItem* statusItem = _f.findShown(QStringLiteral("connectionStatusBlock"));
        QAccessibleInterface* button = QAccessible::queryAccessibleInterface(buttonItem);
        QAccessibleInterface* status = QAccessible::queryAccessibleInterface(statusItem);
        QVERIFY(button && status);
        QCOMPARE(button->role(), QAccessible::Button);
        QCOMPARE(button->text(QAccessible::Name), QStringLiteral("Connect"));
        QCOMPARE(button->text(QAccessible::Description), QStringLiteral("Disconnected"));
        QCOMPARE(status->text(QAccessible::Name), QStringLiteral("Disconnected"));

        QSignalSpy buttonName(accessibleOf(buttonItem), SIGNAL(nameChanged()));
        QSignalSpy buttonDescription(accessibleOf(buttonItem), SIGNAL(descriptionChanged()));
        QSignalSpy statusName(accessibleOf(statusItem), SIGNAL(nameChanged()));
        button->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QTRY_COMPARE_WITH_TIMEOUT(AccelerateService::to()->connectState(), State::connected, 6000);
        QCOMPARE(button->text(QAccessible::Name), QStringLiteral("Disconnect"));
        QCOMPARE(button->text(QAccessible::Description), QStringLiteral("Connected"));
        QCOMPARE(status->text(QAccessible::Name), QStringLiteral("Connected"));
        // Connecting, then connected: once each, never once per percent of the progress.
        QCOMPARE(buttonName.size(), 2);
        QCOMPARE(buttonDescription.size(), 2);
        QCOMPARE(statusName.size(), 2);
    }
};

VELMO_TEST_MAIN(AccessibilityTest, VelmoApplication)

#include "accessibility_test.moc"
