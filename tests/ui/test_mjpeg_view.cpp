#include "simhome/simhome.h"
#include "support/barriers.h"
#include "support/crafted_pictures.h"
#include "support/warnings.h"
#include "ui/dialogs/mjpeg_view.h"

#include <QAbstractButton>
#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTest>

using namespace quillane;
using namespace Qt::StringLiterals;

class TestMjpegView : public QObject {
    Q_OBJECT

    static constexpr int mjpegIntervalMs = 20;
private Q_SLOTS:
    void init()
    {
        failOnUnexpectedWarnings({ QStringLiteral("JPEG datastream contains no image"),
            QStringLiteral("Corrupt JPEG data: "), QStringLiteral("Camera stream failed: ") });
        QVERIFY(_home.listen());
        _home.faults().clear();
        _home.clearRecords();
        _home.setMjpegInterval(mjpegIntervalMs);
        _home.setMjpegFrameSize(QSize(640, 360));
        _home.setMjpegFrames({});
    }
    void cleanup() { _home.close(); }

    // The newest picture is decoded no larger than the view shows it.
    void showsPicturesDecodedAtTheShownSize()
    {
        MjpegView view(streamUrl(), bearer(_home.token()), new QLabel(u"broken"_s));
        view.resize(320, 180);
        QCOMPARE(view.status(), MjpegView::Status::waiting);
        QVERIFY(!view.isStreaming()); // nothing opens before the view is shown
        QCOMPARE(_home.requests().size(), 0);
        view.show();
        QTRY_COMPARE(view.status(), MjpegView::Status::showing);
        QTRY_VERIFY(view.decodedPictures() >= 2);
        const QSize decoded = view.currentImage().size();
        QVERIFY2(decoded.width() <= 320 * view.devicePixelRatioF() && decoded.width() >= 160,
            qPrintable(QString::number(decoded.width())));
        QVERIFY(view.receivedPictures() >= view.decodedPictures());
        const QImage shot = view.grab().toImage();
        QVERIFY(shot.pixelColor(shot.width() / 2, shot.height() / 2) != QColor(Qt::black));
        shot.save(QCoreApplication::applicationDirPath() + u"/mjpeg_view_picture.png"_s);
    }

    void unauthorisedShowsTheErrorView()
    {
        auto *error = new QLabel(u"broken"_s);
        MjpegView view(streamUrl(), bearer(u"wrong"_s), error);
        view.resize(320, 180);
        QSignalSpy statuses(&view, &MjpegView::statusChanged);
        view.show();
        QTRY_COMPARE(view.status(), MjpegView::Status::failed);
        QVERIFY(error->isVisible());
        QCOMPARE(view.decodedPictures(), 0);
        QCOMPARE(statuses.size(), 1);
        // Failed for good: shown again, it does not ask again.
        view.hide();
        view.show();
        QCOMPARE(_home.requests().size(), 1);
        QVERIFY(!view.isStreaming());
    }

    void hidingStopsTheStreamAndShowingResumesIt()
    {
        MjpegView view(streamUrl(), bearer(_home.token()), nullptr);
        view.resize(320, 180);
        view.show();
        QTRY_VERIFY(view.decodedPictures() >= 1);
        view.hide();
        QVERIFY(!view.isStreaming());
        QCOMPARE(view.status(), MjpegView::Status::showing); // the last picture stays
        view.show();
        QVERIFY(view.isStreaming());
        QTRY_COMPARE(_home.requests().size(), 2);
    }

    void waitsWithASpinnerAndDiesCleanlyWhilePending()
    {
        _home.faults().hangHttp(u"/api/camera_proxy_stream/camera.front_door"_s);
        auto view = std::make_unique<MjpegView>(streamUrl(), bearer(_home.token()), nullptr);
        view->resize(200, 120);
        view->show();
        QTRY_COMPARE(_home.requests().size(), 1);
        QCOMPARE(view->status(), MjpegView::Status::waiting);
        const QImage shot = view->grab().toImage();
        QCOMPARE(shot.pixelColor(2, 2), QColor(Qt::black));
        view.reset();
        _home.close();
        QCoreApplication::processEvents();
    }

    // The decoder works on a worker thread: submit() returns before the
    // decode is done. A picture that arrives while one decodes replaces the
    // waiting one, so of three quick pictures the first and the last are
    // decoded, the last no sooner than the pace after the first ended.
    void theDecoderWorksOffTheEventLoopNewestFirst()
    {
        using namespace std::chrono_literals;
        ui::PictureDecoder decoder(40ms);
        QList<QColor> colours;
        QElapsedTimer clock;
        QList<qint64> ends;
        connect(&decoder, &ui::PictureDecoder::decoded, this, [&](const QImage &image, qint64) {
            colours.append(image.pixelColor(image.width() / 2, image.height() / 2));
            ends.append(clock.elapsed());
        });
        clock.start();
        decoder.submit(jpeg(Qt::red, QSize(1920, 1080)), QSize(960, 540));
        QVERIFY(decoder.isDecoding());
        QVERIFY(colours.isEmpty());
        decoder.submit(jpeg(Qt::green, QSize(64, 36)), QSize());
        decoder.submit(jpeg(Qt::blue, QSize(64, 36)), QSize());
        QCOMPARE(decoder.droppedPictures(), 1);
        QTRY_COMPARE(colours.size(), 2);
        QVERIFY(qAbs(colours[0].red() - 255) < 16 && colours[0].blue() < 16);
        QVERIFY(qAbs(colours[1].blue() - 255) < 16 && colours[1].red() < 16);
        QVERIFY2(ends[1] - ends[0] >= 38, qPrintable(QString::number(ends[1] - ends[0])));
        QVERIFY(!decoder.isDecoding() && !decoder.hasWaiting());

        // Bytes that are no picture report as such.
        QSignalSpy undecodable(&decoder, &ui::PictureDecoder::undecodable);
        decoder.submit(QByteArray("\xFF\xD8 no picture \xFF\xD9"), QSize());
        QTRY_COMPARE(undecodable.size(), 1);
        QCOMPARE(colours.size(), 2);
    }

