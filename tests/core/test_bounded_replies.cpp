// Replies held to a size and a time: a peer that sends without end, as fast
// as the socket takes it or one byte at a time, is stopped at once, and a
// caller's time limit ends the request it stops waiting for.
#include "support/endless_sender.h"
#include "support/task_runner.h"
#include "support/warnings.h"
#include "utils/reply_finished.h"
#include "utils/time_limit.h"

#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QtTest>

using namespace quillane;
using namespace std::chrono_literals;

namespace {

constexpr qint64 limit = 1024 * 1024;
// Qt's own inactivity limit on the requests below: a reply that ends near it
// was not ended by the limit under test.
constexpr int transferTimeoutMs = 15000;
// Well before that: the reply has ended by itself, however busy the machine.
constexpr qint64 promptlyMs = 5000;

// One GET whose reply the cancellation may end; its failure text, or "whole".
QCoro::Task<QString> fetch(QNetworkAccessManager &network, QUrl url, Cancellation cancellation)
{
    QNetworkRequest request(url);
    request.setTransferTimeout(transferTimeoutMs);
    QNetworkReply *reply = network.get(request);
    const ReplyGuard guard(reply);
    cancellation.bind(reply);
    co_await replyFinished(reply);
    co_return reply->error() == QNetworkReply::NoError ? QStringLiteral("whole") : replyFailure(reply);
}

} // namespace

class TestBoundedReplies : public QObject {
    Q_OBJECT

    QNetworkAccessManager _network;

    // Starts a GET with Qt's inactivity limit; the caller bounds it further.
    QNetworkReply *get(const QUrl &url)
    {
        QNetworkRequest request(url);
        request.setTransferTimeout(transferTimeoutMs);
        return _network.get(request);
    }

    // Waits, within a bound that names itself, for the reply to end; the time it took.
    static qint64 waitForEnd(QNetworkReply *reply, const QElapsedTimer &clock)
    {
        QSignalSpy finished(reply, &QNetworkReply::finished);
        if (!reply->isFinished())
            finished.wait(transferTimeoutMs + 5000);
        return reply->isFinished() ? clock.elapsed() : -1;
    }

private Q_SLOTS:
    void init() { failOnUnexpectedWarnings(); }

    void aFastSenderIsStoppedAtTheLimit_data()
    {
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<bool>("chunked");
        QTest::newRow("no length") << EndlessSender::headWithoutLength("application/octet-stream") << false;
        QTest::newRow("chunked") << EndlessSender::chunkedHead("application/octet-stream") << true;
        QTest::newRow("announced length above the limit")
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 1073741824\r\n\r\n") << false;
    }

    // The sender fills Qt's read buffer before Qt's first progress report:
    // the reply ends at its size limit all the same, long before the sender's
    // own end (1 GiB) and with no time limit that could end it first (Qt's
    // inactivity limit never comes while the sender sends).
    void aFastSenderIsStoppedAtTheLimit()
    {
        QFETCH(QByteArray, head);
        QFETCH(bool, chunked);
        EndlessSender::Options options { head };
        options.chunked = chunked;
        EndlessSender sender(options);
        QElapsedTimer clock;
        clock.start();
        QNetworkReply *reply = get(sender.url());
        const ReplyGuard guard(reply);
        limitReplySize(reply, limit);
        QVERIFY2(waitForEnd(reply, clock) >= 0, "the reply did not end");
        QCOMPARE(reply->error(), QNetworkReply::OperationCanceledError);
        QCOMPARE(replyFailure(reply), QStringLiteral("The answer is larger than 1 MiB"));
        QVERIFY(reply->bytesAvailable() <= 2 * limit);
        // The client ends the connection, before the sender's own end.
        QVERIFY2(QTest::qWaitFor([&] { return sender.closedByClient() == 1; }, 10000), "the connection stayed open");
    }

