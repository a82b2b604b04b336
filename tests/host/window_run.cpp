// One real-window run under Xvfb: starts quillane_desktop as a person does,
// beside the Auth Emulator and the simulated home and customer service, signs
// in with the demo account by typing and pressing Return (first with a wrong
// password), visits the sign-up screen by clicking its link, and saves
// screenshots of the X screen, in the light and the dark theme. The program
// logs where its named widgets are (QUILLANE_REPORT_WIDGETS) for the clicks.
#include "x_session.h"

#include "plugins/firebase_auth_plugin.h"
#include "services/credential_store.h"
#include "support/auth_emulator.h"
#include "support/task_runner.h"
#include "support/warnings.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <X11/keysym.h>

class WindowRun : public QObject {
    Q_OBJECT

    std::unique_ptr<AuthEmulator> _emulator;
    AppProcess _simhome;
    QString _customerUrl;
    QString _email;
    const QString _password = QStringLiteral("quillane-demo");

private Q_SLOTS:
    void init() { failOnUnexpectedWarnings(); }
    void initTestCase()
    {
        _emulator = AuthEmulator::withoutOwnAccounts();
        if (!_emulator)
            QFAIL(qPrintable(AuthEmulator::missingReason()));
        _email = _emulator->newEmail(QStringLiteral("demo"));
        _emulator->createAccount(_email, _password);
        _simhome.process.start(QStringLiteral(QUILLANE_SIMHOME),
            { QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--token"), QStringLiteral("window-run"),
                QStringLiteral("--customer-port"), QStringLiteral("0"), QStringLiteral("--demo-email"), _email });
        QVERIFY(_simhome.waitFor(QStringLiteral("customer service on ")));
        const auto match = QRegularExpression(QStringLiteral("customer service on (\\S+)")).match(_simhome.output);
        _customerUrl = match.captured(1);
        if (_customerUrl.endsWith(QLatin1Char('/')))
            _customerUrl.chop(1);
        QVERIFY(!_customerUrl.isEmpty());
    }

    void cleanupTestCase() { _simhome.stop(); }

    void signInByKeyboard_data()
    {
        QTest::addColumn<QString>("theme");
        QTest::newRow("light") << QStringLiteral("light");
        QTest::newRow("dark") << QStringLiteral("dark");
    }

