// A picture whose header claims more pixels than the program ever shows is
// refused before any of it is decoded, whichever view asked for it: a file of
// a few hundred bytes may claim 24000 x 24000 pixels, and the decoder would
// take gigabytes and seconds for it.

#include "screens/common/network_image.h"
#include "screens/notifications/notification_image.h"
#include "simhome/simhome.h"
#include "support/crafted_pictures.h"
#include "support/warnings.h"
#include "ui/grid/entity_picture_loader.h"
#include "ui/kit/picture_decoder.h"

#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QTest>

using namespace quillane;
using namespace Qt::StringLiterals;

// Registers Fit with Qt's meta-type system so it can be a QTest data column below.
Q_DECLARE_METATYPE(quillane::ui::PictureDecoder::Fit)

class TestPictureBounds : public QObject {
    Q_OBJECT

    simhome::SimHome _home;

    // Forces the simulated home to answer `path` with 200 and `body`, and returns the full
    // address. Each path keeps its own answer until init clears them.
    QUrl servedAt(const QString &path, const QByteArray &body)
    {
        _home.faults().forceStatus(path, 200, body);
        return QUrl(_home.baseUrl().toString() + path);
    }

private Q_SLOTS:
    void init()
    {
        // Warnings starting with that text, from a card whose picture failed, are expected here
        // and do not fail the test.
        failOnUnexpectedWarnings({ u"[EntityCard] Picture not loaded: "_s });
        QVERIFY(_home.listen());
        // Drops forced answers from an earlier test function. The server is closed in cleanup and
        // listens again in the next init.
        _home.faults().clear();
    }
    void cleanup() { _home.close(); }

