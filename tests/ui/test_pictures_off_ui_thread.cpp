// Large pictures are decoded and scaled on the picture workers, never on the
// UI thread: loading one costs the UI thread a small part of what its decode
// costs. Measured in the UI thread's own CPU time, which a busy machine does
// not stretch as it stretches the wall time. A body reaches the workers as it
// arrived, uncopied, and is freed there; the decoded picture comes in the form
// its pixmap holds, so showing it converts nothing.

#include "screens/common/network_image.h"
#include "screens/notifications/notification_image.h"
#include "simhome/images.h"
#include "simhome/simhome.h"
#include "support/crafted_pictures.h"
#include "support/warnings.h"
#include "ui/grid/entity_picture_loader.h"
#include "ui/kit/picture_decoder.h"
#include "ui/kit/picture_reply.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPainter>
#include <QPixmap>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <atomic>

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

// A 64 x 48 picture in `format`, opaque or with its left half see-through.
QImage sample(QImage::Format format, bool seeThrough)
{
    QImage image(64, 48, QImage::Format_ARGB32);
    image.fill(QColor(200, 80, 40));
    if (seeThrough) {
        QPainter painter(&image);
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.fillRect(0, 0, 32, 48, QColor(0, 0, 255, 90));
    }
    return image.convertToFormat(format);
}

// Bytes in a buffer of their own, which notes the thread that frees it.
QSharedPointer<char> noteFreeing(const QByteArray &bytes, std::atomic<QThread *> &freedOn)
{
    auto *buffer = new char[bytes.size()];
    std::copy(bytes.cbegin(), bytes.cend(), buffer);
    return QSharedPointer<char>(buffer, [&freedOn](char *data) {
        delete[] data;
        freedOn = QThread::currentThread();
    });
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

    // A decoded picture is in the form a pixmap holds as it is: the pixmap
    // shares its pixels, and nothing is converted where it is shown.
    void aDecodedPictureBecomesAPixmapAsItIs_data()
    {
        QTest::addColumn<QByteArray>("encoded");
        QTest::addColumn<QImage::Format>("form");
        const auto png = [](QImage::Format format, bool seeThrough) {
            return crafted::encoded(sample(format, seeThrough), "PNG");
        };
        QTest::newRow("photo") << crafted::encoded(sample(QImage::Format_RGB32, false), "JPEG") << QImage::Format_RGB32;
        QTest::newRow("opaque picture with an alpha channel")
            << png(QImage::Format_ARGB32, false) << QImage::Format_RGB32;
        QTest::newRow("see-through picture") << png(QImage::Format_ARGB32, true) << QImage::Format_ARGB32_Premultiplied;
        QTest::newRow("grey picture") << png(QImage::Format_Grayscale8, false) << QImage::Format_RGB32;
        QTest::newRow("picture of a palette") << png(QImage::Format_Indexed8, false) << QImage::Format_RGB32;
    }
    void aDecodedPictureBecomesAPixmapAsItIs()
    {
        QFETCH(QByteArray, encoded);
        QFETCH(QImage::Format, form);
        for (const QSize bound : { QSize(), QSize(32, 24) }) {
            const QImage image = ui::PictureDecoder::decode(encoded, bound, ui::PictureDecoder::Fit::cover);
            QVERIFY(!image.isNull());
            QCOMPARE(image.format(), form);
            const QPixmap pixmap = QPixmap::fromImage(image);
            QCOMPARE(pixmap.toImage().constBits(), image.constBits());
        }
    }

    // A body of announced length reaches the workers in the buffer the
    // network thread wrote it into: the UI thread read and copied none of it.
    void aBodyOfKnownLengthIsHandedOnInPlace()
    {
        const QByteArray body = simhome::images::picture(_path);
        QVERIFY(body.size() > ui::PictureReply::waitingBytes); // more than one read would take
        QNetworkAccessManager network;
        ui::PictureReply reply(network, QNetworkRequest(QUrl(_home.baseUrl().toString() + _path)), 20 * 1024 * 1024);
        QSignalSpy finished(reply.reply(), &QNetworkReply::finished);
        QVERIFY2(finished.wait(60000), "the reply never finished");
        const QSharedPointer<char> written
            = reply.reply()->attribute(QNetworkRequest::DownloadBufferAttribute).value<QSharedPointer<char>>();
        ui::PictureReply::Body answer = reply.finish();
        reply.reply()->deleteLater();
        QVERIFY2(answer.failure.isEmpty(), qPrintable(answer.failure));
        QCOMPARE(answer.bytes.pieceCount(), 1);
        const QByteArray whole = answer.bytes.whole();
        QVERIFY(written);
        QCOMPARE(whole.constData(), written.data());
        QCOMPARE(whole, body);
    }

    // A body without a length (sent in chunks) arrives whole, in pieces.
    void aBodyWithoutALengthArrivesInPieces()
    {
        const QByteArray body = crafted::encoded(sample(QImage::Format_RGB32, false), "PNG").left(60);
        const QString path = u"/local/chunked.png"_s;
        _home.faults().trickleHttp(path, 1, body);
        QNetworkAccessManager network;
        ui::PictureReply reply(network, QNetworkRequest(QUrl(_home.baseUrl().toString() + path)), 8 * 1024 * 1024);
        QSignalSpy finished(reply.reply(), &QNetworkReply::finished);
        QVERIFY2(finished.wait(60000), "the reply never finished");
        ui::PictureReply::Body answer = reply.finish();
        reply.reply()->deleteLater();
        _home.faults().clearHttpFault(path);
        QVERIFY2(answer.failure.isEmpty(), qPrintable(answer.failure));
        QCOMPARE(answer.bytes.whole(), body);
    }

    // A body's bytes are freed on the picture workers, whether they were
    // decoded or let go undecoded.
    void aBodyIsFreedOnTheWorkers_data()
    {
        QTest::addColumn<bool>("decoded");
        QTest::newRow("decoded") << true;
        QTest::newRow("let go") << false;
    }
    void aBodyIsFreedOnTheWorkers()
    {
        QFETCH(bool, decoded);
        std::atomic<QThread *> freedOn = nullptr;
        const QByteArray encoded = crafted::encoded(sample(QImage::Format_RGB32, false), "PNG");
        ui::PictureBytes bytes(noteFreeing(encoded, freedOn), encoded.size());
        ui::PictureDecoder decoder(std::chrono::milliseconds(0));
        QSignalSpy done(&decoder, &ui::PictureDecoder::decoded);
        if (decoded) {
            decoder.submit(std::move(bytes), QSize(32, 24));
            QVERIFY2(done.wait(60000), "the picture was never decoded");
        } else {
            ui::PictureDecoder::release(std::move(bytes));
        }
        QTRY_VERIFY_WITH_TIMEOUT(freedOn != nullptr, 60000);
        QVERIFY(freedOn != QThread::currentThread());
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
