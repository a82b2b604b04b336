#pragma once

#include "ui/dialogs/entity_dialog.h"
#include "ui/kit/modal_overlay.h"

#include <QSize>

namespace quillane {

// The modal panel every entity dialog opens in (see ModalOverlay: the barrier,
// a corner radius of 24 and an inner margin of 24 around the content). The
// content is at most maximumContentSize wide and high, worked out once from
// the window's size when the dialog opens. A click on the barrier, Escape or
// the content's close request closes the dialog; closing deletes the frame.
//
// The frame follows its entity by id: while it is open it hands the content
// every newer version of that id that the application state reports, also
// after the card that opened it has left the grid; when the entity leaves the
// state the content keeps the version it had last.
class EntityDialogFrame final : public ModalOverlay {
    Q_OBJECT
public:
    // Opens the dialog for this entity over the window that holds `anchor`.
    // The frame is a child of that window and goes away with it.
    static EntityDialogFrame *open(const EntityPtr &entity, const EntityDialogContext &context, QWidget *anchor);

    // The size limits of a dialog's content for a window of this logical size:
    // width 0.9 x the window width up to 600, 600 up to 900, 800 above; height
    // 0.85 x the window height.
    static QSize maximumContentSize(QSize windowSize);

    // The entity dialog open in this widget's window, or null.
    static EntityDialogFrame *current(QWidget *widget);

    EntityDialogContent *content() const { return _content; }
    const QString &entityId() const { return _entityId; }

    // Hands the content a newer version of its entity; other ids are ignored.
    void updateEntity(const EntityPtr &entity);

public Q_SLOTS:
    void closeDialog() { dismiss(); }

Q_SIGNALS:
    // A message the content asked to show on the screen beneath.
    void messageRequested(const QString &text);

private:
    EntityDialogFrame(const EntityPtr &entity, const EntityDialogContext &context, QWidget *anchor);
    void followState();

    EntityDialogContext _context;
    QString _entityId;
    EntityDialogContent *_content;
    EntityPtr _shown;
};

} // namespace quillane
