#pragma once

#include "models/hass_entity.h"

#include <QPointer>
#include <QString>
#include <QWidget>

class QLabel;
class QToolButton;
class QVBoxLayout;

namespace quillane {

class AppState;
class ThemeProvider;

// What a dialog's content may reach besides its entity. Every member may be
// null in tests of dialogs that only show values.
struct EntityDialogContext {
    AppState *appState = nullptr; // the application's one state: service calls, settings
    ThemeProvider *theme = nullptr; // the light or dark choice, for colours that depend on it
};

// The content of one entity dialog, shown inside EntityDialogFrame. The frame
// hands it a newer entity (same id) whenever the application state reports a
// change of that id, so the content must update its widgets in place: a
// slider the user holds or a button being clicked must survive setEntity.
//
// The content draws the common frame itself through the protected helpers: a
// centred bold title (the entity's display name) at the top of the body
// column and a close button in the top-right corner, which inside a frame
// stays in view while the content scrolls.
class EntityDialogContent : public QWidget {
    Q_OBJECT
public:
    explicit EntityDialogContent(QWidget *parent = nullptr);
    ~EntityDialogContent() override;

    // Shows this entity. Called once right after construction and then with
    // every newer version of the same entity; never with null.
    virtual void setEntity(const EntityPtr &entity) = 0;

    // For the frame, which keeps it in view over the top-right corner while
    // the content scrolls.
    QWidget *closeButton() const;

Q_SIGNALS:
    // The content wants its dialog closed (the close button, or a dialog that
    // closes itself after its one action).
    void closeRequested();
    // A one-line message for the transient message bar of the screen beneath
    // the dialog; it may be sent just before closeRequested.
    void messageRequested(const QString &text);

protected:
    // The body column below the title; add the dialog's own rows here.
    QVBoxLayout *body() const { return _body; }
    // The title line: the display name, centred, bold, in a small headline size.
    void setTitle(const QString &title);

    void resizeEvent(QResizeEvent *event) override;

private:
    QVBoxLayout *_body;
    QLabel *_title;
    QToolButton *_close;
};

// The dialog every domain without a dialog of its own opens: the title and
// "State: " followed by the state in upper case. It has no controls.
class BaseEntityDialog final : public EntityDialogContent {
    Q_OBJECT
public:
    explicit BaseEntityDialog(QWidget *parent = nullptr);
    void setEntity(const EntityPtr &entity) override;

private:
    QLabel *_state;
};

// The dialog that each domain opens; several domains may share one.
enum class EntityDialogKind {
    light,
    switchDevice,
    climate,
    cover,
    mediaPlayer,
    alarmPanel,
    lock,
    vacuum,
    weather,
    camera,
    executable, // script, automation
    button,
    conversation, // the assistant chat
    base, // every other domain
};

// The dialog of a domain (the entity id's text before the first "."), compared exactly.
EntityDialogKind entityDialogKind(const QString &domain);

// Builds the content for the entity's domain and shows the entity in it.
// Never returns null: a domain without a dialog of its own gets BaseEntityDialog.
EntityDialogContent *createEntityDialogContent(
    const EntityPtr &entity, const EntityDialogContext &context, QWidget *parent = nullptr);

} // namespace quillane
