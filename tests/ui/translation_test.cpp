#include "main_window_fixture.h"
#include "test_support.h"
#include "utils/translations.h"
#include "velmo_application.h"

#include <QAccessible>
#include <QFile>
#include <QTranslator>
#include <QtTest>

// The client's texts go through Qt's translation: the build compiles the English catalogue into the
// client, and a catalogue installed before the window is built changes what a person reads, while the
// English one leaves every text as it is written.
class TranslationTest : public QObject {
    Q_OBJECT

    MainWindowFixture _f;

    struct Shown {
        QString importButton, importHint, title, status, connectName;
    };

    Shown shown() const {
        QQuickItem* connect = _f.findShown(QStringLiteral("connectButton"));
        QAccessibleInterface* iface = connect ? QAccessible::queryAccessibleInterface(connect) : nullptr;
        return {_f.textOf(QStringLiteral("confirmButtonLabel")), _f.textOf(QStringLiteral("lineImportHint")),
                _f.textOf(QStringLiteral("lineResourcesTitle")),
                _f.textOf(QStringLiteral("connectStatusText")),
                iface ? iface->text(QAccessible::Name) : QString()};
    }

private Q_SLOTS:
    void initTestCase() { MainWindowFixture::prepareProcess(); }

    void englishCatalogueIsBuiltIn() {
        QVERIFY(QFile::exists(QStringLiteral(":/i18n/velmoproxy_en.qm")));
        QTranslator english;
        QVERIFY(english.load(QStringLiteral(":/i18n/velmoproxy_en.qm")));
        // The start-up finds it for an English-speaking user, and installs nothing for a language the
        // client has no catalogue for.
        QVERIFY(!translations::install(*QCoreApplication::instance(),
                                       QLocale(QLocale::Japanese, QLocale::Japan)));
        QVERIFY(translations::install(*QCoreApplication::instance(),
                                      QLocale(QLocale::English, QLocale::UnitedKingdom)));
    }

    void textsFollowTheInstalledCatalogue_data() {
        QTest::addColumn<QString>("catalogue");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("English") << QStringLiteral(":/i18n/velmoproxy_en.qm")
                                 << QStringList{"Import", "Please enter the resource link", "Line Resources",
                                                "Disconnected", "Connect"};
        QTest::newRow("test language") << QStringLiteral(":/test_i18n/velmoproxy_test.qm")
                                       << QStringList{"Importieren", "Bitte den Ressourcen-Link eingeben",
                                                      "Linien", "Getrennt", "Verbinden"};
    }

    void textsFollowTheInstalledCatalogue() {
        QFETCH(QString, catalogue);
        QFETCH(QStringList, expected);
        QTranslator translator;
        QVERIFY(translator.load(catalogue));
        QCoreApplication::installTranslator(&translator);
        _f.startForTest();
        const Shown now = shown();
        _f.stopForTest();
        QCoreApplication::removeTranslator(&translator);
        QCOMPARE((QStringList{now.importButton, now.importHint, now.title, now.status, now.connectName}),
                 expected);
    }
};

VELMO_TEST_MAIN(TranslationTest, VelmoApplication)

#include "translation_test.moc"