    void anAnswerThatIsThereWholeIsHeldToTheLimit_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("kept");
        QTest::newRow("at the limit") << limit << true;
        QTest::newRow("a byte past it") << limit + 1 << false;
        QTest::newRow("twice the limit") << 2 * limit << false;
    }

    // An answer that is there whole before any size check can end the reply
    // (a data address: Qt tells of its length, its body and its end at once)
    // is refused at its end all the same.
    void anAnswerThatIsThereWholeIsHeldToTheLimit()
    {
        QFETCH(qint64, size);
        QFETCH(bool, kept);
        const QByteArray body(size, 'x');
        QNetworkReply *reply = _network.get(QNetworkRequest(
            QUrl(QStringLiteral("data:application/octet-stream;base64,") + QString::fromLatin1(body.toBase64()))));
        const ReplyGuard guard(reply);
        limitReplySize(reply, limit);
        QElapsedTimer clock;
        clock.start();
        QVERIFY2(waitForEnd(reply, clock) >= 0, "the reply did not end");
        QCOMPARE(replyFailed(reply), !kept);
        if (kept) {
            QCOMPARE(replyBody(reply), body);
        } else {
            QCOMPARE(replyFailure(reply), QStringLiteral("The answer is larger than 1 MiB"));
            QVERIFY(replyBody(reply).isEmpty());
        }
    }

    // A sender that is never silent for long keeps Qt's inactivity limit
    // quiet; the reply's whole-time limit ends it.
    void aTricklingSenderIsStoppedAtTheTimeLimit()
    {
        EndlessSender sender({ EndlessSender::headWithoutLength(), 50ms });
        QElapsedTimer clock;
        clock.start();
        QNetworkReply *reply = get(sender.url());
        const ReplyGuard guard(reply);
        limitReplySize(reply, limit);
        limitReplyTime(reply, 500ms);
        const qint64 took = waitForEnd(reply, clock);
        QVERIFY2(took >= 0, "the reply did not end");
        QVERIFY2(took >= 500 && took < promptlyMs, qPrintable(QStringLiteral("the reply ended after %1 ms").arg(took)));
        QCOMPARE(replyFailure(reply), QStringLiteral("Request timed out"));
        QVERIFY2(QTest::qWaitFor([&] { return sender.closedByClient() == 1; }, 10000), "the connection stayed open");
    }

    // The caller's time limit ends the wait and then the request: the
    // connection closes long before Qt's inactivity limit (which a trickle
    // never reaches anyway).
    void aTimeLimitEndsTheRequestToo()
    {
        EndlessSender sender({ EndlessSender::headWithoutLength(), 50ms });
        const auto waited = startTask(
            withTimeLimit([&](Cancellation cancellation) { return fetch(_network, sender.url(), cancellation); }, 300ms,
                QStringLiteral("Too slow")));
        QVERIFY2(QTest::qWaitFor([&] { return waited->done; }, promptlyMs), "the wait did not end");
        QCOMPARE(waited->errorText(), QStringLiteral("Exception: Too slow"));
        QVERIFY2(
            QTest::qWaitFor([&] { return sender.closedByClient() == 1; }, promptlyMs), "the connection stayed open");
    }

    // A request that ends in time keeps its answer.
    void aRequestWithinTheTimeLimitKeepsItsAnswer()
    {
        EndlessSender sender({ "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n", 0ms, 1000 });
        const auto waited = startTask(
            withTimeLimit([&](Cancellation cancellation) { return fetch(_network, sender.url(), cancellation); },
                10000ms, QStringLiteral("Too slow")));
        QVERIFY2(QTest::qWaitFor([&] { return waited->done; }, promptlyMs), "the wait did not end");
        QCOMPARE(waited->value, std::optional<QString>(QStringLiteral("whole")));
    }

    // Cancelling ends the requests bound to it, and one bound later at once.
    void aCancellationEndsItsRequestsAndLaterOnes()
    {
        EndlessSender sender({ EndlessSender::headWithoutLength(), 50ms });
        Cancellation cancellation;
        auto request = startTask(fetch(_network, sender.url(), cancellation));
        QVERIFY2(QTest::qWaitFor([&] { return sender.connections() == 1; }, promptlyMs), "no request came");
        cancellation.cancel();
        QVERIFY2(QTest::qWaitFor([&] { return request->done; }, promptlyMs), "the request went on");
        QCOMPARE(request->value, std::optional<QString>(QStringLiteral("Request timed out")));
        auto late = startTask(fetch(_network, sender.url(), cancellation));
        QVERIFY2(QTest::qWaitFor([&] { return late->done; }, promptlyMs), "the late request went on");
        QCOMPARE(late->value, std::optional<QString>(QStringLiteral("Request timed out")));
    }
};

QTEST_GUILESS_MAIN(TestBoundedReplies)
#include "test_bounded_replies.moc"
