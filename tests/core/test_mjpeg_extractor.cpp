/*
 * Feeds byte chunks to MjpegExtractor and checks, after each chunk, the newest complete picture
 * returned and how many pictures that chunk completed, then the bytes still held at the end. A
 * picture runs from a start marker to the first end marker after it. Boundaries, headers and junk
 * around pictures are skipped, and markers split across chunk edges still count. Two further tests
 * cover the limit on an unfinished picture and show that the limit only governs bytes held between
 * chunks.
 */
#include "support/warnings.h"
#include "utils/mjpeg_extractor.h"

#include <QTest>

using namespace quillane;

namespace {

// A stand-in picture: start marker, `fill` bytes without markers, end marker.
QByteArray picture(char fill, qsizetype size = 16)
{
    // With the default size, picture('a') is 2 + 16 + 2 = 20 bytes. The fill byte must not be
    // 0xFF, or it could form a marker.
    return QByteArray("\xFF\xD8", 2) + QByteArray(size, fill) + QByteArray("\xFF\xD9", 2);
}

// This wraps a picture the way a multipart stream frames it. For picture('a'), the boundary,
// headers and blank line take 64 bytes, so the picture occupies bytes 64 to 83 and the whole part
// is 86 bytes.
QByteArray part(const QByteArray &jpeg)
{
    return "--frameboundary\r\nContent-Type: image/jpg\r\nContent-Length: " + QByteArray::number(jpeg.size())
        + "\r\n\r\n" + jpeg + "\r\n";
}

} // namespace

