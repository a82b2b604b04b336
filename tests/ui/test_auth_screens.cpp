// The sign-in and sign-up screens against the Auth Emulator, with the
// background picture from a loopback image server.
#include "plugins/host_plugins.h"
#include "screens/account/auth_card.h"
#include "screens/account/login_screen.h"
#include "screens/account/signup_screen.h"
#include "screens/common/network_image.h"
#include "services/firebase_service.h"
#include "services/preferences_store.h"
#include "services/user_preferences_service.h"
#include "support/auth_emulator.h"
#include "support/focus_walk.h"
#include "support/memory_credential_store.h"
#include "support/pixels.h"
#include "support/screenshots.h"
#include "support/task_runner.h"
#include "support/warnings.h"
#include "ui/kit/activation_keys.h"
#include "ui/kit/app_theme.h"
#include "ui/kit/buttons.h"
#include "ui/kit/message_bar.h"
#include "ui/kit/page_stack.h"
#include "ui/kit/progress_circle.h"
#include "ui/kit/text_field.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPointer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace quillane;
using namespace quillane::ui;

namespace {

// Serves one small landscape picture for every request and remembers the paths asked for.
// "/endless" gets a body without length that goes on while the client reads
// (up to endlessBound).
class ImageServer : public QObject {
public:
    // 512 MiB cap so a client that keeps reading still sees the stream end. At 256 KiB a chunk,
    // that is 2048 chunks.
    static constexpr qint64 endlessBound = 512 * 1024 * 1024;
    // The request target of every request in arrival order, e.g. "/1920/1080"; tests clear it
    // before they check it.
    QStringList paths;
    // Body bytes queued for the current /endless stream; reset each time a stream starts.
    qint64 endlessWritten = 0;
    // Set once the /endless socket disconnects, whichever side closed it.
    bool endlessClosed = false;

    ImageServer()
    {
        // The red channel rises with x from 40 to 229 and the blue channel falls with y from 200
        // to 95, so every value stays within 0..255.
        QImage image(64, 36, QImage::Format_RGB32);
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                image.setPixelColor(x, y, QColor(40 + x * 3, 120, 200 - y * 3));
        // The picture is encoded once into _png and the same bytes answer every request.
        QBuffer buffer(&_png);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        // Listens on any free loopback port; address() reads the port the server was given.
        _server.listen(QHostAddress::LocalHost);
        connect(&_server, &QTcpServer::newConnection, this, [this] {
            // Drains every pending connection, because one newConnection signal can cover several.
            // Using the socket as the connection context ties the handler's life to that socket.
            while (QTcpSocket *socket = _server.nextPendingConnection())
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { answer(socket); });
        });
    }

    QString address() const { return QStringLiteral("http://127.0.0.1:%1").arg(_server.serverPort()); }

private:
    // Takes whatever has arrived as the whole request. The path is the second space-separated
    // field, so "GET /1920/1080 HTTP/1.1" gives "/1920/1080"; a shorter request gives an empty
    // path.
    void answer(QTcpSocket *socket)
    {
        const QByteArray request = socket->readAll();
        paths << QString::fromLatin1(request.split(' ').value(1));
        if (paths.last() == QLatin1String("/endless")) {
            streamEndlessly(socket);
            return;
        }
        // With a Content-Length and Connection: close, the client knows where the body ends.
        // disconnectFromHost closes only after the queued bytes have been written.
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nCache-Control: no-store\r\nContent-Length: "
            + QByteArray::number(_png.size()) + "\r\nConnection: close\r\n\r\n" + _png);
        socket->disconnectFromHost();
    }

    // The headers carry no Content-Length, so the body ends only when the connection closes.
    void streamEndlessly(QTcpSocket *socket)
    {
        endlessWritten = 0;
        endlessClosed = false;
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nCache-Control: no-store\r\n"
                      "Connection: close\r\n\r\n");
        const QByteArray chunk(256 * 1024, 'x');
        const auto more = [this, socket, chunk] {
            // Keeps at most 1 MiB on its way; stops by itself at the bound.
            while (socket->bytesToWrite() < 1024 * 1024 && endlessWritten < endlessBound) {
                socket->write(chunk);
                endlessWritten += chunk.size();
            }
            if (endlessWritten >= endlessBound)
                socket->disconnectFromHost();
        };
        // Each bytesWritten refills the queue, so the server writes only as fast as the client
        // drains it.
        connect(socket, &QTcpSocket::bytesWritten, socket, more);
        // Also fires when the client drops the connection first, which is how the oversize test
        // sees the load give up.
        connect(socket, &QTcpSocket::disconnected, this, [this] { endlessClosed = true; });
        // The first call fills the queue; after that, bytesWritten keeps the stream going.
        more();
    }

    QTcpServer _server;
    QByteArray _png;
};

