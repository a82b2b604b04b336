/*
 * Builds the sign-up form on an AuthPage: a white top bar laid over the background, a heading, an
 * error label hidden until a failure, three validated fields, and sign-up, log-in and back
 * buttons. _handleSignUp validates all fields, then runs the account creation in a detached
 * coroutine that checks the screen still exists through QPointer. On failure the coroutine shows
 * the error text and ends the loading state; on success it closes the screen. The log-in and back
 * buttons only close the screen on its PageStack.
 */
#include "screens/account/signup_screen.h"

#include "screens/account/auth_card.h"
#include "screens/account/login_screen.h"
#include "services/firebase_service.h"
#include "ui/kit/buttons.h"
#include "ui/kit/material_icons.h"
#include "ui/kit/page_stack.h"
#include "ui/kit/plain_text.h"
#include "ui/kit/text_field.h"
#include "ui/kit/ui_tasks.h"
#include "utils/app_error.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

namespace quillane::ui {
namespace {
constexpr int cardTop = 100;
}

// Empty input is reported before the length check. For example, "abcde" (5 characters) gets the
// length message, while "abcdef" returns an empty string, which means valid.
QString SignUpScreen::validatePassword(const QString &text)
{
    if (text.isEmpty())
        return QStringLiteral("Please enter a password");
    if (text.size() < 6)
        return QStringLiteral("Password must be at least 6 characters");
    return QString();
}

// Delegates to the main constructor with the FirebaseService singleton.
SignUpScreen::SignUpScreen(QWidget *parent)
    : SignUpScreen(FirebaseService::instance(), parent)
{
}

SignUpScreen::SignUpScreen(FirebaseService &firebase, QWidget *parent)
    : QWidget(parent)
    , _firebase(firebase)
    , _page(new AuthPage(QStringLiteral("/1920/1080?sig=1"), cardTop, this))
    , _error(plainLabel())
    , _email(new TextField(QStringLiteral("Email"), QStringLiteral("email")))
    , _password(new TextField(QStringLiteral("Password"), QStringLiteral("lock")))
    , _confirm(new TextField(QStringLiteral("Confirm Password"), QStringLiteral("lock_outline")))
    , _signUp(new FilledButton(QStringLiteral("Sign Up")))
    , _logIn(new TextButton(QStringLiteral("Already have an account? Log In")))
    , _back(new IconButton(QStringLiteral("arrow_back"), 24))
{
    setObjectName(QStringLiteral("SignUpScreen"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(_page);

    // The transparent top bar over the background.
    auto *bar = new QWidget(_page);
    bar->setObjectName(QStringLiteral("topBar"));
    auto *barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(4, 4, 16, 4);
    _back->setColor(Qt::white);
    _back->setToolTip(QStringLiteral("Back"));
    barRow->addWidget(_back);
    auto *title = new QLabel(QStringLiteral("Create Account"));
    QFont titleFont = title->font();
    titleFont.setPixelSize(22);
    title->setFont(titleFont);
    title->setStyleSheet(QStringLiteral("color: white;"));
    barRow->addWidget(title);
    barRow->addStretch(1);
    // The bar is a child of _page and not in any layout. It gets a fixed geometry 2000 pixels wide
    // to span the window and is raised above the page contents.
    bar->setGeometry(0, 0, 2000, 56);
    bar->raise();

    QVBoxLayout *card = _page->card()->content();
    _page->card()->addHeading(
        MaterialIcons::pixmap(QStringLiteral("home_outlined"), 60, AuthCard::orange(), devicePixelRatioF()),
        QStringLiteral("Join Quillane"), 24, QStringLiteral("Manage your smart home seamlessly."));

    _error->setObjectName(QStringLiteral("error"));
    _error->setAlignment(Qt::AlignCenter);
    _error->setWordWrap(true);
    _error->setProperty("failure", true);
    _error->hide();
    card->addWidget(_error);

    _email->setValidator(&LoginScreen::validateEmail);
    card->addWidget(_email);
    _password->setValidator(&SignUpScreen::validatePassword);
    _password->setObscured(true);
    card->addWidget(_password);
    // The lambda reads the password field at each validation, so the confirmation is compared with
    // the current password, not the one present at construction.
    _confirm->setValidator([this](const QString &text) {
        return text != _password->text() ? QStringLiteral("Passwords do not match") : QString();
    });
    _confirm->setObscured(true);
    card->addWidget(_confirm);

    _signUp->setColors(AuthCard::orange(), Qt::white);
    QFont bold = _signUp->font();
    bold.setBold(true);
    _signUp->setFont(bold);
    card->addWidget(_signUp);
    _logIn->setColor(AuthCard::orange().darker(115));
    _logIn->setObjectName(QStringLiteral("logInButton"));
    card->addWidget(_logIn, 0, Qt::AlignHCenter);

    connect(_signUp, &QAbstractButton::clicked, this, [this] { _handleSignUp(); });
    connect(_logIn, &QAbstractButton::clicked, this, [this] { closeScreen(); });
    connect(_back, &QAbstractButton::clicked, this, [this] { closeScreen(); });
}

QString SignUpScreen::errorMessage() const
{
    // A hidden error label reports an empty message even if stale text remains in it.
    return _error->isHidden() ? QString() : _error->text();
}

void SignUpScreen::closeScreen()
{
    if (PageStack *stack = PageStack::of(this))
        stack->close(this);
}

void SignUpScreen::setLoading(bool loading)
{
    _isLoading = loading;
    _signUp->setLoading(loading);
}

void SignUpScreen::_handleSignUp()
{
    // Clicks during a pending request are ignored, so only one account creation runs at a time.
    if (_isLoading)
        return;
    // All three fields are validated before the results are combined, so each invalid field shows
    // its own message in the same click.
    const bool emailValid = _email->validate();
    const bool passwordValid = _password->validate();
    const bool confirmValid = _confirm->validate();
    if (!emailValid || !passwordValid || !confirmValid)
        return;
    setLoading(true);
    // Any error from an earlier attempt is cleared before the new request starts.
    _error->clear();
    _error->hide();
    startDetached(
        [](QPointer<SignUpScreen> self, FirebaseService &firebase, QString email, QString password) -> QCoro::Task<> {
            std::optional<QString> failure;
            try {
                co_await firebase.createUserWithEmailAndPassword(email, password);
            } catch (...) {
                failure = errorText(std::current_exception());
            }
            // If the screen was destroyed during the request, there is nothing left to update.
            if (!self)
                co_return;
            if (failure) {
                self->_error->setText(*failure);
                self->_error->show();
                // The loading state is reset only on failure; on success the screen closes
                // instead.
                self->setLoading(false);
                Q_EMIT self->signUpFinished();
                co_return;
            }
            // The signal is emitted before closing, so listeners receive it while the screen still
            // exists.
            Q_EMIT self->signUpFinished();
            self->closeScreen();
        }(this, _firebase, _email->text(), _password->text()));
}

} // namespace quillane::ui
