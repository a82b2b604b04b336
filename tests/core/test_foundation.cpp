#include "support/log_capture.h"
#include "utils/app_error.h"
#include "utils/detached.h"
#include "utils/logging.h"
#include "utils/ordered_json.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <QTimer>

#include <QCoroTimer>

using namespace quillane;

class TestFoundation : public QObject {
    Q_OBJECT
private Q_SLOTS:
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
