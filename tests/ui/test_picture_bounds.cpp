// A picture whose header claims more pixels than the program ever shows is
// refused before any of it is decoded, whichever view asked for it: a file of
// a few hundred bytes may claim 24000 x 24000 pixels, and the decoder would
// take gigabytes and seconds for it.

#include "screens/common/network_image.h"
#include "screens/notifications/notification_image.h"
#include "simhome/simhome.h"
#include "support/crafted_pictures.h"
#include "ui/grid/entity_picture_loader.h"
#include "ui/kit/picture_decoder.h"

#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QTest>

using namespace quillane;
using namespace Qt::StringLiterals;

class TestPictureBounds : public QObject {
    Q_OBJECT

    simhome::SimHome _home;

    QUrl servedAt(const QString &path, const QByteArray &body)
    {
        _home.faults().forceStatus(path, 200, body);
        return QUrl(_home.baseUrl().toString() + path);
    }

private Q_SLOTS:
    void init()
    {
        QVERIFY(_home.listen());
        _home.faults().clear();
    }
    void cleanup() { _home.close(); }

    void decodeRefusesWhatTheHeaderClaims_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("decodes");
        QTest::newRow("JPEG at its own size") << crafted::jpegClaiming(QSize(16, 16)) << true;
        QTest::newRow("JPEG claiming 8200 x 8200") << crafted::jpegClaiming(QSize(8200, 8200)) << false;
        QTest::newRow("JPEG claiming 24000 x 24000") << crafted::jpegClaiming(QSize(24000, 24000)) << false;
        QTest::newRow("PNG at its own size") << crafted::pngClaiming(QSize(16, 16)) << true;
        QTest::newRow("PNG claiming 9000 x 9000") << crafted::pngClaiming(QSize(9000, 9000)) << false;
        QTest::newRow("no picture") << QByteArray("not a picture") << false;
    }
    void decodeRefusesWhatTheHeaderClaims()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, decodes);
        QVERIFY(!bytes.isEmpty());
        using Fit = ui::PictureDecoder::Fit;
        for (const Fit fit : { Fit::inside, Fit::cover, Fit::fill }) {
            const QImage image = ui::PictureDecoder::decode(bytes, QSize(320, 240), fit);
            QCOMPARE(!image.isNull(), decodes);
        }
    }

    // Each view that loads a picture from an address shows its failure.
    void everyViewRefusesIt_data()
    {
        QTest::addColumn<QString>("view");
        QTest::addColumn<int>("side"); // claimed, square
        for (const int side : { 8200, 24000 }) {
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
                QVERIFY(loader.picture(QNetworkRequest(address)).isNull());
                QVERIFY2(finished.wait(30000), "the card's picture never finished");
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
};

QTEST_MAIN(TestPictureBounds)
#include "test_picture_bounds.moc"