    void decodeRefusesWhatTheHeaderClaims_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("decodes");
        QTest::newRow("JPEG at its own size") << crafted::jpegClaiming(QSize(16, 16)) << true;
        // Refused although the header is well formed: the claimed size alone decides it.
        QTest::newRow("JPEG claiming 8200 x 8200") << crafted::jpegClaiming(QSize(8200, 8200)) << false;
        QTest::newRow("JPEG claiming 24000 x 24000") << crafted::jpegClaiming(QSize(24000, 24000)) << false;
        // The largest JPEG the decoder reads a header of: its pixel count is past what an int holds.
        QTest::newRow("JPEG claiming 65500 x 65500") << crafted::jpegClaiming(QSize(65500, 65500)) << false;
        QTest::newRow("PNG claiming 65535 x 65535") << crafted::pngClaiming(QSize(65535, 65535)) << false;
        QTest::newRow("PNG claiming 100000 x 100000") << crafted::pngClaiming(QSize(100000, 100000)) << false;
        QTest::newRow("PNG at its own size") << crafted::pngClaiming(QSize(16, 16)) << true;
        QTest::newRow("PNG claiming 9000 x 9000") << crafted::pngClaiming(QSize(9000, 9000)) << false;
        // The orientation flag turns the picture a quarter. A square stays 8200 x 8200 upright and
        // is still refused.
        QTest::newRow("JPEG turned a quarter, claiming 8200 x 8200")
            << crafted::withOrientation(crafted::jpegClaiming(QSize(8200, 8200)), 6) << false;
        QTest::newRow("no picture") << QByteArray("not a picture") << false;
    }
    void decodeRefusesWhatTheHeaderClaims()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, decodes);
        // Guards against a crafted helper that produced no bytes, which would pass the refusal
        // rows for the wrong reason.
        QVERIFY(!bytes.isEmpty());
        using Fit = ui::PictureDecoder::Fit;
        // All three fits must give the same answer, so the refusal does not depend on how the
        // picture would be fitted.
        for (const Fit fit : { Fit::inside, Fit::cover, Fit::fill }) {
            const QImage image = ui::PictureDecoder::decode(bytes, QSize(320, 240), fit);
            QCOMPARE(!image.isNull(), decodes);
        }
    }

    // A photo comes upright as its orientation flag says, and its bound and
    // fit are the upright picture's. The stored picture's left half is red:
    // `redSide` is where that half shows.
    void aPhotoComesUpright_data()
    {
        using Fit = ui::PictureDecoder::Fit;
        QTest::addColumn<QSize>("stored");
        QTest::addColumn<int>("orientation");
        QTest::addColumn<QSize>("bound");
        QTest::addColumn<Fit>("fit");
        QTest::addColumn<QSize>("shown");
        QTest::addColumn<QString>("redSide");
        // An empty bound keeps the upright size. The 2 x 1 rows are too small to sample halves, so
        // they check size only.
        QTest::newRow("2 x 1, as stored") << QSize(2, 1) << 1 << QSize() << Fit::inside << QSize(2, 1) << QString();
        QTest::newRow("2 x 1, a quarter clockwise")
            << QSize(2, 1) << 6 << QSize() << Fit::inside << QSize(1, 2) << QString();
        QTest::newRow("40 x 20, as stored")
            << QSize(40, 20) << 1 << QSize() << Fit::inside << QSize(40, 20) << u"left"_s;
        QTest::newRow("40 x 20, half a turn")
            << QSize(40, 20) << 3 << QSize() << Fit::inside << QSize(40, 20) << u"right"_s;
        QTest::newRow("40 x 20, a quarter clockwise")
            << QSize(40, 20) << 6 << QSize() << Fit::inside << QSize(20, 40) << u"top"_s;
        QTest::newRow("40 x 20, a quarter counter-clockwise")
            << QSize(40, 20) << 8 << QSize() << Fit::inside << QSize(20, 40) << u"bottom"_s;
        // Upright 20 x 40 fitted inside 10 x 10 scales by the smaller factor, min(10/20, 10/40) =
        // 0.25, which gives 5 x 10.
        QTest::newRow("a quarter, inside 10 x 10")
            << QSize(40, 20) << 6 << QSize(10, 10) << Fit::inside << QSize(5, 10) << u"top"_s;
        // Covering 10 x 20 scales by the larger factor, max(10/20, 20/40) = 0.5, which gives
        // exactly 10 x 20.
        QTest::newRow("a quarter, covering 10 x 20")
            << QSize(40, 20) << 6 << QSize(10, 20) << Fit::cover << QSize(10, 20) << u"top"_s;
        // Filling stretches the upright picture to 30 x 90, whatever its aspect.
        QTest::newRow("a quarter, filling 30 x 90")
            << QSize(40, 20) << 6 << QSize(30, 90) << Fit::fill << QSize(30, 90) << u"top"_s;
    }
    void aPhotoComesUpright()
    {
        using Fit = ui::PictureDecoder::Fit;
        QFETCH(QSize, stored);
        QFETCH(int, orientation);
        QFETCH(QSize, bound);
        QFETCH(Fit, fit);
        QFETCH(QSize, shown);
        QFETCH(QString, redSide);
        const QImage image
            = ui::PictureDecoder::decode(crafted::halvesOriented(stored, quint16(orientation)), bound, fit);
        QVERIFY(!image.isNull());
        // Compared exactly, so a picture sized before it was turned upright shows as 40 x 20
        // against 20 x 40.
        QCOMPARE(image.size(), shown);
        if (!redSide.isEmpty())
            verifyRedSide(image, redSide);
    }

    // The sign-in background covers itself with the upright photo.
    void theBackgroundShowsAPhotoUpright()
    {
        // A 40 x 20 photo flagged a quarter clockwise, so its red left half must end up on top.
        const QUrl url = servedAt(u"/local/side.jpg"_s, crafted::halvesOriented(QSize(40, 20), 6));
        ui::CoverImage image(url, 0.6);
        image.resize(100, 200);
        QSignalSpy finished(&image, &ui::CoverImage::finished);
        QVERIFY2(finished.wait(30000), "the background never finished");
        QVERIFY(image.isLoaded());
        // The expected size is the widget's size in device pixels. At a ratio of 2, 100 x 200
        // becomes 200 x 400.
        QCOMPARE(image.image().size(), (QSizeF(100, 200) * image.devicePixelRatioF()).toSize());
        verifyRedSide(image.image(), u"top"_s);
    }

    // Each view that loads a picture from an address shows its failure.
    void everyViewRefusesIt_data()
    {
        QTest::addColumn<QString>("view");
        QTest::addColumn<int>("side"); // claimed, square
        // Three claimed sides for each of three views make nine rows.
        for (const int side : { 8200, 24000, 65500 }) {
            QTest::addRow("entity card, %d square", side) << u"card"_s << side;
            QTest::addRow("notification image, %d square", side) << u"notification"_s << side;
            QTest::addRow("sign-in background, %d square", side) << u"background"_s << side;
        }
    }
    void everyViewRefusesIt()
    {
        QFETCH(QString, view);
        QFETCH(int, side);
        const QUrl url = servedAt(u"/local/claims.jpg"_s, crafted::jpegClaiming(QSize(side, side)));
        const QUrl control = servedAt(u"/local/small.jpg"_s, crafted::jpegClaiming(QSize(16, 16)));
        // The same view with a sound picture loads it: the refusal is the size's.
        for (const QUrl &address : { control, url }) {
            const bool refused = address == url;
            if (view == u"card"_s) {
                EntityPictureLoader loader;
                QSignalSpy finished(&loader, &EntityPictureLoader::finished);
                // The first request only starts the download and returns null. After finished, a
                // second request returns the picture, or null if it was refused.
                QVERIFY(loader.picture(QNetworkRequest(address)).isNull());
                QVERIFY2(finished.wait(30000), "the card's picture never finished");
                // hasFailed must be true for the refused address only.
                QCOMPARE(loader.hasFailed(address), refused);
                QCOMPARE(loader.picture(QNetworkRequest(address)).isNull(), refused);
            } else if (view == u"notification"_s) {
                QNetworkAccessManager network;
                ui::NotificationImage image(address.toString(), 120, network);
                QSignalSpy finished(&image, &ui::NotificationImage::finished);
                QVERIFY2(finished.wait(30000), "the notification image never finished");
                QCOMPARE(image.status(),
                    refused ? ui::NotificationImage::Status::failed : ui::NotificationImage::Status::loaded);
            } else {
                ui::CoverImage image(address, 0.6);
                image.resize(200, 100);
                QSignalSpy finished(&image, &ui::CoverImage::finished);
                QVERIFY2(finished.wait(30000), "the background never finished");
                QCOMPARE(image.isLoaded(), !refused);
            }
        }
    }

