// The authentication client against a server whose answer never ends: the
// request ends at the answer's size limit at once, as a network failure.
#include "plugins/firebase_auth_plugin.h"
#include "support/endless_sender.h"
#include "support/log_capture.h"
#include "support/memory_credential_store.h"
#include "support/task_runner.h"

#include <QElapsedTimer>
#include <QtTest>

using namespace quillane;

class TestFirebaseBoundedAnswers : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void anEndlessAnswerEndsTheRequest_data()
    {
        QTest::addColumn<QByteArray>("head");
        QTest::newRow("no length") << EndlessSender::headWithoutLength();
        QTest::newRow("announced length above the limit")
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 1073741824\r\n\r\n");
    }

    void anEndlessAnswerEndsTheRequest()
    {
        QFETCH(QByteArray, head);
        EndlessSender sender({ head, std::chrono::milliseconds(0), 256 * 1024 * 1024 });
        FirebaseAuthConfig config;
        config.authUrl = sender.url(QString()).toString();
        config.tokenUrl = config.authUrl;
        config.requestTimeout = std::chrono::milliseconds(15000); // silence only: never reached here
        FirebaseAuthPlugin auth(std::make_shared<MemoryCredentialStore>(), config);
        QVERIFY(runTask(auth.start(QStringLiteral("test-key"))).succeeded());
        LogCapture log;
        QElapsedTimer clock;
        clock.start();
        const auto signIn = runTask(
            auth.signInWithEmailAndPassword(QStringLiteral("someone@example.org"), QStringLiteral("secret-1")), 10000);
        QVERIFY2(signIn.done, "the sign-in did not end");
        QVERIFY2(clock.elapsed() < 5000, qPrintable(QStringLiteral("ended after %1 ms").arg(clock.elapsed())));
        try {
            std::rethrow_exception(signIn.exception);
        } catch (const AuthError &error) {
            QCOMPARE(error.code(), QStringLiteral("network-request-failed"));
        } catch (...) {
            QFAIL(qPrintable(signIn.errorText()));
        }
        QVERIFY2(
            log.contains(QStringLiteral("[FirebaseAuth] Request /accounts:signInWithPassword failed: The answer is "
                                        "larger than 1 MiB")),
            qPrintable(log.dump()));
        QVERIFY2(QTest::qWaitFor([&] { return sender.closedByClient() == 1; }, 5000), "the connection stayed open");
    }
};

QTEST_GUILESS_MAIN(TestFirebaseBoundedAnswers)
#include "test_firebase_bounded_answers.moc"
