// The entity picture loader against the simulated home on 127.0.0.1.

#include "simhome/simhome.h"
#include "support/warnings.h"
#include "ui/grid/entity_grid_view.h"
#include "ui/grid/entity_picture_loader.h"

#include <QGuiApplication>
#include <QNetworkRequest>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>

using namespace quillane;
using namespace Qt::StringLiterals;

class TestEntityPictureLoader : public QObject {
    Q_OBJECT

    simhome::SimHome _home;

    QNetworkRequest requestFor(const QString &path) const
    {
        QUrl url = _home.baseUrl();
        url.setPath(path);
        return QNetworkRequest(url);
    }

    qreal screenRatio() const
    {
        qreal ratio = 1;
        for (const QScreen *screen : QGuiApplication::screens())
            ratio = qMax(ratio, screen->devicePixelRatio());
        return ratio;
    }

    // Asks until the picture is there (each ask after a failure may start a retry).
    static bool loads(EntityPictureLoader &loader, const QNetworkRequest &request)
    {
        QSignalSpy finished(&loader, &EntityPictureLoader::finished);
        for (int i = 0; i < 200; ++i) {
            if (!loader.picture(request).isNull())
                return true;
            if (!loader.isLoading(request.url()) && loader.hasFailed(request.url()))
                QTest::qWait(10); // the retry delay of the test runs out
            else if (!finished.wait(60000)) // a large picture decodes slowly on a busy machine
                return false;
        }
        return false;
    }

private Q_SLOTS:
    void init()
    {
        failOnUnexpectedWarnings({ QStringLiteral("[EntityCard] Picture not loaded: ") });
        QVERIFY(_home.listen());
        _home.faults().clear();
        _home.clearRecords();
    }
    void cleanup() { _home.close(); }

    void shownPartIsTheMiddleInTheCardsShape_data()
    {
        QTest::addColumn<QSize>("picture");
        QTest::addColumn<QRect>("part");
        QTest::newRow("square") << QSize(1100, 1100) << QRect(0, 50, 1100, 1000);
        QTest::newRow("wide") << QSize(4000, 1000) << QRect(1450, 0, 1100, 1000);
        QTest::newRow("tall") << QSize(110, 3000) << QRect(0, 1450, 110, 100);
        QTest::newRow("the card's shape") << QSize(220, 200) << QRect(0, 0, 220, 200);
    }
    void shownPartIsTheMiddleInTheCardsShape()
    {
        QFETCH(QSize, picture);
        QFETCH(QRect, part);
        QCOMPARE(EntityPictureLoader::shownPart(picture, QSize(110, 100)), part);
    }

    // A picture of any size is kept at no more than the largest card's size,
    // so it stays cached and is fetched and decoded once however often the
    // cards repaint (before, a 4300 x 4300 one was larger than the whole
    // cache and was fetched again on every paint).
    void everyPictureIsKeptAtACardsSize_data()
    {
        QTest::addColumn<QStringList>("paths");
        QTest::newRow("small") << QStringList { u"/local/door.png"_s };
        QTest::newRow("4300 x 4300") << QStringList { u"/local/poster_4300x4300.png"_s };
        QTest::newRow("two 12 MP snapshots")
            << QStringList { u"/local/front_4000x3000.png"_s, u"/local/back_4000x3000.png"_s };
        QTest::newRow("a panorama") << QStringList { u"/local/bay_6000x300.png"_s };
    }
    void everyPictureIsKeptAtACardsSize()
    {
        QFETCH(QStringList, paths);
        EntityPictureLoader loader;
        const QSize largest = (QSizeF(EntityGridView::largestCellSize()) * screenRatio()).toSize();
        loader.setLargestCard(EntityGridView::largestCellSize());
        for (const QString &path : paths)
            QVERIFY2(loads(loader, requestFor(path)), qPrintable(path));
        for (int paint = 0; paint < 20; ++paint) {
            for (const QString &path : paths) {
                const QPixmap picture = loader.picture(requestFor(path));
                QVERIFY2(!picture.isNull(), qPrintable(path));
                QVERIFY(picture.width() <= largest.width() && picture.height() <= largest.height());
            }
        }
        for (const QString &path : paths)
            QCOMPARE(_home.requestsTo(path).size(), 1);
        const QPixmap poster = loader.picture(requestFor(paths.first()));
        if (paths.first().contains(u"4300"_s)) // scaled down to the card, in the card's shape
            QVERIFY(qAbs(poster.width() / qreal(poster.height()) - 1.1) < 0.02);
    }

    // A picture that failed (a server restarting) is asked for again after the
    // retry delay, and not before.
    void aFailedPictureIsTriedAgainLater_data()
    {
        QTest::addColumn<bool>("serverDown");
        QTest::newRow("server error") << false;
        QTest::newRow("server not listening") << true;
    }
    void aFailedPictureIsTriedAgainLater()
    {
        QFETCH(bool, serverDown);
        const QString path = u"/local/garage.png"_s;
        EntityPictureLoader loader;
        const QNetworkRequest request = requestFor(path);
        if (serverDown)
            _home.stopListening();
        else
            _home.faults().forceStatus(path, 500);
        QSignalSpy finished(&loader, &EntityPictureLoader::finished);
        QVERIFY(loader.picture(request).isNull());
        QVERIFY(finished.wait(10000));
        QVERIFY(loader.hasFailed(request.url()));
        // Within the delay: not asked again.
        QVERIFY(loader.picture(request).isNull());
        QVERIFY(!loader.isLoading(request.url()));
        const int asked = int(_home.requestsTo(path).size());
        QCOMPARE(asked, serverDown ? 0 : 1);
        // The server is back; after the delay the picture loads.
        if (serverDown)
            QVERIFY(_home.resumeListening());
        else
            _home.faults().clearHttpFault(path);
        loader.setRetryDelay(20);
        QVERIFY(loads(loader, request));
        QCOMPARE(_home.requestsTo(path).size(), asked + 1);
    }
};

QTEST_MAIN(TestEntityPictureLoader)
#include "test_entity_picture_loader.moc"
