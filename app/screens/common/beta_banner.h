#pragma once

#include <QWidget>

class QLabel;

namespace quillane {
class PluginRegistrar;
class UserPreferencesService;
} // namespace quillane

namespace quillane::ui {

class IconButton;
class TextButton;

// The beta notice of the dashboard's top bar: expanded, a box with "BETA", a
// "Submit Feedback" link (a mail to the feedback address) and a close button;
// collapsed, a flask icon with a dot. The choice is kept in the preference
// "user_pref_beta_banner_expanded"; every new notice starts expanded and
// turns to the stored choice once it has been read.
//
//   bar->addWidget(new BetaBanner());
class BetaBanner : public QWidget {
    Q_OBJECT
public:
    explicit BetaBanner(QWidget *parent = nullptr);
    // On these preferences and plugins (tests).
    BetaBanner(UserPreferencesService &preferences, PluginRegistrar &registrar, QWidget *parent = nullptr);

    bool isExpanded() const { return _isExpanded; }
    // "mailto:<feedback address>?subject=Beta%20Feedback%20-%20Quillane%20App"
    static QUrl feedbackLink();

    IconButton *expandButton() const { return _expand; }
    TextButton *feedbackButton() const { return _feedback; }
    IconButton *closeButton() const { return _close; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void _loadExpandedState();
    void _setExpandedState(bool expanded);
    void _launchFeedbackEmail();
    void showState();
    void applyTheme();

    UserPreferencesService &_preferences;
    PluginRegistrar &_registrar;
    bool _isExpanded = true;
    QWidget *_box;
    QLabel *_flask;
    QLabel *_label;
    TextButton *_feedback;
    IconButton *_close;
    IconButton *_expand;
};

} // namespace quillane::ui
