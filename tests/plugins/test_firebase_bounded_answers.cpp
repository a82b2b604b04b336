// The authentication client against a server whose answer never ends: the
// request ends at the answer's size limit at once, or at its time limit when
// the answer trickles, as a network failure.
#include "plugins/firebase_auth_plugin.h"
#include "support/endless_sender.h"
#include "support/log_capture.h"
#include "support/memory_credential_store.h"
#include "support/task_runner.h"
#include "support/warnings.h"

#include <QElapsedTimer>
#include <QtTest>

using namespace quillane;

class TestFirebaseBoundedAnswers : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The refused answers, as the plugin logs them, and Qt's network thread
    // reading on, at times, from the socket the abort has just closed.
    void init()
    {
        failOnUnexpectedWarnings({ QStringLiteral("[FirebaseAuth] Request "),
            QStringLiteral("QIODevice::read (QTcpSocket): device not open") });
    }

    void anEndlessAnswerEndsTheRequest_data()
    {
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<int>("trickleMs"); // 0: as fast as the socket takes it
        QTest::addColumn<QString>("reason");
        QTest::addColumn<int>("timeLimitMs");
        const QString tooLarge = QStringLiteral("The answer is larger than 1 MiB");
        // The size rows' time limit is far past the test's own wait: only the size bound can end them.
        QTest::newRow("no length") << EndlessSender::headWithoutLength() << 0 << tooLarge << 600000;
        QTest::newRow("announced length above the limit")
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 1073741824\r\n\r\n")
            << 0 << tooLarge << 600000;
        QTest::newRow("trickling") << EndlessSender::headWithoutLength() << 50 << QStringLiteral("Request timed out")
                                   << 500;
    }

    void anEndlessAnswerEndsTheRequest()
    {
        QFETCH(QByteArray, head);
        QFETCH(int, trickleMs);
        QFETCH(QString, reason);
        QFETCH(int, timeLimitMs);
        // The sender's own end far away: Qt's network thread reads on while
        // the socket has bytes and sees the request's end only after that,
        // which on a busy machine lets a fast sender write hundreds of MiB.
        EndlessSender sender({ head, std::chrono::milliseconds(trickleMs) });
        FirebaseAuthConfig config;
        config.authUrl = sender.url(QString()).toString();
        config.tokenUrl = config.authUrl;
        config.requestTimeout = std::chrono::milliseconds(15000); // silence only: never reached here
        config.requestTimeLimit = std::chrono::milliseconds(timeLimitMs);
        FirebaseAuthPlugin auth(std::make_shared<MemoryCredentialStore>(), config);
        QVERIFY(runTask(auth.start(QStringLiteral("test-key"))).succeeded());
        LogCapture log;
        QElapsedTimer clock;
        clock.start();
        const auto signIn = runTask(
            auth.signInWithEmailAndPassword(QStringLiteral("someone@example.org"), QStringLiteral("secret-1")), 60000);
        QVERIFY2(signIn.done, "the sign-in did not end");
        // A time limit ends the request no sooner than it says.
        if (timeLimitMs < 60000)
            QVERIFY2(
                clock.elapsed() >= timeLimitMs, qPrintable(QStringLiteral("ended after %1 ms").arg(clock.elapsed())));
        try {
            std::rethrow_exception(signIn.exception);
        } catch (const AuthError &error) {
            QCOMPARE(error.code(), QStringLiteral("network-request-failed"));
        } catch (...) {
            QFAIL(qPrintable(signIn.errorText()));
        }
        QVERIFY2(log.contains(QStringLiteral("[FirebaseAuth] Request /accounts:signInWithPassword failed: ") + reason),
            qPrintable(log.dump()));
        QVERIFY2(QTest::qWaitFor([&] { return sender.closedByClient() == 1; }, 10000), "the connection stayed open");
    }
};

QTEST_GUILESS_MAIN(TestFirebaseBoundedAnswers)
#include "test_firebase_bounded_answers.moc"
