#pragma once

#include "rules/account_screen_rules.h"
#include "services/quillane_api_service.h"

#include <QList>
#include <QPointer>
#include <QWidget>

class QAbstractButton;
class QLabel;
class QStackedWidget;
class QVBoxLayout;

namespace quillane {
class AppState;
}

namespace quillane::ui {

class TopBar;

// The choice among the systems of one account: a progress view while
// AppState is loading, its error with "Try Again" and "Log Out", a hint with
// "Refresh" when the account has no systems, else one card per system with a
// "Use" button. Follows AppState's changes; keeps no state of its own.
class SystemSelectionScreen : public QWidget {
    Q_OBJECT
public:
    // withBack: shown inside the pushed set-up screen (the bar has a back arrow).
    explicit SystemSelectionScreen(AppState &appState, bool withBack, QWidget *parent = nullptr);

    accountscreens::SelectionView shownView() const { return _shown; }
    TopBar *topBar() const { return _topBar; }

Q_SIGNALS:
    void backRequested();

private:
    void refresh();
    void rebuildCards();
    // A click on the button runs the automatic configuration again.
    void retryOnClick(QAbstractButton *button);
    QWidget *buildLoading();
    QWidget *buildError();
    QWidget *buildEmpty();
    QWidget *buildList();

    QPointer<AppState> _appState;
    TopBar *_topBar;
    QStackedWidget *_views;
    QLabel *_errorText = nullptr;
    QVBoxLayout *_cardLayout = nullptr;
    // The buttons under the cards, which Tab reaches after the cards' own.
    QWidget *_refreshList = nullptr;
    QWidget *_listLogOut = nullptr;
    QList<SystemListItem> _cardSystems;
    accountscreens::SelectionView _shown = accountscreens::SelectionView::loading;
};

} // namespace quillane::ui