class TestMjpegExtractor : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Any warning the extractor logs fails the test.
    void init() { failOnUnexpectedWarnings(); }
    void feed_data()
    {
        // All three per-chunk lists must have one entry per chunk, because feed() indexes them by
        // chunk number.
        QTest::addColumn<QList<QByteArray>>("chunks");
        // After each chunk: the newest picture it completed (empty: none), and how many it completed.
        QTest::addColumn<QList<QByteArray>>("newest");
        QTest::addColumn<QList<int>>("completed");
        // These are the bytes of an unfinished picture still held after the last chunk.
        QTest::addColumn<qsizetype>("pendingAtEnd");

        const QByteArray a = picture('a'), b = picture('b'), c = picture('c');
        const QByteArray none;

        QTest::newRow("boundary, headers and one picture")
            << QList<QByteArray> { part(a) } << QList<QByteArray> { a } << QList<int> { 1 } << qsizetype(0);
        QTest::newRow("picture over three chunks")
            << QList<QByteArray> { part(a).left(40), part(a).mid(40, 20), part(a).mid(60) }
            << QList<QByteArray> { none, none, a } << QList<int> { 0, 0, 1 } << qsizetype(0);
        // One chunk completing two pictures reports only the later one, with a count of 2. A
        // following chunk of bare CRLF completes nothing.
        QTest::newRow("two pictures in one chunk: the newest")
            << QList<QByteArray> { part(a) + part(b), QByteArray("\r\n") } << QList<QByteArray> { b, none }
            << QList<int> { 2, 0 } << qsizetype(0);
        QTest::newRow("three pictures, the last one split")
            << QList<QByteArray> { part(a) + part(b) + part(c).left(50), part(c).mid(50) } << QList<QByteArray> { b, c }
            << QList<int> { 2, 1 } << qsizetype(0);
        // The 0xFF at the end of the first chunk pairs with the first byte of the next chunk to
        // form the start marker, so a trailing 0xFF has to be kept across the chunk edge.
        QTest::newRow("start marker split over chunks")
            << QList<QByteArray> { QByteArray("junk\xFF", 5), a.mid(1) } << QList<QByteArray> { none, a }
            << QList<int> { 0, 1 } << qsizetype(0);
        // The first chunk stops one byte short of the end marker; its final byte, arriving alone,
        // completes the picture.
        QTest::newRow("end marker split over chunks")
            << QList<QByteArray> { a.chopped(1), a.right(1) } << QList<QByteArray> { none, a } << QList<int> { 0, 1 }
            << qsizetype(0);
        // Feeding one byte at a time, only the chunk holding the end marker's second byte
        // completes a picture. For part(a), the end marker starts at index 82, so chunk 83 reports
        // it.
        QTest::newRow("every byte its own chunk") <<
            [&] {
                QList<QByteArray> bytes;
                for (char byte : part(a))
                    bytes << QByteArray(1, byte);
                return bytes;
            }() <<
            [&] {
                // Default-constructed entries are empty arrays, which here mean that no picture is
                // reported.
                QList<QByteArray> seen(part(a).size());
                seen[part(a).indexOf(QByteArray("\xFF\xD9", 2)) + 1] = a;
                return seen;
            }() <<
            [&] {
                QList<int> counts(part(a).size(), 0);
                counts[part(a).indexOf(QByteArray("\xFF\xD9", 2)) + 1] = 1;
                return counts;
            }() << qsizetype(0);
        // An 0xFF followed by anything but the start byte does not open a picture.
        QTest::newRow("junk before the start marker") << QList<QByteArray> { QByteArray("\x01\xFF\x00junk", 7) + a }
                                                      << QList<QByteArray> { a } << QList<int> { 1 } << qsizetype(0);
        // An end marker with no open picture is dropped, and junk outside a picture is not held,
        // so 0 bytes are pending.
        QTest::newRow("end marker before any start yields nothing")
            << QList<QByteArray> { QByteArray("xx\xFF\xD9yy", 6), QByteArray("zz") } << QList<QByteArray> { none, none }
            << QList<int> { 0, 0 } << qsizetype(0);
        // Of the doubled 0xFF, only the one next to the start byte begins the picture, so the
        // result is the 5 bytes starting there.
        QTest::newRow("doubled FF before the start marker")
            << QList<QByteArray> { QByteArray("\xFF\xFF\xD8", 3) + QByteArray("x\xFF\xD9", 3) }
            << QList<QByteArray> { QByteArray("\xFF\xD8x\xFF\xD9", 5) } << QList<int> { 1 } << qsizetype(0);
        // A second start marker inside an open picture neither restarts it nor ends it: all 8
        // bytes come back as one picture.
        QTest::newRow("a start marker inside a picture is data") << QList<QByteArray> { QByteArray("\xFF\xD8"
                                                                                                   "1\xFF\xD8"
                                                                                                   "2\xFF\xD9",
            8) }
                                                                 << QList<QByteArray> { QByteArray("\xFF\xD8"
                                                                                                   "1\xFF\xD8"
                                                                                                   "2\xFF\xD9",
                                                                        8) }
                                                                 << QList<int> { 1 } << qsizetype(0);
        // The first end marker closes the picture at 8 bytes. The trailing "B" and end marker then
        // have no open picture and are dropped, as in the row above.
        QTest::newRow("embedded thumbnail ends the picture early") << QList<QByteArray> { QByteArray("\xFF\xD8"
                                                                                                     "A\xFF\xD8"
                                                                                                     "t\xFF\xD9"
                                                                                                     "B\xFF\xD9",
            11) }
                                                                   << QList<QByteArray> { QByteArray("\xFF\xD8"
                                                                                                     "A\xFF\xD8"
                                                                                                     "t\xFF\xD9",
                                                                          8) }
                                                                   << QList<int> { 1 } << qsizetype(0);
        // The second chunk ends 10 bytes after b's start marker: the marker plus 8 fill bytes,
        // which is exactly the 10 bytes pending.
        QTest::newRow("stream ends half-way through a picture")
            << QList<QByteArray> { part(a), part(b).left(part(b).indexOf(QByteArray("\xFF\xD8", 2)) + 10) }
            << QList<QByteArray> { a, none } << QList<int> { 1, 0 } << qsizetype(10);
        // A boundary line alone leaves nothing pending, since nothing is held before a start
        // marker.
        QTest::newRow("stream ends before the first picture")
            << QList<QByteArray> { QByteArray("--frameboundary\r\n") } << QList<QByteArray> { none } << QList<int> { 0 }
            << qsizetype(0);
        // Empty chunks complete nothing and do not disturb a picture between them.
        QTest::newRow("empty chunks") << QList<QByteArray> { QByteArray(), a, QByteArray() }
                                      << QList<QByteArray> { none, a, none } << QList<int> { 0, 1, 0 } << qsizetype(0);
    }

    void feed()
    {
        QFETCH(QList<QByteArray>, chunks);
        QFETCH(QList<QByteArray>, newest);
        QFETCH(QList<int>, completed);
        QFETCH(qsizetype, pendingAtEnd);

        MjpegExtractor extractor;
        for (qsizetype i = 0; i < chunks.size(); ++i) {
            const MjpegExtractor::Result result = extractor.feed(chunks.at(i));
            // Hex with spaces makes a mismatch readable in the failure output.
            QCOMPARE(result.newest.toHex(' '), newest.at(i).toHex(' '));
            QCOMPARE(result.completed, completed.at(i));
        }
        QCOMPARE(extractor.pendingBytes(), pendingAtEnd);
    }

    // A picture that never completes is held up to 10 MiB; one byte more drops it.
    void unfinishedPictureBound()
    {
        MjpegExtractor extractor;
        const qsizetype bound = MjpegExtractor::defaultMaxPictureBytes;
        // The constant is 10 × 1024 × 1024 bytes.
        QCOMPARE(bound, qsizetype(10485760));
        // The opening is the 17-byte boundary line, a 2-byte blank line and the 2-byte start
        // marker, 21 bytes in all. Counting from the marker, 2 + (bound − 2) bytes reach exactly
        // the bound.
        QByteArray opening("--frameboundary\r\n\r\n\xFF\xD8", 21);
        extractor.feed(opening);
        extractor.feed(QByteArray(bound - 2, 'x'));
        QCOMPARE(extractor.pendingBytes(), bound);
        QCOMPARE(extractor.droppedPictures(), 0);

        // One byte past the bound drops the held picture, frees its bytes and counts the drop.
        extractor.feed(QByteArray(1, 'x'));
        QCOMPARE(extractor.pendingBytes(), qsizetype(0));
        QCOMPARE(extractor.droppedPictures(), 1);

        // The end of the dropped picture is no picture; the next whole one is.
        QVERIFY(extractor.feed(QByteArray("yy\xFF\xD9", 4)).newest.isEmpty());
        // After the drop, a complete part is extracted normally again.
        const QByteArray next = picture('n');
        QCOMPARE(extractor.feed(part(next)).newest, next);
    }

    // A picture larger than the bound that completes within one chunk is still taken.
    void largePictureInOneChunk()
    {
        // With a bound of 64, a 204-byte picture arriving whole in one chunk is never held between
        // chunks, so it is returned and not dropped.
        MjpegExtractor extractor(64);
        const QByteArray big = picture('b', 200);
        const MjpegExtractor::Result result = extractor.feed(part(big));
        QCOMPARE(result.newest, big);
        QCOMPARE(extractor.droppedPictures(), 0);
    }
};

QTEST_GUILESS_MAIN(TestMjpegExtractor)
#include "test_mjpeg_extractor.moc"
