#pragma once

#include "widgets/entity_dialog.h"

#include <QPointer>
#include <QSize>
#include <QWidget>

namespace quillane {

// The modal panel every entity dialog opens in: a barrier of black at 54 %
// over the whole window, and centred on it a panel in the dialog background
// colour with a corner radius of 24, an elevation shadow and an inner margin
// of 24 around the content. The content is at most maximumContentSize wide and
// high, worked out once from the window's size when the dialog opens, and is
// otherwise as large as it needs. A click on the barrier, Escape or the
// content's close request closes the dialog; closing deletes the frame.
//
// The frame follows its entity by id: while it is open it hands the content
// every newer version of that id that the application state reports, also
// after the card that opened it has left the grid; when the entity leaves the
// state the content keeps the version it had last.
class EntityDialogFrame final : public QWidget {
    Q_OBJECT
public:
    // Opens the dialog for this entity over the window that holds `anchor`.
    // The frame is a child of that window and goes away with it.
    static EntityDialogFrame *open(const EntityPtr &entity, const EntityDialogContext &context, QWidget *anchor);

    // The size limits of a dialog's content for a window of this logical size:
    // width 0.9 x the window width up to 600, 600 up to 900, 800 above; height
    // 0.85 x the window height.
    static QSize maximumContentSize(QSize windowSize);

    // The dialog open in this window, or null.
    static EntityDialogFrame *current(QWidget *window);

    EntityDialogContent *content() const { return _content; }
    const QString &entityId() const { return _entityId; }
    QRect panelGeometry() const;

    // Hands the content a newer version of its entity; other ids are ignored.
    void updateEntity(const EntityPtr &entity);

public Q_SLOTS:
    void closeDialog();

Q_SIGNALS:
    void closed();
    // A message the content asked to show on the screen beneath.
    void messageRequested(const QString &text);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool focusNextPrevChild(bool next) override;

private:
    EntityDialogFrame(const EntityPtr &entity, const EntityDialogContext &context, QWidget *window);
    void layoutPanel();
    void followState();

    QPointer<QWidget> _window;
    EntityDialogContext _context;
    QString _entityId;
    QWidget *_panel;
    EntityDialogContent *_content;
    QSize _maximumContentSize;
    bool _closing = false;
};

} // namespace quillane
