#pragma once

#include <QPointer>
#include <QWidget>

class QAbstractButton;
class QLabel;

namespace quillane {
class AppState;
}

namespace quillane::ui {

class FilledButton;
class TopBar;

// The profile: the signed-in e-mail address, the Home Assistant address, the
// management portal and the support site, and logout. Rebuilt from AppState
// and the account service at every change; keeps no state of its own.
class ProfileScreen : public QWidget {
    Q_OBJECT
public:
    explicit ProfileScreen(AppState &appState, QWidget *parent = nullptr);

    QString emailText() const;
    // The second line of the "Home Assistant URL" entry.
    QString homeAssistantText() const;
    QAbstractButton *homeAssistantEntry() const { return _homeAssistant; }
    QAbstractButton *manageSystemEntry() const { return _manageSystem; }
    QAbstractButton *helpEntry() const { return _help; }
    FilledButton *logoutButton() const { return _logout; }

private:
    void refresh();
    void openHomeAssistant();

    QPointer<AppState> _appState;
    TopBar *_topBar;
    QLabel *_email;
    QAbstractButton *_homeAssistant;
    QAbstractButton *_manageSystem;
    QAbstractButton *_help;
    FilledButton *_logout;
};

} // namespace quillane::ui
