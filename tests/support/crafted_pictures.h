#pragma once

// Small pictures whose header claims another size than their data holds, as
// a faulty or hostile camera or server may send: a few hundred bytes that
// claim a huge picture.

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageWriter>
#include <QSize>
#include <QtEndian>

namespace crafted {

inline QByteArray encoded(const QImage &image, const char *format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.write(image);
    return bytes;
}

// A 16 x 16 JPEG whose frame header claims `claimed`.
inline QByteArray jpegClaiming(QSize claimed)
{
    QImage image(16, 16, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes = encoded(image, "JPEG");
    // SOF0: FF C0, length (2), precision (1), height (2), width (2).
    const qsizetype frame = bytes.indexOf(QByteArrayLiteral("\xFF\xC0"));
    if (frame < 0)
        return QByteArray();
    qToBigEndian<quint16>(quint16(claimed.height()), bytes.data() + frame + 5);
    qToBigEndian<quint16>(quint16(claimed.width()), bytes.data() + frame + 7);
    return bytes;
}

// `jpeg` with an EXIF orientation flag (1: as stored; 3: to be turned half a
// turn; 6: a quarter clockwise; 8: a quarter counter-clockwise), as a camera
// writes a photo taken on its side.
inline QByteArray withOrientation(QByteArray jpeg, quint16 orientation)
{
    if (!jpeg.startsWith(QByteArrayLiteral("\xFF\xD8")))
        return QByteArray();
    // APP1: FF E1, length (2), "Exif" 0 0, then a big-endian TIFF header
    // ("MM", 42, the first directory at 8) and a directory of one entry:
    // tag 0x0112 (orientation), type 3 (short), count 1, the value, padding;
    // then no next directory.
    QByteArray exif = QByteArrayLiteral("Exif\0\0MM\0\x2A\0\0\0\x08"
                                        "\0\x01"
                                        "\x01\x12\0\x03\0\0\0\x01\0\0\0\0"
                                        "\0\0\0\0");
    qToBigEndian<quint16>(orientation, exif.data() + 6 + 8 + 2 + 8);
    QByteArray segment = QByteArrayLiteral("\xFF\xE1\0\0") + exif;
    qToBigEndian<quint16>(quint16(2 + exif.size()), segment.data() + 2);
    return jpeg.insert(2, segment);
}

// A `size` JPEG whose left half is red and right half blue, with an EXIF
// orientation flag: where the red half ends up tells how it was turned.
inline QByteArray halvesOriented(QSize size, quint16 orientation)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::blue);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width() / 2; ++x)
            image.setPixel(x, y, qRgb(255, 0, 0));
    return withOrientation(encoded(image, "JPEG"), orientation);
}

inline quint32 crc32(const char *data, qsizetype size)
{
    quint32 crc = 0xFFFFFFFFu;
    for (qsizetype i = 0; i < size; ++i) {
        crc ^= quint8(data[i]);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// A 16 x 16 grey PNG whose header chunk claims `claimed` (its checksum redone).
inline QByteArray pngClaiming(QSize claimed)
{
    QImage image(16, 16, QImage::Format_Grayscale8);
    image.fill(128);
    QByteArray bytes = encoded(image, "PNG");
    // Signature (8), then IHDR: length (4), "IHDR", width (4), height (4), 5 more bytes, CRC (4).
    char *header = bytes.data() + 12;
    qToBigEndian<quint32>(quint32(claimed.width()), header + 4);
    qToBigEndian<quint32>(quint32(claimed.height()), header + 8);
    qToBigEndian<quint32>(crc32(header, 4 + 13), header + 17);
    return bytes;
}

} // namespace crafted
