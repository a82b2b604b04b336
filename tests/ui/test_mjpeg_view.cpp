#include "simhome/simhome.h"
#include "ui/dialogs/mjpeg_view.h"

#include <QApplication>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>

using namespace quillane;
using namespace Qt::StringLiterals;

class TestMjpegView : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init()
    {
        QVERIFY(_home.listen());
        _home.faults().clear();
        _home.clearRecords();
        _home.setMjpegInterval(20);
        _home.setMjpegFrameSize(QSize(640, 360));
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

private:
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
