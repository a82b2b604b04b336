#pragma once

#include <QDir>
#include <QString>

// Where a test saves a screenshot to look at: <build>/tests/screenshots/<name>.png
// (name may hold a sub-folder). Header-only: QT_TESTCASE_BUILDDIR is the test's own.
inline QString screenshotPath(const QString &name)
{
    const QString path = QStringLiteral(QT_TESTCASE_BUILDDIR "/screenshots/") + name + QStringLiteral(".png");
    QDir().mkpath(path.left(path.lastIndexOf(QLatin1Char('/'))));
    return path;
}
