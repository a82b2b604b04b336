#pragma once

#include "rules/account_screen_rules.h"

#include <QPointer>
#include <QWidget>

class QLabel;
class QStackedWidget;

namespace quillane {
class AppState;
}

namespace quillane::ui {

class SystemSelectionScreen;
class TopBar;

// The account set-up screen, pushed from the dashboard's connection-failure
// view: it sends the person to the management portal, retries the automatic
// configuration or logs out, and shows the system selection in its place
// while AppState asks for a choice. It stays open until the person goes back.
class SetupScreen : public QWidget {
    Q_OBJECT
public:
    explicit SetupScreen(AppState &appState, QWidget *parent = nullptr);

    accountscreens::SetupView shownView() const { return _shown; }
    SystemSelectionScreen *selection() const { return _selection; }
    TopBar *topBar() const { return _topBar; }

private:
    void refresh();
    void closeSelf();

    QPointer<AppState> _appState;
    QStackedWidget *_pages;
    SystemSelectionScreen *_selection;
    TopBar *_topBar = nullptr;
    QStackedWidget *_states = nullptr; // discovering / prompt
    QLabel *_message = nullptr;
    accountscreens::SetupView _shown = accountscreens::SetupView::prompt;
};

} // namespace quillane::ui