    // A stream whose pictures never decode, or claim more pixels than any
    // picture shown (refused undecoded), ends in the error view, not a
    // spinner for good; the next good picture puts the picture back.
    void undecodablePicturesShowTheErrorView_data()
    {
        QTest::addColumn<bool>("pictureFirst");
        QTest::addColumn<QList<QByteArray>>("damaged");
        const QList<QByteArray> broken { QByteArray("\xFF\xD8 not a picture \xFF\xD9"),
            QByteArray("\xFF\xD8\xFF\xE0 still not one \xFF\xD9") };
        const QList<QByteArray> huge { crafted::jpegClaiming(QSize(24000, 24000)),
            crafted::jpegClaiming(QSize(40000, 40000)) };
        QTest::newRow("before any picture") << false << broken;
        QTest::newRow("after pictures") << true << broken;
        QTest::newRow("claiming 24000 x 24000, before any picture") << false << huge;
        QTest::newRow("claiming 24000 x 24000, after pictures") << true << huge;
    }
    void undecodablePicturesShowTheErrorView()
    {
        QFETCH(bool, pictureFirst);
        QFETCH(QList<QByteArray>, damaged);
        if (!pictureFirst)
            _home.setMjpegFrames(damaged);
        auto *error = new QLabel(u"broken"_s);
        MjpegView view(streamUrl(), bearer(_home.token()), error);
        view.resize(320, 180);
        view.show();
        if (pictureFirst) {
            QTRY_COMPARE(view.status(), MjpegView::Status::showing);
            // The stream goes on with damaged pictures from the next connection on:
            // reopen it by hiding and showing the view.
            _home.setMjpegFrames(damaged);
            view.hide();
            view.show();
        }
        QTRY_COMPARE(view.status(), MjpegView::Status::failed);
        QVERIFY(error->isVisible());
        QVERIFY(view.receivedPictures() >= MjpegView::undecodablePicturesForError);
        verifyStoppedBehindTheErrorView(view);

        // Good pictures again: "Try Again" opens a new connection and the picture comes back.
        _home.setMjpegFrames({});
        const qsizetype requests = _home.requests().size();
        auto *retry = view.findChild<QAbstractButton *>(u"streamRetry"_s);
        QVERIFY(retry && retry->isVisible());
        QTest::mouseClick(retry, Qt::LeftButton);
        QCOMPARE(view.status(), MjpegView::Status::waiting);
        QTRY_COMPARE(view.status(), MjpegView::Status::showing);
        QCOMPARE(_home.requests().size(), requests + 1);
        QVERIFY(!error->isVisible());
    }

    // A stream the server refuses stops as well; "Try Again" asks again, and
    // once the server lets the view in, the pictures come.
    void tryAgainAsksAgainAfterARefusal()
    {
        _home.setToken(u"other"_s);
        MjpegView view(streamUrl(), bearer(u"simhome-token"_s), new QLabel(u"broken"_s));
        view.resize(320, 180);
        view.show();
        QTRY_COMPARE(view.status(), MjpegView::Status::failed);
        QCOMPARE(_home.requests().size(), 1);
        auto *retry = view.findChild<QAbstractButton *>(u"streamRetry"_s);
        QTest::mouseClick(retry, Qt::LeftButton);
        QTRY_COMPARE(_home.requests().size(), 2);
        QTRY_COMPARE(view.status(), MjpegView::Status::failed);
        _home.setToken(u"simhome-token"_s);
        QTest::mouseClick(retry, Qt::LeftButton);
        QTRY_COMPARE(view.status(), MjpegView::Status::showing);
        QCOMPARE(_home.requests().size(), 3);
        QVERIFY(!retry->isVisible());
    }

private:
    // Behind the error view nothing is fetched or decoded: while the
    // server's stream timer fires five more times and a request goes to the
    // server and back, no picture arrives and no decode runs.
    void verifyStoppedBehindTheErrorView(const MjpegView &view)
    {
        QVERIFY(!view.isStreaming());
        const int received = view.receivedPictures();
        const int decoded = view.decodedPictures() + view.undecodablePictures();
        QVERIFY(timersDueWithinHaveFired(std::chrono::milliseconds(5 * mjpegIntervalMs)));
        QNetworkAccessManager network;
        QNetworkRequest request(QUrl(_home.baseUrl().toString() + u"/api/"_s));
        request.setRawHeader("Authorization", "Bearer " + _home.token().toUtf8());
        std::unique_ptr<QNetworkReply> reply(network.get(request));
        QSignalSpy finished(reply.get(), &QNetworkReply::finished);
        QVERIFY(finished.wait(10000));
        QCOMPARE(view.receivedPictures(), received);
        QCOMPARE(view.decodedPictures() + view.undecodablePictures(), decoded);
        QVERIFY(!view.isStreaming());
    }

    static QByteArray jpeg(const QColor &colour, QSize size)
    {
        QImage image(size, QImage::Format_RGB32);
        image.fill(colour);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "JPEG", 90);
        return bytes;
    }
    QUrl streamUrl() const
    {
        return QUrl(_home.baseUrl().toString() + u"/api/camera_proxy_stream/camera.front_door"_s);
    }
    static CameraStream::Headers bearer(const QString &token)
    {
        return { { "Authorization", "Bearer " + token.toUtf8() } };
    }

    simhome::SimHome _home;
};

QTEST_MAIN(TestMjpegView)
#include "test_mjpeg_view.moc"
