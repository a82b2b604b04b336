/*
 * Runs itself twice over. eachCaseFailsOrPasses restarts this same executable with
 * QUILLANE_WARNING_PROBE set and a "probe:<tag>" argument, so the child runs only the matching
 * probe row. Each probe row triggers one kind of warning. The parent then checks that the child
 * started properly, whether its exit code is nonzero, and whether its output contains the failure
 * message. Both test functions share their rows through cases(), so every tag names a case on each
 * side.
 */
#include "support/warnings.h"

#include <QImage>
#include <QObject>
#include <QPainter>
#include <QProcess>
#include <QtTest>

// The check every test program makes in its init(): a warning nobody
// announced fails the test; an announced one, a line the program expects
// and the offscreen platform's limits do not. Each case runs in a child
// run of this program (its probe function), whose result is looked at here.
class TestUnexpectedWarnings : public QObject {
    Q_OBJECT
Q_SIGNALS:
    void somethingHappened();

private:
    static void cases()
    {
        // Marks which rows must make the child fail; rows marked false must let it pass.
        QTest::addColumn<bool>("fails");
        QTest::newRow("a connection to no such signal") << true;
        QTest::newRow("a painter without a device") << true;
        QTest::newRow("a line of the application's own log") << true;
        QTest::newRow("an announced line") << false;
        QTest::newRow("an expected line, twice") << false;
        QTest::newRow("the offscreen platform's limits") << false;
    }

private Q_SLOTS:
    // The expected lines logged below end in " 1" and " 2", so that row passes only if this text
    // matches more than one exact line, and does so more than once.
    void init() { failOnUnexpectedWarnings({ QStringLiteral("[Test] an expected retry") }); }

    void probe_data() { cases(); }
    void probe()
    {
        // In an ordinary run the probe rows are skipped, and only the parent function does real
        // work.
        if (qEnvironmentVariableIsEmpty("QUILLANE_WARNING_PROBE"))
            QSKIP("run in a child run by eachCaseFailsOrPasses");
        const QByteArray tag = QTest::currentDataTag();
        if (tag == "a connection to no such signal") {
            // The old string-based connect syntax checks the signal only at run time, so the
            // missing signal produces a Qt warning rather than a compile error.
            QObject::connect(this, SIGNAL(noSuchSignal()), this, SLOT(deleteLater()));
        } else if (tag == "a painter without a device") {
            QImage image;
            // A painter on a null image has no usable device, so Qt warns when it begins.
            QPainter painter(&image);
        } else if (tag == "a line of the application's own log") {
            qWarning("[Test] a failure nobody announced");
        } else if (tag == "an announced line") {
            QTest::ignoreMessage(QtWarningMsg, "[Test] the line this test brings about");
            qWarning("[Test] the line this test brings about");
        } else if (tag == "an expected line, twice") {
            qWarning("[Test] an expected retry 1");
            qWarning("[Test] an expected retry 2");
        } else {
            // This is the one row that falls into the final branch.
            qWarning("This plugin does not support propagateSizeHints()");
        }
    }

    void eachCaseFailsOrPasses_data() { cases(); }
    void eachCaseFailsOrPasses()
    {
        QFETCH(bool, fails);
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QUILLANE_WARNING_PROBE"), QStringLiteral("1"));
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(),
            { QStringLiteral("probe:") + QString::fromUtf8(QTest::currentDataTag()) });
        QVERIFY(child.waitForFinished(60000));
        const QString output = QString::fromUtf8(child.readAll());
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        // A passing initTestCase shows the child really ran its tests, so a nonzero exit comes
        // from the probe rather than from a failed start.
        QVERIFY2(
            output.contains(QStringLiteral("PASS   : TestUnexpectedWarnings::initTestCase()")), qPrintable(output));
        QVERIFY2((child.exitCode() != 0) == fails, qPrintable(output));
        // The failure text must appear exactly when the row is marked to fail.
        QCOMPARE(output.contains(QStringLiteral("Received a warning that resulted in a failure")), fails);
    }
};

QTEST_GUILESS_MAIN(TestUnexpectedWarnings)
#include "test_unexpected_warnings.moc"