// The account service's client, counting the sign-in requests it passes on.
class CountingAuth : public AccountAuthPlugin {
public:
    // Passes every call to the real plugin. It counts sign-in requests and keeps each sign-up
    // address exactly as the screen sent it.
    explicit CountingAuth(std::shared_ptr<AccountAuthPlugin> real)
        : _real(std::move(real))
    {
    }
    int signIns = 0;
    QStringList createdEmails;
    AuthState currentUser() const override { return _real->currentUser(); }
    std::unique_ptr<AuthStateStream> authStateChanges() override { return _real->authStateChanges(); }
    QCoro::Task<UserCredential> signInWithEmailAndPassword(QString email, QString password) override
    {
        // Counted before forwarding, so attempts that fail are counted as well.
        ++signIns;
        return _real->signInWithEmailAndPassword(email, password);
    }
    QCoro::Task<UserCredential> createUserWithEmailAndPassword(QString email, QString password) override
    {
        createdEmails << email;
        return _real->createUserWithEmailAndPassword(email, password);
    }
    QCoro::Task<> sendPasswordResetEmail(QString email) override { return _real->sendPasswordResetEmail(email); }
    QCoro::Task<> signOut() override { return _real->signOut(); }
    QCoro::Task<QString> getIdToken(bool forceRefresh) override { return _real->getIdToken(forceRefresh); }

private:
    std::shared_ptr<AccountAuthPlugin> _real;
};

} // namespace

// The emulator and the image server are made once for the case. The store, services, window and
// page stack are rebuilt for each test.
class TestAuthScreens : public QObject {
    Q_OBJECT

    std::unique_ptr<AuthEmulator> _emulator;
    std::unique_ptr<ImageServer> _images;
    std::unique_ptr<QTemporaryDir> _dir;
    std::unique_ptr<PreferencesStore> _store;
    std::unique_ptr<UserPreferencesService> _preferences;
    std::unique_ptr<PluginRegistrar> _registrar;
    // Shared with FirebaseService, so the test can read the counts of the requests that service
    // passed on.
    std::shared_ptr<CountingAuth> _auth;
    std::unique_ptr<FirebaseService> _firebase;
    std::unique_ptr<QMainWindow> _window;
    // Owned by the window as its central widget, so it goes away when cleanup() resets the window.
    PageStack *_pages = nullptr;

    // Each call puts a new sign-in screen at the root of the stack and shows the window.
    LoginScreen *openLogin()
    {
        auto *screen = new LoginScreen(*_firebase, *_preferences);
        _pages->setRoot(screen);
        _window->show();
        return screen;
    }

    // Focuses and clears the field, then sends real key clicks, so the text arrives the way typing
    // does.
    static void type(TextField *field, const QString &text)
    {
        field->edit()->setFocus();
        field->edit()->clear();
        QTest::keyClicks(field->edit(), text);
    }

private Q_SLOTS:
    void initTestCase()
    {
        ActivationKeys::install();
        const QString address = AuthEmulator::address();
        if (address.isEmpty())
            QFAIL(qPrintable(AuthEmulator::missingReason()));
        _emulator = std::make_unique<AuthEmulator>(address);
        // Deletes this case's emulator accounts before the tests run, and again in
        // cleanupTestCase(), so addresses never collide.
        _emulator->deleteOwnAccounts();
        _images = std::make_unique<ImageServer>();
        // Points every sign-in background at the local image server.
        SignInBackground::setBaseUrl(_images->address());
    }

    void cleanupTestCase()
    {
        if (_emulator)
            _emulator->deleteOwnAccounts();
    }

