/*
 * Checks that the website links open the right addresses. Each operation runs against a
 * RecordingUrlOpener, which notes the URLs instead of showing them, so a test compares the record
 * with the expected text. The QML singleton Commons is built on the same opener, so a call from
 * C++ and one from QML land in one list. The website's base address comes from the current
 * AppConfig, which is reset together with the record before each test function or data row.
 */
#include "binding/registry.h"
#include "platform/url_opener.h"
#include "test_support.h"
#include "utils/app_config.h"
#include "utils/commons.h"
#include "utils/commons_qml.h"
#include "webview/web_controller.h"

#include <QCoroTask>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>

#include <functional>
#include <memory>

using LinkOperation = std::function<QCoro::Task<>(UrlOpener&)>;
// QTest stores table columns as QVariant values, so the function type must be known to the
// meta-type system.
Q_DECLARE_METATYPE(LinkOperation)

class WebsiteLinksTest : public QObject {
    Q_OBJECT

    // The opener of the operations and of the Commons singleton: each test starts with an empty record.
    RecordingUrlOpener _opener;

    // Only the base address differs from the defaults. The result becomes the process-wide current
    // config, so a test that changes it relies on init() to set it back for the next one.
    void useWebsite(const QString& base) {
        AppConfig config = AppConfig::defaults();
        config.websiteBaseUrl = QUrl(base);
        AppConfig::setCurrent(config);
    }

private Q_SLOTS:
    // Registered once for the whole run: the object is built on _opener, so init() empties the
    // record but must not replace the opener.
    void initTestCase() { Registry::global().put<CommonsQml>(new CommonsQml(_opener, nullptr), true); }

    void cleanupTestCase() { Registry::global().clear(); }

    // QTest calls this before each test function and each data row. Restoring succeeds matters
    // because some tests below switch it off.
    void init() {
        _opener.opened.clear();
        _opener.succeeds = true;
        useWebsite(QStringLiteral("https://www.seller.example"));
    }

    void eachPageOpensItsExactAddress_data() {
        QTest::addColumn<LinkOperation>("operation");
        QTest::addColumn<QString>("qmlName");
        QTest::addColumn<QString>("expected");
        // The explicit LinkOperation is needed: QTest checks a value's type against its column,
        // and a bare function would not match.
        QTest::newRow("user agreement") << LinkOperation(commons::openUserAgreement) << "openUserAgreement"
                                        << "https://www.seller.example/en/services";
        QTest::newRow("privacy policy") << LinkOperation(commons::openPrivacyPolicy) << "openPrivacyPolicy"
                                        << "https://www.seller.example/en/privacy";
        QTest::newRow("FAQ") << LinkOperation(commons::openFaqPage) << "openFaqPage"
                             << "https://www.seller.example/en/faq-category/Client-Tutorial";
        // The chat has no page of its own: the expected address is the English home page with a
        // query.
        QTest::newRow("customer service opens the chat")
            << LinkOperation(commons::contactService) << "contactService"
            << "https://www.seller.example/en?openChat=1";
        QTest::newRow("buy") << LinkOperation(commons::gotoBuy) << "gotoBuy"
                             << "https://www.seller.example/en/static-residential-proxies";
        // The only expected address in this table without the /en part.
        QTest::newRow("login") << LinkOperation(commons::gotoLogin) << "gotoLogin"
                               << "https://www.seller.example/login";
    }

    void eachPageOpensItsExactAddress() {
        QFETCH(LinkOperation, operation);
        QFETCH(QString, qmlName);
        QFETCH(QString, expected);

        RecordingUrlOpener& opener = _opener;
        // Runs the event loop until the coroutine ends, so the record can be read straight
        // afterwards.
        QCoro::waitFor(operation(opener));
        QCOMPARE(opener.opened.size(), 1);
        // Comparing the fully encoded form makes the test see the exact characters, including any
        // percent escapes.
        QCOMPARE(opener.opened.first().toString(QUrl::FullyEncoded), expected);

        // The screens reach the same operation through the Commons singleton.
        QQmlEngine engine;
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        QQmlComponent component(&engine);
        // The handler runs inside component.create(), so the second opening must be recorded by
        // the time create() returns; no event loop runs in between.
        component.setData(QStringLiteral("import QtQml\nimport VelmoProxy\n"
                                         "QtObject { Component.onCompleted: Commons.%1() }\n")
                              .arg(qmlName)
                              .toUtf8(),
                          QUrl(QStringLiteral("qrc:/website_links_test.qml")));
        std::unique_ptr<QObject> object(component.create());
        // A null object means that the QML did not compile or load. A method missing on Commons
        // would only log a warning, and the count of 2 below catches that.
        QVERIFY2(object, qPrintable(component.errorString()));
        QCOMPARE(opener.opened.size(), 2);
        QCOMPARE(opener.opened.last().toString(QUrl::FullyEncoded), expected);
    }

    void pagesFollowTheConfiguredWebsite() {
        RecordingUrlOpener& opener = _opener;
        // The base ends in a slash here, unlike the one set in init(); the expected address shows
        // that no double slash may come of it.
        useWebsite(QStringLiteral("http://127.0.0.1:8932/"));
        QCoro::waitFor(commons::contactService(opener));
        // value(0) gives an empty URL when nothing was opened, so the test fails with a comparison
        // instead of an out-of-range access.
        QCOMPARE(opener.opened.value(0).toString(QUrl::FullyEncoded),
                 QStringLiteral("http://127.0.0.1:8932/en?openChat=1"));
    }

    void aPageTheSystemCannotOpenStillCompletes() {
        RecordingUrlOpener& opener = _opener;
        opener.succeeds = false;
        bool completed = false;
        // The pointers are passed as arguments because a coroutine copies its parameters into its
        // own frame, while captures would stay in the lambda object.
        QCoro::waitFor([](UrlOpener* used, bool* done) -> QCoro::Task<> {
            co_await commons::gotoBuy(*used);
            *done = true;
        }(&opener, &completed));
        // Stays false if gotoBuy throws; a failed opening has to end like a successful one, after
        // exactly one attempt.
        QVERIFY(completed);
        QCOMPARE(opener.opened.size(), 1);
    }

    void openWebPageOpensTheAddressAndCloses() {
        RecordingUrlOpener& opener = _opener;
        // Another host than the configured website, which shows that openWebPage uses the address
        // it is given.
        const QUrl page(QStringLiteral("https://api.seller.example/privacy-policy"));
        QCOMPARE(QCoro::waitFor(openWebPage(opener, page)), AppBarBackOption::close);
        QCOMPARE(opener.opened, QList<QUrl>{page});

        // The result has to be close even when the system refuses the page.
        opener.succeeds = false;
        QCOMPARE(QCoro::waitFor(openWebPage(opener, page)), AppBarBackOption::close);
    }
};

VELMO_TEST_MAIN(WebsiteLinksTest, QGuiApplication)
#include "website_links_test.moc"
