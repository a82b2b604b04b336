#pragma once

#include <QByteArray>
#include <QList>
#include <QSize>
#include <QString>

// Pictures the home serves: camera frames (JPEG) and small entity pictures
// (PNG), drawn once and kept.
namespace simhome::images {

// A short loop of JPEG frames of a moving scene, different for each camera
// (320x240 unless another size is asked for).
const QList<QByteArray> &cameraFrames(const QString &cameraId, QSize size = QSize(320, 240));
// A PNG picture whose colour follows the name; 64x64 unless the name ends in
// "_<width>x<height>.png".
QByteArray picture(const QString &name);
// A JPEG picture whose colour follows the name; 160x120 unless the name ends
// in "_<width>x<height>.jpg".
QByteArray photo(const QString &name);

} // namespace simhome::images