    void init()
    {
        // No warnings are listed here, so any warning fails the test.
        failOnUnexpectedWarnings();
        _dir = std::make_unique<QTemporaryDir>();
        _store = std::make_unique<PreferencesStore>(_dir->filePath(QStringLiteral("prefs.json")));
        _preferences = std::make_unique<UserPreferencesService>(_store.get());
        _registrar = std::make_unique<PluginRegistrar>();
        HostPluginOptions options;
        options.credentials = std::make_shared<MemoryCredentialStore>();
        options.auth = FirebaseAuthConfig::emulator(_emulator->hostAndPort());
        registerHostPlugins(*_registrar, options);
        auto app = _registrar->find<CloudAppPlugin>();
        QVERIFY(runTask(app->initializeApp(FirebaseService::firebaseOptions())).succeeded());
        _auth = std::make_shared<CountingAuth>(app->auth());
        _firebase = std::make_unique<FirebaseService>(_auth);
        _window = std::make_unique<QMainWindow>();
        _window->resize(1000, 760);
        _pages = new PageStack;
        _window->setCentralWidget(_pages);
    }

    void cleanup()
    {
        // The window goes first, so the screens built over the Firebase service are gone before
        // the service is.
        _window.reset();
        _firebase.reset();
    }

    // An empty message means the text passes. A lone "@" passes the email check, any non-empty
    // sign-in password passes, and a sign-up password needs at least 6 characters: "12345" fails
    // and "123456" passes.
    void validators_data()
    {
        QTest::addColumn<QString>("validator");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("message");
        QTest::newRow("email empty") << "email" << QString() << QStringLiteral("Please enter your email");
        QTest::newRow("email without @") << "email" << QStringLiteral("me.example.org")
                                         << QStringLiteral("Please enter a valid email");
        QTest::newRow("any text with @") << "email" << QStringLiteral("@") << QString();
        QTest::newRow("sign-in password empty")
            << "password" << QString() << QStringLiteral("Please enter your password");
        QTest::newRow("sign-in password short") << "password" << QStringLiteral("a") << QString();
        QTest::newRow("sign-up password empty")
            << "new password" << QString() << QStringLiteral("Please enter a password");
        QTest::newRow("sign-up password of 5")
            << "new password" << QStringLiteral("12345") << QStringLiteral("Password must be at least 6 characters");
        QTest::newRow("sign-up password of 6") << "new password" << QStringLiteral("123456") << QString();
    }

    // The validator column picks which static check to run; the third value means the sign-up
    // password check.
    void validators()
    {
        QFETCH(QString, validator);
        QFETCH(QString, text);
        QFETCH(QString, message);
        if (validator == QLatin1String("email"))
            QCOMPARE(LoginScreen::validateEmail(text), message);
        else if (validator == QLatin1String("password"))
            QCOMPARE(LoginScreen::validatePassword(text), message);
        else
            QCOMPARE(SignUpScreen::validatePassword(text), message);
    }

    void anEmptyFormShowsItsMessagesAndSendsNothing()
    {
        LoginScreen *screen = openLogin();
        screen->signInButton()->click();
        QCOMPARE(screen->emailField()->errorText(), QStringLiteral("Please enter your email"));
        QCOMPARE(screen->passwordField()->errorText(), QStringLiteral("Please enter your password"));
        QVERIFY(!screen->isLoading());
        // An empty form stops before any sign-in request reaches the service.
        QCOMPARE(_auth->signIns, 0);
    }

