// Emoji in a group's name, as a person reads it in the line list: drawn in colour by the emoji font
// the package depends on (the bundled font has no emoji, and fontconfig's fallback finds that font),
// not as a box in the text's colour.
#include "await_task.h"
#include "main_window_fixture.h"
#include "models/line/line_group.h"
#include "services/line_manage_service.h"
#include "test_support.h"

#include <QDateTime>
#include <QImage>
#include <QtTest>

namespace {

bool isColoured(const QImage& image, int x, int y) {
    const QColor pixel = image.pixelColor(x, y);
    return pixel.hsvSaturation() > 100 && pixel.value() > 80;
}

// Pixels of the text's area inside a patch of colour: the name is white on a dark panel, and a missing
// glyph's box is drawn in the text's colour too. Subpixel smoothing gives the letters' edges coloured
// fringes one pixel wide, which this leaves out by asking for coloured neighbours on every side.
int colouredPixels(const QImage& image, const QRect& area) {
    int coloured = 0;
    for (int y = area.top() + 1; y < area.bottom(); ++y)
        for (int x = area.left() + 1; x < area.right(); ++x)
            if (isColoured(image, x, y) && isColoured(image, x - 1, y) && isColoured(image, x + 1, y) &&
                isColoured(image, x, y - 1) && isColoured(image, x, y + 1))
                ++coloured;
    return coloured;
}

} // namespace

class EmojiNamesTest : public QObject {
    Q_OBJECT

    MainWindowFixture _f;

    // The name as the line list shows it, once its header is drawn.
    QQuickItem* shownName(const QString& name) {
        QQuickItem* found = nullptr;
        const bool shown = QTest::qWaitFor(
            [&] {
                for (QQuickItem* text : test_support::findAll(_f.window()->contentItem(), "groupNameText"))
                    if (text->isVisible() && text->property("text").toString() == name)
                        found = text;
                return found != nullptr;
            },
            5000);
        _f.waitForFrame();
        return shown ? found : nullptr;
    }

private Q_SLOTS:
    void initTestCase() { MainWindowFixture::prepareProcess(); }
    void init() { _f.startForTest(); }
    void cleanup() { _f.stopForTest(); }

    void groupNameEmojiIsDrawnInColour_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("colourExpected");
        QTest::newRow("rocket and apple") << QStringLiteral("\U0001F680\U0001F34E Work") << true;
        // The same check on a name without emoji finds nothing, so it cannot pass by itself.
        QTest::newRow("plain letters") << QStringLiteral("Plain Work") << false;
    }
    void groupNameEmojiIsDrawnInColour() {
        QFETCH(QString, name);
        QFETCH(bool, colourExpected);
        LineGroup group(name, QDateTime::currentMSecsSinceEpoch());
        awaitTask(LineManageService::to()->saveOrUpdateLineGroup(group));
        QQuickItem* text = shownName(name);
        QVERIFY2(text, "the group's name is not shown");

        const QImage image = _f.window()->grabWindow();
        const qreal ratio = image.devicePixelRatio();
        const QRectF scene = test_support::sceneRect(text);
        const QRect area =
            QRectF(scene.topLeft() * ratio, scene.size() * ratio).toAlignedRect() & image.rect();
        QVERIFY(!area.isEmpty());
        const int coloured = colouredPixels(image, area);
        if (colourExpected && coloured < 20)
            _f.saveScreenshot(QStringLiteral("emoji_group_name"));
        QVERIFY2(colourExpected ? coloured >= 20 : coloured == 0,
                 qPrintable(QStringLiteral("%1 coloured pixels").arg(coloured)));
    }
};

VELMO_TEST_MAIN(EmojiNamesTest, QApplication)
#include "emoji_names_test.moc"
