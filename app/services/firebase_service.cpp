/*
 * Wraps the account authentication plugin in one process-wide FirebaseService. initialize finds
 * the CloudAppPlugin in the registrar, initializes the app with options from the build settings
 * and stores the app's auth client in the shared instance; each step logs its failure and rethrows
 * it. Until that has succeeded _auth is empty: the reading methods answer as signed out, signOut
 * does nothing, and sign-in, account creation and password reset throw "Firebase not initialized".
 * Those three requests pass through _translated, which turns an AuthError into an AppError
 * carrying a readable sentence from _handleAuthException.
 */
#include "firebase_service.h"

#include "plugin_api/build_settings.h"
#include "utils/app_error.h"
#include "utils/logging.h"

#include <utility>

namespace quillane {
namespace {

const QString notInitialized = QStringLiteral("Firebase not initialized");

// The failure lines end with the error's text. (C++ exceptions carry no stack
// trace, so the line break and stack trace that would follow are left out.)
void logFailure(const QString &what, std::exception_ptr error)
{
    qCWarning(lcCore).noquote() << what + errorText(error);
}

} // namespace

FirebaseService &FirebaseService::instance()
{
    // Never destroyed: its client is a Qt object that must not outlive the
    // application object.
    static FirebaseService *shared = new FirebaseService;
    return *shared;
}

FirebaseOptions FirebaseService::firebaseOptions()
{
    return FirebaseOptions {
        .apiKey = QString::fromUtf8(build::firebaseApiKey),
        .appId = QString::fromUtf8(build::firebaseAppId),
        .messagingSenderId = QString::fromUtf8(build::firebaseMessagingSenderId),
        .projectId = QString::fromUtf8(build::firebaseProjectId),
        .storageBucket = QString::fromUtf8(build::firebaseStorageBucket),
    };
}

QCoro::Task<> FirebaseService::initialize()
{
    // The form without arguments uses the process's plugin registrar.
    co_await initialize(PluginRegistrar::instance());
}

QCoro::Task<> FirebaseService::initialize(PluginRegistrar &registrar)
{
    const std::shared_ptr<CloudAppPlugin> app = registrar.find<CloudAppPlugin>();
    try {
        // Thrown inside the try, so a missing plugin is logged and rethrown like a failed
        // initialization.
        if (!app)
            throw AppError::exception(QStringLiteral("No CloudAppPlugin is registered"));
        co_await app->initializeApp(firebaseOptions());
    } catch (...) {
        logFailure(QStringLiteral("Firebase.initializeApp failed: "), std::current_exception());
        throw;
    }

    // The client goes to the shared instance, which every later call of instance() returns.
    FirebaseService &service = instance();
    try {
        std::shared_ptr<AccountAuthPlugin> client = app->auth();
        if (!client)
            throw AppError::exception(QStringLiteral("The default app has no authentication client"));
        // Set only when both steps succeeded; a failure leaves an earlier client in place.
        service._auth = std::move(client);
    } catch (...) {
        logFailure(QStringLiteral("FirebaseAuth.instance access failed: "), std::current_exception());
        throw;
    }
}

FirebaseService::FirebaseService(std::shared_ptr<AccountAuthPlugin> client)
    : _auth(std::move(client))
{
}

AuthState FirebaseService::currentUser() const
{
    // Without a client the user reads as signed out (no state).
    return _auth ? _auth->currentUser() : std::nullopt;
}

std::unique_ptr<AuthStateStream> FirebaseService::authStateChanges() const
{
    // A stream of one empty state, so a listener still receives an answer before initialization.
    if (!_auth)
        return AuthStateStream::single(std::nullopt);
    return _auth->authStateChanges();
}

template <typename T> QCoro::Task<T> FirebaseService::_translated(QCoro::Task<T> request)
{
    try {
        co_return co_await std::move(request);
    } catch (const AuthError &error) {
        // Only an AuthError is translated; other exceptions reach the caller unchanged.
        throw AppError::plain(_handleAuthException(error));
    }
}

QCoro::Task<UserCredential> FirebaseService::signInWithEmailAndPassword(QString email, QString password)
{
    if (!_auth)
        throw AppError::plain(notInitialized);
    // The password is registered with logging as a secret before the request is sent.
    logging::addSecret(password);
    co_return co_await _translated(_auth->signInWithEmailAndPassword(email, password));
}

QCoro::Task<UserCredential> FirebaseService::createUserWithEmailAndPassword(QString email, QString password)
{
    if (!_auth)
        throw AppError::plain(notInitialized);
    logging::addSecret(password);
    co_return co_await _translated(_auth->createUserWithEmailAndPassword(email, password));
}

QCoro::Task<> FirebaseService::sendPasswordResetEmail(QString email)
{
    if (!_auth)
        throw AppError::plain(notInitialized);
    co_await _translated(_auth->sendPasswordResetEmail(email));
}

QCoro::Task<> FirebaseService::signOut()
{
    if (!_auth)
        co_return;
    // Not passed through _translated: an AuthError from sign-out reaches the caller as it is.
    co_await _auth->signOut();
}

QString FirebaseService::_handleAuthException(const AuthError &error)
{
    // Tested in this order.
    static const std::pair<QLatin1String, QLatin1String> sentences[] = {
        { QLatin1String("user-not-found"), QLatin1String("No user found with this email.") },
        { QLatin1String("wrong-password"), QLatin1String("Incorrect password.") },
        { QLatin1String("email-already-in-use"), QLatin1String("An account already exists with this email.") },
        { QLatin1String("invalid-email"), QLatin1String("Invalid email address.") },
        { QLatin1String("weak-password"), QLatin1String("Password is too weak.") },
        { QLatin1String("user-disabled"), QLatin1String("This account has been disabled.") },
        { QLatin1String("too-many-requests"), QLatin1String("Too many requests. Please try again later.") },
    };
    // The first matching code wins; example: "wrong-password" gives "Incorrect password.".
    for (const auto &[code, sentence] : sentences) {
        if (error.code() == code)
            return sentence;
    }
    // An unknown code falls back to the error's own message, or the word null when it has none; a
    // message "quota" gives "Authentication error: quota".
    return QStringLiteral("Authentication error: ") + (error.message() ? *error.message() : QStringLiteral("null"));
}

} // namespace quillane
