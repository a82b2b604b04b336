#pragma once

#include <QRegularExpression>
#include <QString>
#include <QTest>

// Tells the running test that the program is to log one warning beginning with
// this text: the test fails on any other warning, and when this one never comes.
inline void expectWarning(const QString &beginning)
{
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^") + QRegularExpression::escape(beginning)));
}
