/*
 * Tests how camera pictures are streamed from a simulated home server. A stream is started with an
 * address and headers; it emits pictureReceived for each picture, failed with a reason, or ended
 * when the body ends, and it stops on request. init makes the server listen with a picture every
 * 20 ms and clears its faults and records. cleanup undoes per-test frame settings and closes the
 * server. Faults set on the server (redirects, hangs, stalls, dropped clients) drive the failure
 * cases. The server's request records show what reached it, including the Authorization header.
 */
#include "services/camera_stream.h"
#include "simhome/simhome.h"
#include "support/warnings.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

using namespace quillane;
using namespace Qt::StringLiterals;

namespace {

// The camera the server serves; it is also the last part of every stream path.
const QString cameraId = u"camera.front_door"_s;

// A single Authorization header, "Bearer " plus the token in UTF-8.
CameraStream::Headers bearer(const QString &token)
{
    return { { "Authorization", "Bearer " + token.toUtf8() } };
}

// Defaults to the front door camera; the failure rows build other addresses by hand.
QUrl streamUrl(const simhome::SimHome &home, const QString &entityId = cameraId)
{
    return QUrl(home.baseUrl().toString() + u"/api/camera_proxy_stream/"_s + entityId);
}

} // namespace

class TestCameraStream : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init()
    {
        // The one warning prefix the failure tests provoke; other warnings stay unexpected.
        failOnUnexpectedWarnings({ QStringLiteral("Camera stream failed: ") });
        QVERIFY(_home.listen());
        // A picture every 20 ms, so several arrive quickly. The stall row raises this interval.
        _home.setMjpegInterval(20);
        // _home lives as long as the test object, so faults and records from the previous test are
        // cleared here.
        _home.faults().clear();
        _home.clearRecords();
    }
    void cleanup()
    {
        // Undoes the frame settings that single tests make, so later tests get the server's usual
        // pictures.
        _home.setMjpegFrameLimit(0);
        _home.setMjpegFrames({});
        _home.close();
    }

    void streamsPicturesWithTheToken()
    {
        CameraStream stream;
        QSignalSpy pictures(&stream, &CameraStream::pictureReceived);
        QSignalSpy failures(&stream, &CameraStream::failed);
        stream.start(streamUrl(_home), bearer(_home.token()));
        // Waits for three pictures, proving a stream rather than a single reply.
        QTRY_VERIFY(pictures.size() >= 3);
        QCOMPARE(failures.size(), 0);
        const QByteArray first = pictures.first().first().toByteArray();
        // A picture starts with the JPEG start marker FF D8 and ends with the end marker FF D9, so
        // whole pictures are handed on, not pieces of the body.
        QVERIFY(first.startsWith("\xFF\xD8"));
        QVERIFY(first.endsWith("\xFF\xD9"));
        const QList<simhome::HttpRequest> requests = _home.requestsTo(u"/api/camera_proxy_stream/"_s + cameraId);
        // One request for the whole stream: every picture comes over the same connection.
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests.first().header("Authorization"), "Bearer " + _home.token().toUtf8());
        stream.stop();
        QVERIFY(!stream.isRunning());
    }

    void failures_data()
    {
        QTest::addColumn<QString>("address"); // "{base}" is the home's address
        // "{token}" in a value is replaced with the server's token.
        QTest::addColumn<QByteArray>("headerValue");
        QTest::addColumn<QString>("reason");
        // False where the address or header is refused before anything is sent, so the server
        // records no request.
        QTest::addColumn<bool>("requestSent");

        const QString path = u"{base}/api/camera_proxy_stream/"_s + cameraId;
        QTest::newRow("wrong token: 401")
            << path << QByteArray("Bearer wrong") << u"Camera stream failed: 401"_s << true;
        QTest::newRow("unknown camera: 404") << u"{base}/api/camera_proxy_stream/camera.none"_s
                                             << QByteArray("Bearer {token}") << u"Camera stream failed: 404"_s << true;
        // A non-http scheme, an address that does not parse, and an address with no scheme and
        // host all give the same reason.
        QTest::newRow("not http") << u"ftp://127.0.0.1/api/camera_proxy_stream/camera.front_door"_s
                                  << QByteArray("Bearer {token}")
                                  << u"Camera stream address is not an http or https address"_s << false;
        QTest::newRow("unparsable address") << u"http://[::1"_s << QByteArray("Bearer {token}")
                                            << u"Camera stream address is not an http or https address"_s << false;
        QTest::newRow("relative address")
            << u"/api/camera_proxy_stream/camera.front_door"_s << QByteArray("Bearer {token}")
            << u"Camera stream address is not an http or https address"_s << false;
        // Header values with control characters (CR LF, a bare LF, escape, delete) are refused;
        // the reason names the header, not its value.
        QTest::newRow("line break in the header") << path << QByteArray("Bearer x\r\nX-Injected: 1")
                                                  << u"Camera stream header cannot be sent: Authorization"_s << false;
        QTest::newRow("bare line feed in the header")
            << path << QByteArray("Bearer x\nX-Injected: 1") << u"Camera stream header cannot be sent: Authorization"_s
            << false;
        QTest::newRow("escape character in the header")
            << path << QByteArray("Bearer x\x1b[2J") << u"Camera stream header cannot be sent: Authorization"_s
            << false;
        QTest::newRow("delete character in the header")
            << path << QByteArray("Bearer x\x7f") << u"Camera stream header cannot be sent: Authorization"_s << false;
    }

    void failures()
    {
        QFETCH(QString, address);
        QFETCH(QByteArray, headerValue);
        QFETCH(QString, reason);
        QFETCH(bool, requestSent);

        CameraStream stream;
        QSignalSpy pictures(&stream, &CameraStream::pictureReceived);
        QSignalSpy failures(&stream, &CameraStream::failed);
        // Placeholders are filled in here, because the data rows cannot know the server's address
        // or token.
        address.replace(u"{base}"_s, _home.baseUrl().toString());
        headerValue.replace("{token}", _home.token().toUtf8());
        stream.start(QUrl(address), { { "Authorization", headerValue } });
        QTRY_COMPARE(failures.size(), 1);
        QCOMPARE(failures.first().first().toString(), reason);
        // The failure text never carries the token, even when the token was part of the header.
        QVERIFY(!failures.first().first().toString().contains(_home.token()));
        QCOMPARE(pictures.size(), 0);
        QVERIFY(!stream.isRunning());
        // Only rows that passed the checks reached the server, once each.
        QCOMPARE(_home.requests().size(), requestSent ? 1 : 0);
    }

    void connectionRefused()
    {
        // Listening and then closing takes a port on which nothing listens, so the connection is
        // refused.
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        const quint16 port = closed.serverPort();
        closed.close();
        CameraStream stream;
        QSignalSpy failures(&stream, &CameraStream::failed);
        stream.start(QUrl(u"http://127.0.0.1:%1/api/camera_proxy_stream/camera.x"_s.arg(port)), {});
        QTRY_COMPARE(failures.size(), 1);
        QVERIFY(failures.first().first().toString().startsWith(u"Camera stream failed: "_s));
    }

    // The bearer token never follows a redirect, not even one to the same server.
    void redirectIsAFailure()
    {
        simhome::SimHome other;
        QVERIFY(other.listen());
        const QString path = u"/api/camera_proxy_stream/"_s + cameraId;
        // The redirect points to another server at the same path. The stream reports the 302, and
        // the other server sees nothing.
        _home.faults().redirectHttp(path, 302, QUrl(other.baseUrl().toString() + path));
        CameraStream stream;
        QSignalSpy failures(&stream, &CameraStream::failed);
        stream.start(streamUrl(_home), bearer(_home.token()));
        QTRY_COMPARE(failures.size(), 1);
        QCOMPARE(failures.first().first().toString(), u"Camera stream failed: 302"_s);
        QCOMPARE(other.requests().size(), 0);
    }

    // A body that ends the ordinary way: the pictures come in their order, the
    // last one is handed on, and the end is no failure. Pictures that arrive
    // together (a busy machine reads several at once) give only the newest.
    void bodyThatEndsKeepsWhatCame()
    {
        // Three small, distinct frames wrapped in JPEG markers, so each received picture maps back
        // to its index.
        const QList<QByteArray> frames { "\xFF\xD8one\xFF\xD9", "\xFF\xD8two\xFF\xD9", "\xFF\xD8three\xFF\xD9" };
        _home.setMjpegFrames(frames);
        // The server ends the body after three pictures.
        _home.setMjpegFrameLimit(3);
        CameraStream stream;
        QSignalSpy pictures(&stream, &CameraStream::pictureReceived);
        QSignalSpy ended(&stream, &CameraStream::ended);
        QSignalSpy failures(&stream, &CameraStream::failed);
        stream.start(streamUrl(_home), bearer(_home.token()));
        QTRY_COMPARE(ended.size(), 1);
        QCOMPARE(failures.size(), 0);
        QVERIFY(!pictures.isEmpty());
        // Indices must grow strictly, starting above -1: pictures may be skipped, but never come
        // out of order or twice.
        qsizetype previous = -1;
        for (const QList<QVariant> &picture : std::as_const(pictures)) {
            const qsizetype index = frames.indexOf(picture.first().toByteArray());
            QVERIFY2(index > previous, picture.first().toByteArray().constData());
            previous = index;
        }
        // The last frame is always delivered, even when earlier ones are merged away.
        QCOMPARE(pictures.constLast().first().toByteArray(), frames.constLast());
        QVERIFY(!stream.isRunning());
    }

    // A connection that drops in the middle of the body is a failure, not an end.
    void droppedConnectionFails()
    {
        CameraStream stream;
        QSignalSpy pictures(&stream, &CameraStream::pictureReceived);
        QSignalSpy failures(&stream, &CameraStream::failed);
        QSignalSpy ended(&stream, &CameraStream::ended);
        stream.start(streamUrl(_home), bearer(_home.token()));
        QTRY_VERIFY(pictures.size() >= 1);
        // Closes the connection mid-body, after at least one picture has come.
        _home.closeAllClients();
        QTRY_COMPARE(failures.size(), 1);
        // A dropped connection reports failed only, never ended.
        QCOMPARE(ended.size(), 0);
        QVERIFY(failures.first().first().toString().startsWith(u"Camera stream failed: "_s));
        QVERIFY(!stream.isRunning());
    }

    // Stopping while the request waits for its answer: no signal afterwards, and the server sees the connection go.
    void stopWhilePending()
    {
        const QString path = u"/api/camera_proxy_stream/"_s + cameraId;
        // The server takes the request and never answers.
        _home.faults().hangHttp(path);
        auto stream = std::make_unique<CameraStream>();
        QSignalSpy failures(stream.get(), &CameraStream::failed);
        QSignalSpy ended(stream.get(), &CameraStream::ended);
        stream->start(streamUrl(_home), bearer(_home.token()));
        QTRY_COMPARE(_home.requestsTo(path).size(), 1);
        stream->stop();
        QVERIFY(!stream->isRunning());
        // The same stream object starts again with a new request; the abandoned one must stay
        // silent.
        stream->start(streamUrl(_home), bearer(_home.token()));
        QTRY_COMPARE(_home.requestsTo(path).size(), 2);
        // The first, abandoned request reported nothing while the second was sent.
        QCOMPARE(failures.size(), 0);
        QCOMPARE(ended.size(), 0);
        stream.reset(); // destroyed with the request still open: nothing may touch it later
        _home.close();
        // Lets pending events from the closed connection run while the stream is gone.
        QCoreApplication::processEvents();
    }

    void picturesThatDoNotComeEndTheStream_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<int>("pictures");
        QTest::addColumn<int>("limitMs");
        QTest::addColumn<QString>("reason");
        // limitMs is the limit that applies: 300 ms for a first picture that never comes, 400 ms
        // for a next picture after one arrived.
        QTest::newRow("a server that does not answer")
            << u"hang"_s << 0 << 300 << u"Camera stream failed: no picture within 300 ms"_s;
        QTest::newRow("a body without pictures")
            << u"no pictures"_s << 0 << 300 << u"Camera stream failed: no picture within 300 ms"_s;
        QTest::newRow("pictures that stop")
            << u"stall"_s << 1 << 400 << u"Camera stream failed: no new picture within 400 ms"_s;
    }

    // No picture for too long, first or next: the stream ends as a failure
    // (the view then shows its error) instead of waiting for good.
    void picturesThatDoNotComeEndTheStream()
    {
        QFETCH(QString, fault);
        QFETCH(int, pictures);
        QFETCH(int, limitMs);
        QFETCH(QString, reason);
        if (fault == u"hang"_s)
            _home.faults().hangHttp(u"/api/camera_proxy_stream/"_s + cameraId);
        else if (fault == u"no pictures"_s)
            _home.setMjpegFrames({ QByteArray(1000, 'x') }); // every 20 ms, never a picture
        else
            _home.setMjpegInterval(600000); // the first picture, then none
        CameraStream stream;
        // The first limit, 300 ms, covers the wait for the first picture; the second, 400 ms,
        // covers each next one.
        stream.setPictureTimeLimits(std::chrono::milliseconds(300), std::chrono::milliseconds(400));
        QSignalSpy received(&stream, &CameraStream::pictureReceived);
        QSignalSpy failures(&stream, &CameraStream::failed);
        QElapsedTimer clock;
        clock.start();
        stream.start(streamUrl(_home), bearer(_home.token()));
        // Waits up to 10 s, far beyond either limit.
        QVERIFY2(failures.wait(10000), "the stream did not end");
        // Not before the limit (Qt's coarse timers may fire 5 % early).
        QVERIFY2(clock.elapsed() >= limitMs * 9 / 10, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(failures.first().first().toString(), reason);
        // The stall row gets exactly its one picture before the limit ends it.
        QCOMPARE(received.size(), pictures);
        QVERIFY(!stream.isRunning());
    }

    // Pictures that keep coming keep the stream going past both limits.
    void aSteadyStreamOutlivesItsLimits()
    {
        CameraStream stream;
        // Pictures every 20 ms stay far inside both 300 ms limits.
        stream.setPictureTimeLimits(std::chrono::milliseconds(300), std::chrono::milliseconds(300));
        QSignalSpy received(&stream, &CameraStream::pictureReceived);
        QSignalSpy failures(&stream, &CameraStream::failed);
        QElapsedTimer clock;
        clock.start();
        stream.start(streamUrl(_home), bearer(_home.token()));
        // More than a second is over three times each limit, so the stream must still be alive.
        QVERIFY2(
            QTest::qWaitFor([&] { return clock.elapsed() > 1000 && received.size() > 0; }, 10000), "no pictures came");
        QCOMPARE(failures.size(), 0);
        QVERIFY(stream.isRunning());
    }

private:
    // One server for the whole test object, made to listen by init and closed by cleanup.
    simhome::SimHome _home;
};

// A non-GUI application provides the event loop for the server and the stream's network replies.
QTEST_GUILESS_MAIN(TestCameraStream)
#include "test_camera_stream.moc"