    // The messages under the fields show in the theme's error colour on the
    // card, not in the card's text colour, in both themes.
    void validationMessagesShowInTheErrorColour_data()
    {
        QTest::addColumn<bool>("signUp");
        QTest::addColumn<bool>("dark");
        // Four rows: each screen in each theme.
        for (const bool signUp : { false, true })
            for (const bool dark : { false, true })
                QTest::addRow("%s, %s", signUp ? "sign-up" : "sign-in", dark ? "dark" : "light") << signUp << dark;
    }
    void validationMessagesShowInTheErrorColour()
    {
        QFETCH(bool, signUp);
        QFETCH(bool, dark);
        // The theme is applied before the screen is built, so the screen is drawn in it from the
        // start.
        ThemeController::instance().apply(dark ? AppTheme::dark_() : AppTheme::light());
        LoginScreen *login = openLogin();
        TextField *email = login->emailField();
        QAbstractButton *submit = login->signInButton();
        if (signUp) {
            QTest::mouseClick(login->signUpButton(), Qt::LeftButton);
            auto *screen = qobject_cast<SignUpScreen *>(_pages->top());
            QVERIFY(screen);
            email = screen->emailField();
            submit = screen->signUpButton();
        }
        // The window must be exposed before the grab below paints real pixels.
        QVERIFY(QTest::qWaitForWindowExposed(_window.get()));
        QTest::mouseClick(submit, Qt::LeftButton);
        QCOMPARE(email->errorText(), QStringLiteral("Please enter your email"));
        auto *message = email->findChild<QLabel *>(QStringLiteral("fieldError"));
        QVERIFY(message && message->isVisible());
        const QImage shot
            = _window->grab(QRect(message->mapTo(_window.get(), QPoint(0, 0)), message->size())).toImage();
        // The light theme is restored before the checks, so a failing check does not leave dark
        // for later tests.
        ThemeController::instance().apply(AppTheme::light());
        shot.save(screenshotPath(signUp ? QStringLiteral("signup_field_error") : QStringLiteral("login_field_error")));
        // Passes when more than 20 pixels lie within 24 of the error colour and none within 48 of
        // the card text colour.
        QVERIFY2(pixelsNear(shot, theme().error, 24) > 20, "the message in the error colour");
        QCOMPARE(pixelsNear(shot, theme().authText, 48), 0);
    }

    void aFailedSignInShowsTheSentenceAndTheNextAttemptClearsIt()
    {
        const QString email = _emulator->newEmail(QStringLiteral("signin"));
        _emulator->createAccount(email, QStringLiteral("right-password"));
        LoginScreen *screen = openLogin();
        QTRY_COMPARE(QApplication::focusWidget(), screen->emailField()->edit()); // focused on opening
        // Blanks are typed around the address; the address remembered after the successful sign-in
        // is the trimmed one.
        type(screen->emailField(), QStringLiteral("  ") + email + QStringLiteral(" "));
        QTest::keyClick(screen->emailField()->edit(), Qt::Key_Return); // moves on to the password
        QCOMPARE(QApplication::focusWidget(), screen->passwordField()->edit());
        QTest::keyClicks(screen->passwordField()->edit(), QStringLiteral("wrong-password"));
        QSignalSpy finished(screen, &LoginScreen::signInFinished);
        QTest::keyClick(screen->passwordField()->edit(), Qt::Key_Return);
        // Loading starts as soon as Return is pressed, before the emulator answers.
        QVERIFY(screen->isLoading());
        QVERIFY(!screen->signInButton()->isEnabled());
        QVERIFY(screen->signInButton()->progressCircle()->isVisible());
        QTRY_COMPARE(finished.count(), 1);
        QCOMPARE(screen->errorMessage(), QStringLiteral("Incorrect password."));
        QVERIFY(!screen->isLoading());
        screen->grab().save(screenshotPath(QStringLiteral("login_error")));

        type(screen->passwordField(), QStringLiteral("right-password"));
        screen->signInButton()->click();
        QCOMPARE(screen->errorMessage(), QString()); // gone as soon as the attempt starts
        QTRY_COMPARE(finished.count(), 2);
        QCOMPARE(screen->errorMessage(), QString());
        QVERIFY(screen->isLoading()); // stays set: the account check replaces the screen
        QCOMPARE(_firebase->currentUser()->email, email);
        QCOMPARE(_store->getString(QStringLiteral("user_pref_email")), std::optional<QString>(email)); // trimmed
        // Two requests: the failed attempt and the successful one.
        QCOMPARE(_auth->signIns, 2);
        QVERIFY(runTask(_firebase->signOut()).succeeded());
    }

    void aSecondSubmitWhileSigningInIsIgnored()
    {
        const QString email = _emulator->newEmail(QStringLiteral("twice"));
        _emulator->createAccount(email, QStringLiteral("password-1"));
        LoginScreen *screen = openLogin();
        type(screen->emailField(), email);
        type(screen->passwordField(), QStringLiteral("password-1"));
        QSignalSpy finished(screen, &LoginScreen::signInFinished);
        QTest::keyClick(screen->passwordField()->edit(), Qt::Key_Return);
        // The second Return arrives while the first sign-in is still loading, so only one request
        // goes out.
        QTest::keyClick(screen->passwordField()->edit(), Qt::Key_Return);
        QTRY_COMPARE(finished.count(), 1);
        QCOMPARE(_auth->signIns, 1);
        QVERIFY(runTask(_firebase->signOut()).succeeded());
    }