private:
    // The `side` half of `image` is red and the other half blue.
    static void verifyRedSide(const QImage &image, const QString &side)
    {
        const int w = image.width(), h = image.height();
        // Points a quarter in from each side on the centre lines. For 40 x 20 they are left
        // (10,10), right (29,10), top (20,5) and bottom (20,14).
        const QPoint left(w / 4, h / 2), right(w - 1 - w / 4, h / 2), top(w / 2, h / 4), bottom(w / 2, h - 1 - h / 4);
        const QHash<QString, std::pair<QPoint, QPoint>> halves { { u"left"_s, { left, right } },
            { u"right"_s, { right, left } }, { u"top"_s, { top, bottom } }, { u"bottom"_s, { bottom, top } } };
        const auto [red, blue] = halves.value(side);
        const QColor atRed = image.pixelColor(red), atBlue = image.pixelColor(blue);
        // The thresholds leave room for JPEG colour drift. The red point needs red above 200 and
        // blue under 60, and the blue point the reverse.
        QVERIFY2(atRed.red() > 200 && atRed.blue() < 60, qPrintable(atRed.name()));
        QVERIFY2(atBlue.blue() > 200 && atBlue.red() < 60, qPrintable(atBlue.name()));
    }
};

QTEST_MAIN(TestPictureBounds)
#include "test_picture_bounds.moc"
