#include "support/expected_warning.h"
#include "support/log_capture.h"
#include "support/warnings.h"
#include "utils/app_error.h"
#include "utils/detached.h"
#include "utils/http_safety.h"
#include "utils/logging.h"
#include "utils/ordered_json.h"

#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <thread>

#include <QCoroTimer>

using namespace quillane;

class TestFoundation : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init() { failOnUnexpectedWarnings(); }
    void errorTextNests()
    {
        const AppError inner = AppError::exception(QStringLiteral("Failed to fetch states: 401"));
        const AppError outer = AppError::exception(QStringLiteral("Error fetching states: ") + inner.text());
        QCOMPARE(
            outer.text(), QStringLiteral("Exception: Error fetching states: Exception: Failed to fetch states: 401"));
        QCOMPARE(QString::fromUtf8(outer.what()), outer.text());
    }

    void errorValueReadsLikeAMap()
    {
        const QJsonObject error { { QStringLiteral("code"), QStringLiteral("not_found") },
            { QStringLiteral("message"), QStringLiteral("Service not found.") } };
        QCOMPARE(AppError::value(error).text(), QStringLiteral("{code: not_found, message: Service not found.}"));
        QCOMPARE(AppError::plain(QStringLiteral("Unknown error")).text(), QStringLiteral("Unknown error"));
        QCOMPARE(jsonValueText(QJsonValue(1000000)), QStringLiteral("1000000")); // not 1e+06
        QCOMPARE(jsonValueText(QJsonValue(2.5)), QStringLiteral("2.5"));
        QCOMPARE(errorText(std::make_exception_ptr(std::runtime_error("boom"))), QStringLiteral("boom"));
        QCOMPARE(errorText(std::make_exception_ptr(42)), QStringLiteral("Unknown error"));
    }

    void orderedObjectKeepsInsertionOrder()
    {
        json::OrderedObject object;
        object.insert(QStringLiteral("zeta"), 1).insert(QStringLiteral("alpha"), QStringLiteral("a\"b\n"));
        object.insert(
            QStringLiteral("mid"), json::OrderedArray { json::Value(true), json::Value(nullptr), json::Value(2.5) });
        object.insert(QStringLiteral("zeta"), 3); // keeps its place
        QCOMPARE(object.toJsonText(), QByteArray("{\"zeta\":3,\"alpha\":\"a\\\"b\\n\",\"mid\":[true,null,2.5]}"));
        QCOMPARE(
            object.keys(), (QList<QString> { QStringLiteral("zeta"), QStringLiteral("alpha"), QStringLiteral("mid") }));
        // The text is valid JSON that Qt reads back to the same values.
        const QJsonObject parsed = QJsonDocument::fromJson(object.toJsonText()).object();
        QCOMPARE(parsed, object.toQJsonObject());
    }

    void numbersAndControlCharacters()
    {
        QCOMPARE(json::toJsonText(QJsonValue(3.0)), QByteArray("3"));
        QCOMPARE(json::toJsonText(QJsonValue(-0.1)), QByteArray("-0.1"));
        QCOMPARE(json::toJsonText(QJsonValue(QString(QChar(1)))), QByteArray("\"\\u0001\""));
        QCOMPARE(json::toJsonText(QJsonValue(QStringLiteral("°F"))), QStringLiteral("\"°F\"").toUtf8());
    }

    void writerKeepsWhatItIsGiven_data()
    {
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<QByteArray>("text");
        const auto text = [](std::initializer_list<char16_t> units) {
            QString result;
            for (const char16_t unit : units)
                result.append(QChar(unit));
            return QJsonValue(result);
        };
        QTest::newRow("lone high surrogate") << text({ u'a', 0xd800, u'b' }) << QByteArray("\"a\\ud800b\"");
        QTest::newRow("lone low surrogate") << text({ 0xdc01 }) << QByteArray("\"\\udc01\"");
        QTest::newRow("high surrogate at the end") << text({ u'x', 0xdbff }) << QByteArray("\"x\\udbff\"");
        QTest::newRow("two high surrogates")
            << text({ 0xd83d, 0xd83d, 0xde00 }) << QByteArray("\"\\ud83d\xf0\x9f\x98\x80\"");
        QTest::newRow("a pair") << text({ 0xd83d, 0xde00 }) << QByteArray("\"\xf0\x9f\x98\x80\"");
        QTest::newRow("escapes between plain runs")
            << text({ u'a', u'"', u'b', u'\\', 0x1f, u'c' }) << QByteArray("\"a\\\"b\\\\\\u001fc\"");
        QTest::newRow("2^53 + 1") << QJsonValue(qint64(9007199254740993)) << QByteArray("9007199254740993");
        QTest::newRow("largest 64-bit integer")
            << QJsonValue(std::numeric_limits<qint64>::max()) << QByteArray("9223372036854775807");
        QTest::newRow("smallest 64-bit integer")
            << QJsonValue(std::numeric_limits<qint64>::min()) << QByteArray("-9223372036854775808");
        QTest::newRow("read from text") << QJsonDocument::fromJson("[-9007199254740995]").array().first()
                                        << QByteArray("-9007199254740995");
        QTest::newRow("a large real stays a real") << QJsonValue(1e18) << QByteArray("1e+18");
        QTest::newRow("2^53 + 2 as a real") << QJsonValue(9007199254740994.0) << QByteArray("9007199254740994");
        QTest::newRow("2^64 as a real") << QJsonValue(18446744073709551616.0) << QByteArray("18446744073709552000");
    }

    void writerKeepsWhatItIsGiven()
    {
        QFETCH(QJsonValue, value);
        QFETCH(QByteArray, text);
        QCOMPARE(json::toJsonText(value), text);
        const json::OrderedArray array { json::Value(value) };
        QCOMPARE(array.toJsonText(), '[' + text + ']');
        // Qt's own writer agrees.
        QCOMPARE(QJsonDocument(QJsonArray { value }).toJson(QJsonDocument::Compact), '[' + text + ']');
    }

    void undefinedMembersAreLeftOut()
    {
        json::OrderedObject object;
        object.insert(QStringLiteral("gone"), QJsonValue(QJsonValue::Undefined));
        object.insert(QStringLiteral("kept"), 1);
        object.insert(QStringLiteral("null"), nullptr);
        object.insert(QStringLiteral("also gone"), QJsonValue(QJsonValue::Undefined));
        QCOMPARE(object.toJsonText(), QByteArray("{\"kept\":1,\"null\":null}"));
        QCOMPARE(QJsonDocument(object.toQJsonObject()).toJson(QJsonDocument::Compact), object.toJsonText());
        json::OrderedObject onlyUndefined;
        onlyUndefined.insert(QStringLiteral("x"), QJsonValue(QJsonValue::Undefined));
        QCOMPARE(onlyUndefined.toJsonText(), QByteArray("{}"));
        const json::OrderedObject outer { { QStringLiteral("inner"), onlyUndefined } };
        QCOMPARE(outer.toJsonText(), QByteArray("{\"inner\":{}}"));
    }

    void headerValues_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("safe");
        QTest::newRow("plain token") << QStringLiteral("Bearer abc.def-ghi_123") << true;
        QTest::newRow("empty") << QString() << true;
        QTest::newRow("space and punctuation") << QStringLiteral("a b;c=d, e") << true;
        QTest::newRow("non-ASCII letter") << QStringLiteral("café") << true;
        QTest::newRow("CR LF") << QStringLiteral("abc\r\nX-Injected: 1") << false;
        QTest::newRow("LF alone") << QStringLiteral("abc\nX: 1") << false;
        QTest::newRow("CR alone") << QStringLiteral("abc\r") << false;
        QTest::newRow("NUL") << QString(QChar(0)) << false;
        QTest::newRow("tab") << QStringLiteral("a\tb") << false;
        QTest::newRow("DEL") << QString(QChar(0x7f)) << false;
        QTest::newRow("C1 next line") << QString(QChar(0x85)) << false;
    }

    void headerValues()
    {
        QFETCH(QString, value);
        QFETCH(bool, safe);
        QCOMPARE(http::isSafeHeaderValue(value), safe);
        try {
            http::checkHeaderValue(QStringLiteral("Authorization"), value);
            QVERIFY(safe);
        } catch (const AppError &error) {
            QVERIFY(!safe);
            QCOMPARE(error.text(), QStringLiteral("Exception: Invalid header value for Authorization"));
        }
    }

    void plainHttpOnlyToLoopback_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("https anywhere") << "https://api.example.com/v1" << true;
        QTest::newRow("http to 127.0.0.1") << "http://127.0.0.1:9099/v1" << true;
        QTest::newRow("http to 127.8.9.10") << "http://127.8.9.10/" << true;
        QTest::newRow("http to ::1") << "http://[::1]:8124" << true;
        QTest::newRow("http to localhost") << "http://localhost:8124" << true;
        QTest::newRow("http to LOCALHOST.") << "http://LOCALHOST.:8124" << true;
        QTest::newRow("HTTPS in capitals") << "HTTPS://api.example.com" << true;
        QTest::newRow("http to a name") << "http://api.example.com" << false;
        QTest::newRow("http to a LAN address") << "http://192.168.1.10:8124" << false;
        QTest::newRow("http to a name beginning like localhost") << "http://localhost.example.com" << false;
        QTest::newRow("http to 0.0.0.0") << "http://0.0.0.0:8124" << false;
        QTest::newRow("http to an IPv6 address") << "http://[2001:db8::1]/" << false;
        QTest::newRow("ftp to loopback") << "ftp://127.0.0.1/" << false;
        QTest::newRow("ws to loopback") << "ws://127.0.0.1/" << false;
    }

    void plainHttpOnlyToLoopback()
    {
        QFETCH(QString, address);
        QFETCH(bool, allowed);
        QCOMPARE(http::isSecureTransport(QUrl(address)), allowed);
    }

    // The test switches of the environment name this machine only: a switch
    // that names another host (which would receive the user's tokens) is
    // refused with one log line.
    void testSwitchesNameOnlyThisMachine_data()
    {
        QTest::addColumn<QByteArray>("variable");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("accepted"); // the address taken, empty when refused
        const QByteArray customer("QUILLANE_CUSTOMER_API_URL");
        const QByteArray emulator("QUILLANE_AUTH_EMULATOR");
        QTest::newRow("url: 127.0.0.1") << customer << "http://127.0.0.1:8124"
                                        << "http://127.0.0.1:8124";
        QTest::newRow("url: 127.0.0.1 with a path") << customer << "http://127.0.0.1:8124/api/v2"
                                                    << "http://127.0.0.1:8124/api/v2";
        QTest::newRow("url: 127.3.4.5") << customer << "http://127.3.4.5:8124"
                                        << "http://127.3.4.5:8124";
        QTest::newRow("url: ::1") << customer << "http://[::1]:8124"
                                  << "http://[::1]:8124";
        QTest::newRow("url: localhost") << customer << "http://localhost:8124"
                                        << "http://localhost:8124";
        QTest::newRow("url: https to localhost") << customer << "https://localhost/"
                                                 << "https://localhost/";
        QTest::newRow("url: a name") << customer << "http://api.example.com"
                                     << "";
        QTest::newRow("url: https to a name") << customer << "https://api.example.com/v1"
                                              << "";
        QTest::newRow("url: a LAN address") << customer << "http://192.168.1.10:8124"
                                            << "";
        QTest::newRow("url: 0.0.0.0") << customer << "http://0.0.0.0:8124"
                                      << "";
        QTest::newRow("url: another IPv6 address") << customer << "http://[2001:db8::1]:8124"
                                                   << "";
        QTest::newRow("url: loopback as the user part") << customer << "http://127.0.0.1:8124@example.com/"
                                                        << "";
        QTest::newRow("url: a name beginning like localhost") << customer << "http://localhost.example.com"
                                                              << "";
        QTest::newRow("url: ftp") << customer << "ftp://127.0.0.1/"
                                  << "";
        QTest::newRow("url: no scheme") << customer << "127.0.0.1:8124"
                                        << "";
        QTest::newRow("url: with a query") << customer << "http://127.0.0.1:8124/?to=example.com"
                                           << "";
        QTest::newRow("emulator: 127.0.0.1") << emulator << "127.0.0.1:9099"
                                             << "http://127.0.0.1:9099";
        QTest::newRow("emulator: ::1") << emulator << "[::1]:9099"
                                       << "http://[::1]:9099";
        QTest::newRow("emulator: localhost") << emulator << "localhost:9099"
                                             << "http://localhost:9099";
        QTest::newRow("emulator: a name") << emulator << "auth.example.com:9099"
                                          << "";
        QTest::newRow("emulator: loopback as the user part") << emulator << "127.0.0.1:9099@example.com"
                                                             << "";
        QTest::newRow("emulator: a name beginning like localhost") << emulator << "localhost.example.com:9099"
                                                                   << "";
        QTest::newRow("emulator: a path") << emulator << "127.0.0.1:9099/elsewhere"
                                          << "";
        QTest::newRow("emulator: no port") << emulator << "127.0.0.1"
                                           << "";
        QTest::newRow("emulator: a LAN address") << emulator << "192.168.1.10:9099"
                                                 << "";
    }

    void testSwitchesNameOnlyThisMachine()
    {
        QFETCH(QByteArray, variable);
        QFETCH(QString, text);
        QFETCH(QString, accepted);
        const http::SwitchForm form
            = variable == "QUILLANE_AUTH_EMULATOR" ? http::SwitchForm::HostAndPort : http::SwitchForm::Url;
        const QByteArray earlier = qgetenv(variable.constData());
        const auto restore = qScopeGuard([&] { qputenv(variable.constData(), earlier); });
        qputenv(variable.constData(), text.toUtf8());
        if (accepted.isEmpty())
            expectWarning(QString::fromLatin1(variable) + QStringLiteral(" must be a loopback address (")
                + (form == http::SwitchForm::Url ? QStringLiteral("http or https to") : QStringLiteral("host:port of"))
                + QStringLiteral(" localhost, 127.0.0.0/8 or ::1), not \"") + text.left(20));
        const std::optional<QUrl> url = http::loopbackSwitch(variable.constData(), form);
        QCOMPARE(url.has_value(), !accepted.isEmpty());
        if (url)
            QCOMPARE(url->toString(), accepted);

        qunsetenv(variable.constData());
        QCOMPARE(http::loopbackSwitch(variable.constData(), form), std::optional<QUrl>(QUrl()));
    }

    void longerSecretsAreMaskedFirst_data()
    {
        QTest::addColumn<QStringList>("secrets");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("line");
        const QString longer = QStringLiteral("prefix-token-0123456789");
        // Registered in both orders and among unrelated secrets, so that no
        // container order can hide a fault.
        QTest::newRow("shorter first") << QStringList { QStringLiteral("prefix-tok"), longer }
                                       << QStringLiteral("t=") + longer << QStringLiteral("t=[redacted]");
        QTest::newRow("longer first") << QStringList { longer, QStringLiteral("prefix-toke") }
                                      << QStringLiteral("t=") + longer << QStringLiteral("t=[redacted]");
        QTest::newRow("a suffix") << QStringList { QStringLiteral("0123456789"), longer }
                                  << longer + QStringLiteral(" end") << QStringLiteral("[redacted] end");
        QStringList many;
        for (int i = 0; i < 40; ++i)
            many << QStringLiteral("prefix-token-0%1").arg(i);
        many << longer;
        QTest::newRow("among many") << many << longer << QStringLiteral("[redacted]");
        QTest::newRow("the shorter alone") << QStringList { QStringLiteral("prefix-tokeX"), longer }
                                           << QStringLiteral("prefix-tokeX") << QStringLiteral("[redacted]");
    }

    void longerSecretsAreMaskedFirst()
    {
        QFETCH(QStringList, secrets);
        QFETCH(QString, message);
        QFETCH(QString, line);
        for (const QString &secret : std::as_const(secrets))
            logging::addSecret(secret);
        QCOMPARE(logging::sanitize(message), line);
    }

    void addressQueriesAreMasked_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("line");
        QTest::newRow("Qt's error text with a picture token")
            << QStringLiteral("[EntityCard] Picture not loaded: http://ha.local:8123/api/camera_proxy/camera.door: "
                              "Error transferring http://ha.local:8123/api/camera_proxy/camera.door?token=4f1c9a - "
                              "server replied: Not Found")
            << QStringLiteral("[EntityCard] Picture not loaded: http://ha.local:8123/api/camera_proxy/camera.door: "
                              "Error transferring http://ha.local:8123/api/camera_proxy/camera.door?[redacted] - "
                              "server replied: Not Found");
        QTest::newRow("several parameters, then a fragment")
            << QStringLiteral("https://h/a.jpg?size=1&token=abc#top and more")
            << QStringLiteral("https://h/a.jpg?[redacted]#top and more");
        QTest::newRow("two addresses") << QStringLiteral("ws://a/x?t=1 wss://b/y?t=2")
                                       << QStringLiteral("ws://a/x?[redacted] wss://b/y?[redacted]");
        QTest::newRow("quoted address") << QStringLiteral("\"http://h/p?token=zz\" failed")
                                        << QStringLiteral("\"http://h/p?[redacted]\" failed");
        QTest::newRow("no query") << QStringLiteral("http://h/p failed?") << QStringLiteral("http://h/p failed?");
        QTest::newRow("no address") << QStringLiteral("why? because") << QStringLiteral("why? because");
    }
    void addressQueriesAreMasked()
    {
        QFETCH(QString, message);
        QFETCH(QString, line);
        QCOMPARE(logging::sanitize(message), line);
        // What the sink writes, not only what sanitize gives.
        LogCapture log;
        QTest::ignoreMessage(QtWarningMsg, line.toUtf8().constData());
        qCWarning(lcUi).noquote() << message;
        QVERIFY2(log.containsLine(line), qPrintable(log.dump()));
    }

    void logCaptureTakesLinesFromOtherThreads()
    {
        LogCapture log;
        constexpr int lineCount = 2000;
        std::thread writer([] {
            for (int i = 0; i < lineCount; ++i)
                qCInfo(lcCore).noquote() << QStringLiteral("from another thread ") + QString::number(i);
        });
        // Reads while the other thread writes; the deadline only ends a broken run.
        const QDeadlineTimer deadline(std::chrono::seconds(60));
        while (log.count(QStringLiteral("from another thread")) < lineCount && !deadline.hasExpired())
            QVERIFY(log.lines().size() <= lineCount + 100);
        writer.join();
        QCOMPARE(log.count(QStringLiteral("from another thread")), lineCount);
        QVERIFY(log.containsLine(QStringLiteral("from another thread 1999")));
    }

    void secretsNeverReachTheLog()
    {
        LogCapture log;
        logging::addSecret(QStringLiteral("super-secret-token-value"));
        qCInfo(lcCore) << "sending super-secret-token-value now";
        QVERIFY(log.contains(QStringLiteral("sending [redacted] now")));
        QVERIFY(!log.contains(QStringLiteral("super-secret")));
    }

    void detachedTaskFailureIsLogged()
    {
        LogCapture log;
        QTest::ignoreMessage(QtWarningMsg, "[Test] background work failed: Exception: late failure");
        runDetached(
            []() -> QCoro::Task<> {
                co_await QCoro::sleepFor(std::chrono::milliseconds(1));
                throw AppError::exception(QStringLiteral("late failure"));
            }(),
            QStringLiteral("[Test] background work failed"));
        QTRY_VERIFY(log.containsLine(QStringLiteral("[Test] background work failed: Exception: late failure")));
    }
};

QTEST_GUILESS_MAIN(TestFoundation)
#include "test_foundation.moc"