    void signInByKeyboard()
    {
        QFETCH(QString, theme);
        XScreen screen;
        QVERIFY2(screen.isOpen(), "no X display: run under xvfb-run");
        // Each run starts signed out: the private keyring of the test services
        // forgets the previous run's sign-in and home token.
        quillane::KeychainCredentialStore keyring;
        runTask(keyring.removeSecret(QString(quillane::FirebaseAuthPlugin::refreshTokenEntry)));
        runTask(keyring.removeSecret(QStringLiteral("homeAssistantToken")));
        QTemporaryDir home;
        // A fresh preferences folder holding only the theme choice of this run.
        const QString dataDir = home.filePath(QStringLiteral("data/Quillane/Quillane"));
        QDir().mkpath(dataDir);
        QFile preferences(dataDir + QLatin1Char('/') + QStringLiteral(QUILLANE_PREFERENCES_FILE));
        QVERIFY(preferences.open(QIODevice::WriteOnly));
        const QString record = QStringLiteral("{\"themePreference\":\"%1\"}").arg(theme);
        preferences.write(QJsonDocument(QJsonObject { { QStringLiteral("app_settings"), record } }).toJson());
        preferences.close();
        QTcpServer closed;
        closed.listen(QHostAddress::LocalHost);
        const QString noImages = QStringLiteral("http://127.0.0.1:%1").arg(closed.serverPort());
        closed.close();

        AppProcess app;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        environment.insert(QStringLiteral("QUILLANE_AUTH_EMULATOR"), _emulator->hostAndPort());
        environment.insert(QStringLiteral("QUILLANE_CUSTOMER_API_URL"), _customerUrl);
        environment.insert(QStringLiteral("QUILLANE_BACKGROUND_IMAGE_URL"), noImages);
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
        environment.insert(
            QStringLiteral("QUILLANE_REPORT_WIDGETS"), QStringLiteral("signUpButton,logInButton,emailField"));
        app.process.setProcessEnvironment(environment);
        app.process.start(QStringLiteral(QUILLANE_DESKTOP), {});
        QVERIFY(app.process.waitForStarted());
        const QString prefix = screenshotFolder(QStringLiteral("window")) + QLatin1Char('/') + theme + QLatin1Char('_');

        QVERIFY2(app.waitFor(QStringLiteral("[Host] first frame")), qPrintable(app.output));
        // The first frame reaches the X screen a moment after it was drawn.
        QElapsedTimer shown;
        shown.start();
        QImage start = screen.capture();
        while (!start.isNull() && start.pixelColor(640, 100) == QColor(Qt::black) && shown.elapsed() < 5000) {
            QTest::qWait(20);
            start = screen.capture();
        }
        start.save(prefix + QStringLiteral("1_start.png"));
        // The account check decides once: a sign-in found here came from another
        // run using the same keyring entries.
        QVERIFY2(app.waitForAny({ QStringLiteral("[AccountCheck] Nobody is signed in"),
                     QStringLiteral("[AccountCheck] Signed in: the home page") })
                == QStringLiteral("[AccountCheck] Nobody is signed in"),
            qPrintable(app.output));
        QTest::qWait(300); // let the screen settle for the picture

        // The "Sign Up" link opens the sign-up screen; its "Log In" link comes back.
        const QPoint signUp = app.waitForWidget(QStringLiteral("signUpButton"), 1).center();
        QVERIFY2(!signUp.isNull(), qPrintable(app.output));
        const QImage signIn = screen.capture();
        screen.click(signUp);
        const QPoint logIn = app.waitForWidget(QStringLiteral("logInButton"), 1).center();
        QVERIFY2(!logIn.isNull(), qPrintable(app.output));
        const QImage signUpScreen = waitForNewScreen(screen, signIn);
        QVERIFY(!signUpScreen.isNull());
        signUpScreen.save(prefix + QStringLiteral("1b_sign_up.png"));
        screen.click(logIn);
        QVERIFY2(!app.waitForWidget(QStringLiteral("signUpButton"), 2).isEmpty(), qPrintable(app.output));
        QVERIFY(!waitForNewScreen(screen, signUpScreen).isNull());
        // The click left the focus on the link: give it back to the e-mail field.
        const QPoint emailField = app.waitForWidget(QStringLiteral("emailField"), 2).center();
        QVERIFY2(!emailField.isNull(), qPrintable(app.output));
        screen.click(emailField);

        // The e-mail field has the focus: type, Return moves to the password.
        screen.type(_email);
        screen.key(XK_Return);
        screen.type(QStringLiteral("wrong-password"));
        screen.key(XK_Return);
        QVERIFY2(
            app.waitFor(QStringLiteral("[LoginScreen] Sign-in failed: Incorrect password.")), qPrintable(app.output));
        QTest::qWait(300);
        screen.capture().save(prefix + QStringLiteral("2_sign_in_error.png"));

        // Clear the password and type the right one.
        for (int i = 0; i < 14; ++i)
            screen.key(XK_BackSpace);
        screen.type(_password);
        screen.key(XK_Return);
        QVERIFY2(app.waitFor(QStringLiteral("[AccountCheck] Signed in: the home page")), qPrintable(app.output));
        QVERIFY2(
            app.waitFor(QStringLiteral("[AppState] System configuration complete"), 60000), qPrintable(app.output));
        QTest::qWait(500);
        screen.capture().save(prefix + QStringLiteral("3_after_sign_in.png"));

        // Closing the window ends the program with 0.
        QVERIFY(screen.closeWindow(QStringLiteral("Quillane")));
        QVERIFY(app.process.waitForFinished(20000));
        QCOMPARE(app.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(app.process.exitCode(), 0);
    }
};

QTEST_GUILESS_MAIN(WindowRun)
#include "window_run.moc"
