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
