/*
 * Implements the email-and-password sign-in screen on an AuthPage. The constructor builds and
 * wires the card's fields and buttons, then fills in a saved email in the background. Sign-in,
 * password reset and the email load each run as a detached coroutine that watches the screen
 * through a QPointer, so a result that arrives after the screen is destroyed is dropped.
 * _isLoading blocks a second sign-in while one is running. A failure shows its text on the card
 * and re-enables the button, and signInFinished is emitted after either outcome.
 */
#include "screens/account/login_screen.h"

#include "screens/account/auth_card.h"
#include "screens/account/signup_screen.h"
#include "services/firebase_service.h"
#include "services/user_preferences_service.h"
#include "ui/kit/app_theme.h"
#include "ui/kit/buttons.h"
#include "ui/kit/message_bar.h"
#include "ui/kit/page_stack.h"
#include "ui/kit/plain_text.h"
#include "ui/kit/pulsing_logo.h"
#include "ui/kit/text_field.h"
#include "ui/kit/ui_tasks.h"
#include "utils/app_error.h"
#include "utils/logging.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

namespace quillane::ui {

QString LoginScreen::validateEmail(const QString &text)
{
    // An empty result means valid. Only an "@" is required, so "a@" passes.
    if (text.isEmpty())
        return QStringLiteral("Please enter your email");
    if (!text.contains(QLatin1Char('@')))
        return QStringLiteral("Please enter a valid email");
    return QString();
}

QString LoginScreen::validatePassword(const QString &text)
{
    return text.isEmpty() ? QStringLiteral("Please enter your password") : QString();
}

LoginScreen::LoginScreen(QWidget *parent)
    : LoginScreen(FirebaseService::instance(), UserPreferencesService::instance(), parent)
{
}

// The services are held by reference and handed to detached tasks, so they must outlive those
// tasks. The other constructor passes the singletons.
LoginScreen::LoginScreen(FirebaseService &firebase, UserPreferencesService &preferences, QWidget *parent)
    : QWidget(parent)
    , _firebase(firebase)
    , _preferences(preferences)
    , _page(new AuthPage(QStringLiteral("/1920/1080"), 0, this))
    , _errorBox(plainLabel())
    , _email(new TextField(QStringLiteral("Email"), QStringLiteral("email")))
    , _password(new TextField(QStringLiteral("Password"), QStringLiteral("lock")))
    , _eye(new IconButton(QStringLiteral("visibility"), 22))
    , _forgot(new TextButton(QStringLiteral("Forgot Password?")))
    , _signIn(new FilledButton(QStringLiteral("Sign In")))
    , _signUp(new TextButton(QStringLiteral("Sign Up")))
{
    setObjectName(QStringLiteral("LoginScreen"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(_page);

    QVBoxLayout *card = _page->card()->content();
    _page->card()->addHeading(PulsingLogo::logoPixmap(100, devicePixelRatioF()), QStringLiteral("Quillane"), 28,
        QStringLiteral("Simplifying Smart Living"));

    _errorBox->setObjectName(QStringLiteral("errorBox"));
    _errorBox->setWordWrap(true);
    // Stays hidden until setError gets non-empty text.
    _errorBox->hide();
    card->addWidget(_errorBox);

    _email->setValidator(&LoginScreen::validateEmail);
    _email->edit()->setInputMethodHints(Qt::ImhEmailCharactersOnly);
    _email->edit()->setObjectName(QStringLiteral("emailField"));
    card->addWidget(_email);

    _password->setValidator(&LoginScreen::validatePassword);
    _password->setObscured(true);
    _eye->setPadding(4);
    _password->setTrailingButton(_eye);
    card->addWidget(_password);

    auto *forgotRow = new QHBoxLayout;
    forgotRow->addStretch(1);
    forgotRow->addWidget(_forgot);
    card->addLayout(forgotRow);

    _signIn->setColors(AuthCard::orange(), Qt::white);
    card->addWidget(_signIn);

    auto *signUpRow = new QHBoxLayout;
    signUpRow->addStretch(1);
    signUpRow->addWidget(new QLabel(QStringLiteral("Don't have an account? ")));
    signUpRow->addWidget(_signUp);
    signUpRow->addStretch(1);
    card->addLayout(signUpRow);
    _forgot->setColor(AuthCard::orange().darker(115));
    _signUp->setColor(AuthCard::orange().darker(115));
    _signUp->setObjectName(QStringLiteral("signUpButton"));

    // The form's focus group: the fields and buttons, in reading order.
    setTabOrder(_email->edit(), _password->edit());
    // The eye button sits between the password field and the link, so Tab reaches it after the
    // password.
    setTabOrder(_password->edit(), _eye);
    setTabOrder(_eye, _forgot);
    setTabOrder(_forgot, _signIn);
    setTabOrder(_signIn, _signUp);

    // The filters let eventFilter see the Select key in both fields.
    for (TextField *field : { _email, _password })
        field->edit()->installEventFilter(this);
    // Return in the email field moves to the password field, and Return in the password field
    // submits.
    connect(_email->edit(), &QLineEdit::returnPressed, this, [this] { _password->edit()->setFocus(); });
    connect(_password->edit(), &QLineEdit::returnPressed, this, [this] { _handleSignIn(); });
    connect(_eye, &QAbstractButton::clicked, this, [this] { toggleObscured(); });
    connect(_forgot, &QAbstractButton::clicked, this, [this] { _handleForgotPassword(); });
    connect(_signIn, &QAbstractButton::clicked, this, [this] { _handleSignIn(); });
    connect(_signUp, &QAbstractButton::clicked, this, [this] {
        // Without an enclosing PageStack the click does nothing. The sign-up screen gets only the
        // auth service.
        if (PageStack *stack = PageStack::of(this))
            stack->push(new SignUpScreen(_firebase));
    });
    // Runs last, once _email exists, since the task may set its text.
    _loadSavedEmail();
}

QString LoginScreen::errorMessage() const
{
    // Empty while the box is hidden, even if old text is still in the label.
    return _errorBox->isHidden() ? QString() : _errorBox->text();
}

void LoginScreen::showTokenLeftBehind()
{
    // Twice the default duration, since the message is longer.
    MessageBar::show(this,
        QStringLiteral("Signed out, but the stored Home Assistant access could not be removed. "
                       "Removing it will be retried at the next start."),
        2 * MessageBar::defaultDurationMs);
}

void LoginScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The e-mail field takes the focus when the screen opens.
    if (!_focusedOnce) {
        _focusedOnce = true;
        _email->edit()->setFocus(Qt::OtherFocusReason);
    }
}

bool LoginScreen::eventFilter(QObject *watched, QEvent *event)
{
    // Select on a field puts the focus into that field and is consumed.
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Select) {
        // Only line edits are filtered here, and every other event falls through to the base
        // class.
        if (auto *edit = qobject_cast<QLineEdit *>(watched)) {
            edit->setFocus(Qt::OtherFocusReason);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void LoginScreen::toggleObscured()
{
    _obscurePassword = !_obscurePassword;
    _password->setObscured(_obscurePassword);
    // The icon shows the action the next click will take: "visibility" while the password is
    // hidden.
    _eye->setIconName(_obscurePassword ? QStringLiteral("visibility") : QStringLiteral("visibility_off"));
}

void LoginScreen::_loadSavedEmail()
{
    // The lambda is called at once with its values as parameters, so they live in the coroutine
    // frame after startDetached returns. The QPointer is null if the screen has gone.
    startDetached([](QPointer<LoginScreen> self, UserPreferencesService &preferences) -> QCoro::Task<> {
        const std::optional<QString> saved = co_await preferences.getSavedEmail();
        // An absent or empty saved email leaves the field as it is.
        if (self && saved && !saved->isEmpty())
            self->_email->setText(*saved);
    }(this, _preferences));
}

void LoginScreen::setLoading(bool loading)
{
    _isLoading = loading;
    _signIn->setLoading(loading);
}

void LoginScreen::setError(const QString &text)
{
    const AppTheme &theme = ThemeController::instance().current();
    // The style sheet is rebuilt on every call so it picks up the current theme's colours.
    _errorBox->setStyleSheet(QStringLiteral("QLabel#errorBox { background: %1; color: %2; border-radius: 8px; "
                                            "padding: 12px; }")
                                 .arg(theme.errorContainer.name(), theme.onErrorContainer.name()));
    _errorBox->setText(text);
    _errorBox->setVisible(!text.isEmpty());
}

void LoginScreen::_handleSignIn()
{
    // A sign-in already running: a second submit (Return in the password field) is ignored.
    if (_isLoading)
        return;
    // Both fields are validated before the check, so each can show its own error.
    const bool emailValid = _email->validate();
    const bool passwordValid = _password->validate();
    if (!emailValid || !passwordValid)
        return;
    setLoading(true);
    setError(QString());
    // The email is trimmed and the password is kept exactly as typed.
    const QString email = _email->text().trimmed();
    const QString password = _password->text();
    startDetached([](QPointer<LoginScreen> self, FirebaseService &firebase, UserPreferencesService &preferences,
                      QString email, QString password) -> QCoro::Task<> {
        std::optional<QString> failure;
        try {
            // The email is saved only after sign-in succeeds. An exception from either call
            // becomes the failure text.
            co_await firebase.signInWithEmailAndPassword(email, password);
            co_await preferences.saveEmail(email);
        } catch (...) {
            failure = errorText(std::current_exception());
        }
        // If the screen is gone, nothing is shown and no signal is emitted.
        if (!self)
            co_return;
        // On success the button stays in its loading state, while signInFinished is emitted after
        // either outcome.
        if (failure) {
            logging::info(lcUi, QStringLiteral("[LoginScreen] Sign-in failed: ") + *failure);
            self->setError(*failure);
            self->setLoading(false);
        }
        Q_EMIT self->signInFinished();
    }(this, _firebase, _preferences, email, password));
}

void LoginScreen::_handleForgotPassword()
{
    const QString email = _email->text().trimmed();
    // This checks only for an empty field, not for an "@" as validateEmail does.
    if (email.isEmpty()) {
        MessageBar::show(this, QStringLiteral("Please enter your email address"));
        return;
    }
    startDetached([](QPointer<LoginScreen> self, FirebaseService &firebase, QString email) -> QCoro::Task<> {
        std::optional<QString> failure;
        try {
            co_await firebase.sendPasswordResetEmail(email);
        } catch (...) {
            failure = errorText(std::current_exception());
        }
        if (!self)
            co_return;
        // The message bar reports the failure text or the confirmation, and only while the screen
        // still exists.
        MessageBar::show(self,
            failure ? QStringLiteral("Error: ") + *failure
                    : QStringLiteral("Password reset email sent. Check your inbox."));
    }(this, _firebase, email));
}

} // namespace quillane::ui