    void theRememberedAddressFillsTheField_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("expected");
        QTest::newRow("remembered") << QStringLiteral("me@example.org") << QStringLiteral("me@example.org");
        QTest::newRow("empty changes nothing") << QString() << QStringLiteral("typed");
    }

    void theRememberedAddressFillsTheField()
    {
        QFETCH(QString, stored);
        QFETCH(QString, expected);
        // The address is stored before the screen is built, so the screen's read finds it.
        _store->setString(QStringLiteral("user_pref_email"), stored);
        // The read ends on the next turn of the event loop; typing came first.
        auto *screen = new LoginScreen(*_firebase, *_preferences);
        _pages->setRoot(screen);
        // The "typed" row always types. The remembered row types only if the read has not filled
        // the field yet, and the remembered address must then replace the typed text.
        if (expected == QLatin1String("typed") || screen->emailField()->text().isEmpty())
            screen->emailField()->setText(QStringLiteral("typed"));
        QTRY_COMPARE(screen->emailField()->text(), expected);
    }

    void theEyeButtonShowsAndHidesThePassword()
    {
        LoginScreen *screen = openLogin();
        QVERIFY(screen->passwordField()->isObscured());
        QCOMPARE(screen->eyeButton()->iconName(), QStringLiteral("visibility"));
        // The window must be active before the button can take keyboard focus.
        QVERIFY(QTest::qWaitForWindowActive(_window.get()));
        screen->eyeButton()->setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), screen->eyeButton());
        // Both Select and Return toggle the eye button, and each toggle also switches its icon.
        QTest::keyClick(screen->eyeButton(), Qt::Key_Select);
        QVERIFY(!screen->passwordField()->isObscured());
        QCOMPARE(screen->eyeButton()->iconName(), QStringLiteral("visibility_off"));
        QTest::keyClick(screen->eyeButton(), Qt::Key_Return);
        QVERIFY(screen->passwordField()->isObscured());
    }

    void forgotPassword_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("account");
        QTest::addColumn<QString>("message");
        // Blanks only give a local message and send nothing. A text without @ still goes to the
        // service and comes back with its error. The account row types the address with blanks
        // around it.
        QTest::newRow("only blanks") << QStringLiteral("   ") << false
                                     << QStringLiteral("Please enter your email address");
        QTest::newRow("an account") << QString() << true
                                    << QStringLiteral("Password reset email sent. Check your inbox.");
        QTest::newRow("no @ still asks the service")
            << QStringLiteral("not-an-address") << false << QStringLiteral("Error: No user found with this email.");
    }

    void forgotPassword()
    {
        QFETCH(QString, typed);
        QFETCH(bool, account);
        QFETCH(QString, message);
        const QString email = _emulator->newEmail(QStringLiteral("reset"));
        if (account)
            _emulator->createAccount(email, QStringLiteral("password-1"));
        LoginScreen *screen = openLogin();
        type(screen->emailField(), account ? QStringLiteral(" ") + email + QStringLiteral(" ") : typed);
        screen->forgotPasswordButton()->click();
        QTRY_VERIFY(MessageBar::current(screen));
        QCOMPARE(MessageBar::current(screen)->text(), message);
        // Resets are counted for the bare address; the rows without an account expect none.
        QCOMPARE(_emulator->passwordResetCount(email), account ? 1 : 0);
        QVERIFY(!screen->isLoading());
        QCOMPARE(screen->errorMessage(), QString());
    }

    void theBackgroundIsLoadedFromTheImageService()
    {
        _images->paths.clear();
        LoginScreen *screen = openLogin();
        auto *background = screen->findChild<CoverImage *>();
        QVERIFY(background);
        QTRY_VERIFY(background->isLoaded());
        // The sign-in background asks for /1920/1080; the sign-up screen asks for the same size
        // with sig=1.
        QVERIFY(_images->paths.contains(QStringLiteral("/1920/1080")));
        screen->signUpButton()->click();
        auto *signUp = qobject_cast<SignUpScreen *>(_pages->top());
        QVERIFY(signUp);
        auto *signUpBackground = signUp->findChild<CoverImage *>();
        QTRY_VERIFY(signUpBackground->isLoaded());
        QVERIFY(_images->paths.contains(QStringLiteral("/1920/1080?sig=1")));
        _window->grab().save(screenshotPath(QStringLiteral("signup")));
    }

    // Tab walks each form's controls in reading order and Shift+Tab walks
    // them back; the pages beneath and the background take no stop.
    void tabWalksTheFormInReadingOrder_data()
    {
        QTest::addColumn<bool>("signUp");
        QTest::newRow("sign-in") << false;
        QTest::newRow("sign-up") << true;
    }
    void tabWalksTheFormInReadingOrder()
    {
        QFETCH(bool, signUp);
        LoginScreen *login = openLogin();
        QVERIFY(QTest::qWaitForWindowActive(_window.get()));
        QList<QWidget *> expected { login->emailField()->edit(), login->passwordField()->edit(), login->eyeButton(),
            login->forgotPasswordButton(), login->signInButton(), login->signUpButton() };
        if (signUp) {
            login->signUpButton()->click();
            auto *screen = qobject_cast<SignUpScreen *>(_pages->top());
            QVERIFY(screen);
            QTRY_VERIFY(screen->isVisible() && !login->isVisible());
            expected = { screen->backButton(), screen->emailField()->edit(), screen->passwordField()->edit(),
                screen->confirmField()->edit(), screen->signUpButton(), screen->logInButton() };
        }
        // readingOrderFault names the first stop that breaks reading order, so a failure says
        // where the walk went wrong.
        const QList<QWidget *> forwards = focusWalk(expected.first());
        QVERIFY2(readingOrderFault(forwards).isEmpty(), qPrintable(readingOrderFault(forwards)));
        QCOMPARE(forwards, expected);
        // Shift+Tab from the first stop wraps to the last and walks down to the second: for six
        // stops 0..5 the walk is 0,5,4,3,2,1.
        QList<QWidget *> backwards { expected.first() };
        for (qsizetype i = expected.size() - 1; i > 0; --i)
            backwards.append(expected[i]);
        QCOMPARE(focusWalk(expected.first(), true), backwards);
    }

    // The person who presses Tab after the address types the password into
    // the password field, hidden.
    void tabAfterTheAddressLeadsToThePassword()
    {
        LoginScreen *screen = openLogin();
        QVERIFY(QTest::qWaitForWindowActive(_window.get()));
        QLineEdit *email = screen->emailField()->edit();
        email->setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), email);
        QTest::keyClicks(email, QStringLiteral("someone@example.org"));
        // Tab goes to whatever holds focus at that moment, as it would for a person.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("secret-1"));
        QCOMPARE(email->text(), QStringLiteral("someone@example.org"));
        QCOMPARE(screen->passwordField()->edit()->text(), QStringLiteral("secret-1"));
        QCOMPARE(screen->passwordField()->edit()->echoMode(), QLineEdit::Password);
    }

    void anUnreachableBackgroundLeavesBlack()
    {
        QTcpServer closed;
        // A port that was listened on and then closed has nothing behind it, so the connection is
        // refused.
        closed.listen(QHostAddress::LocalHost);
        const quint16 port = closed.serverPort();
        closed.close();
        SignInBackground::setBaseUrl(QStringLiteral("http://127.0.0.1:%1").arg(port));
        CoverImage image(SignInBackground::url(QStringLiteral("/1920/1080")), 0.6);
        image.resize(200, 100);
        QTRY_VERIFY(image.hasFinished());
        QVERIFY(!image.isLoaded());
        // With no picture, the widget's centre pixel is plain black.
        QCOMPARE(image.grab().toImage().pixelColor(100, 50), QColor(Qt::black));
        // Puts the base address back for later tests.
        SignInBackground::setBaseUrl(_images->address());
    }

    // A background body that never ends stops the load at the picture limit.
    void anOversizedBackgroundIsCutOff_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("no length, never ending") << QStringLiteral("/endless");
    }
    void anOversizedBackgroundIsCutOff()
    {
        QFETCH(QString, path);
        // The load ends at the size limit, long before its transfer time-out;
        // a load that does not is named here, well inside the test's own limit.
        const auto load = startTask(NetworkImageLoader::instance().load(SignInBackground::url(path), 30000));
        QVERIFY2(QTest::qWaitFor([&] { return load->done; }, 20000), "the load did not end within 20 s");
        QVERIFY(load->succeeded());
        // The load ends without an error but with a null image.
        QVERIFY(load->value->isNull());
        if (path == QLatin1String("/endless")) {
            // The server sees the end at its next write, which a busy machine may delay.
            QVERIFY2(QTest::qWaitFor([&] { return _images->endlessClosed; }, 20000),
                "the server did not see the end within 20 s");
            // The server can run ahead of the client by what it has queued, so the bound allows
            // four times the loader's limit.
            QVERIFY2(_images->endlessWritten < 4 * NetworkImageLoader::maxBytes,
                qPrintable(QString::number(_images->endlessWritten)));
        }
    }

    void signUpChecksTheFormAndPassesTheAddressAsTyped()
    {
        LoginScreen *login = openLogin();
        login->signUpButton()->click();
        auto *screen = qobject_cast<SignUpScreen *>(_pages->top());
        QVERIFY(screen);
        type(screen->emailField(), QStringLiteral("someone@example.org"));
        type(screen->passwordField(), QStringLiteral("123456"));
        screen->signUpButton()->click();
        // The confirm field is still empty, so the form stops locally and sends nothing.
        QCOMPARE(screen->confirmField()->errorText(), QStringLiteral("Passwords do not match"));
        QVERIFY(!screen->isLoading());

        // An address taken already: the sentence in red.
        const QString taken = _emulator->newEmail(QStringLiteral("taken"));
        _emulator->createAccount(taken, QStringLiteral("password-1"));
        type(screen->emailField(), taken);
        type(screen->confirmField(), QStringLiteral("123456"));
        QSignalSpy finished(screen, &SignUpScreen::signUpFinished);
        screen->signUpButton()->click();
        QVERIFY(screen->isLoading());
        QTRY_COMPARE(finished.count(), 1);
        QCOMPARE(screen->errorMessage(), QStringLiteral("An account already exists with this email."));
        QVERIFY(!screen->isLoading());
        _window->grab().save(screenshotPath(QStringLiteral("signup_error")));

        // Blanks around the address reach the account service as typed.
        const QString email = _emulator->newEmail(QStringLiteral("signup"));
        // The QPointer turns null when the screen is deleted, which shows the screen closed
        // itself.
        QPointer<SignUpScreen> guard(screen);
        type(screen->emailField(), QStringLiteral(" ") + email);
        screen->signUpButton()->click();
        QTRY_VERIFY(guard.isNull()); // closed itself after creating the account
        // The leading blank reaches the account service unchanged.
        QCOMPARE(_auth->createdEmails.last(), QStringLiteral(" ") + email);
        QCOMPARE(_pages->top(), login);
        QVERIFY(_firebase->currentUser());
        // A sign-up does not remember the address the way a sign-in does.
        QCOMPARE(_store->getString(QStringLiteral("user_pref_email")), std::nullopt); // not remembered
        QVERIFY(runTask(_firebase->signOut()).succeeded());
    }

    void logInAndTheBackArrowCloseTheSignUpScreen()
    {
        LoginScreen *login = openLogin();
        // Pass 0 closes the sign-up screen with the log-in button, pass 1 with the back arrow;
        // each pass must return to the sign-in screen.
        for (int button = 0; button < 2; ++button) {
            login->signUpButton()->click();
            QPointer<SignUpScreen> screen = qobject_cast<SignUpScreen *>(_pages->top());
            QVERIFY(screen);
            (button == 0 ? static_cast<QAbstractButton *>(screen->logInButton()) : screen->backButton())->click();
            QTRY_VERIFY(screen.isNull());
            QCOMPARE(_pages->top(), login);
        }
    }

    void theLoginScreenInBothThemes()
    {
        for (const bool dark : { false, true }) {
            ThemeController::instance().apply(dark ? AppTheme::dark_() : AppTheme::light());
            // The second pass replaces the first screen at the root of the stack and shoots it in
            // dark.
            LoginScreen *screen = openLogin();
            QTRY_VERIFY(screen->findChild<CoverImage *>()->isLoaded());
            _window->grab().save(screenshotPath(dark ? QStringLiteral("login_dark") : QStringLiteral("login_light")));
        }
        // Restores the global light theme for later tests.
        ThemeController::instance().apply(AppTheme::light());
    }
};

// Creates the application and runs each private slot as a test, with init() and cleanup() around
// each one.
QTEST_MAIN(TestAuthScreens)
#include "test_auth_screens.moc"
