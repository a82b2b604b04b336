// Large pictures are decoded and scaled on the picture workers, never on the
// UI thread: loading one costs the UI thread a small part of what its decode
// costs. Measured in the UI thread's own CPU time, which a busy machine does
// not stretch as it stretches the wall time.

#include "screens/common/network_image.h"
#include "screens/notifications/notification_image.h"
#include "simhome/images.h"
#include "simhome/simhome.h"
#include "support/warnings.h"
#include "ui/grid/entity_picture_loader.h"
#include "ui/kit/picture_decoder.h"

#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QTest>

#include <ctime>
#include <functional>
#include <memory>

using namespace quillane;
using namespace Qt::StringLiterals;

namespace {

double threadCpuMs()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1000 + double(now.tv_nsec) / 1e6;
}

double cpuMsOf(const std::function<void()> &work)
{
    const double start = threadCpuMs();
    work();
    return threadCpuMs() - start;
}

} // namespace

class TestPicturesOffUiThread : public QObject {
    Q_OBJECT

    simhome::SimHome _home;
    const QString _path = u"/local/poster_4300x4300.png"_s;
    double _decodeMs = 0; // the UI thread's CPU time for one decode of the picture

private Q_SLOTS:
    void init() { failOnUnexpectedWarnings(); }

    void initTestCase()
    {
        QVERIFY(_home.listen());
        const QByteArray bytes = simhome::images::picture(_path); // drawn and encoded now, not while measured
        _decodeMs = cpuMsOf([&] {
            QVERIFY(!ui::PictureDecoder::decode(bytes, QSize(300, 300), ui::PictureDecoder::Fit::cover).isNull());
        });
        qInfo("one decode: %.0f ms of CPU", _decodeMs);
    }

    void aLargePictureLoadsWithoutTheUiThread_data()
    {
        QTest::addColumn<QString>("view");
        QTest::newRow("entity card") << u"card"_s;
        QTest::newRow("notification image") << u"notification"_s;
        QTest::newRow("sign-in background") << u"background"_s;
    }
    void aLargePictureLoadsWithoutTheUiThread()
    {
        QFETCH(QString, view);
        const QUrl url(_home.baseUrl().toString() + _path);
        QNetworkAccessManager network;
        std::unique_ptr<QObject> shown;
        bool loaded = false;
        const double loadMs = cpuMsOf([&] {
            if (view == u"card"_s) {
                auto *loader = new EntityPictureLoader();
                shown.reset(loader);
                QSignalSpy finished(loader, &EntityPictureLoader::finished);
                loader->picture(QNetworkRequest(url));
                QVERIFY2(finished.wait(60000), "the card's picture never finished");
                loaded = !loader->picture(QNetworkRequest(url)).isNull();
            } else if (view == u"notification"_s) {
                auto *image = new ui::NotificationImage(url.toString(), 300, network);
                shown.reset(image);
                QSignalSpy finished(image, &ui::NotificationImage::finished);
                QVERIFY2(finished.wait(60000), "the notification image never finished");
                loaded = image->status() == ui::NotificationImage::Status::loaded;
            } else {
                auto *image = new ui::CoverImage(url, 0.6);
                shown.reset(image);
                image->resize(300, 300);
                QSignalSpy finished(image, &ui::CoverImage::finished);
                QVERIFY2(finished.wait(60000), "the background never finished");
                loaded = image->isLoaded();
            }
        });
        QVERIFY(loaded);
        QVERIFY2(loadMs < _decodeMs / 3, qPrintable(u"the load took %1 ms of the UI thread's CPU"_s.arg(loadMs)));
    }

    // A body handed over in the pieces it arrived in (the card's pictures
    // are) decodes on the worker as the whole body does.
    void aBodyInPiecesDecodesAsTheWholeBody()
    {
        const QByteArray bytes = simhome::images::picture(u"/local/pieces_640x480.png"_s);
        ui::PictureDecoder decoder(std::chrono::milliseconds(0));
        QList<QImage> images;
        connect(&decoder, &ui::PictureDecoder::decoded, this, [&](const QImage &image) { images.append(image); });
        const qsizetype third = bytes.size() / 3;
        decoder.submit(
            QByteArrayList { bytes.left(third), QByteArray(), bytes.mid(third, third), bytes.mid(2 * third) },
            QSize(320, 240));
        QTRY_COMPARE(images.size(), 1);
        decoder.submit(bytes, QSize(320, 240));
        QTRY_COMPARE(images.size(), 2);
        QVERIFY(!images[0].isNull());
        QCOMPARE(images[0], images[1]);
    }

    // A new size decodes the background anew on a worker, once; the paints
    // meanwhile scale nothing smoothly on the UI thread.
    void aResizedBackgroundIsDecodedOnceForItsSize()
    {
        ui::CoverImage image(QUrl(_home.baseUrl().toString() + _path), 0.6);
        image.resize(300, 200);
        QSignalSpy finished(&image, &ui::CoverImage::finished);
        QVERIFY2(finished.wait(60000), "the background never finished");
        QVERIFY(image.isLoaded());
        QCOMPARE(image.image().size(), QSize(300, 200) * image.devicePixelRatioF());
        const double paintsMs = cpuMsOf([&] {
            image.resize(640, 400);
            for (int paint = 0; paint < 3; ++paint)
                image.grab();
        });
        QVERIFY2(paintsMs < _decodeMs / 3, qPrintable(u"the paints took %1 ms of the UI thread's CPU"_s.arg(paintsMs)));
        QTRY_COMPARE_WITH_TIMEOUT(image.image().size(), QSize(640, 400) * image.devicePixelRatioF(), 60000);
    }
};

QTEST_MAIN(TestPicturesOffUiThread)
#include "test_pictures_off_ui_thread.moc"
