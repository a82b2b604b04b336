/*
 * Shows an entity's dialog content inside a modal frame laid over a whole window. The frame is a
 * direct child of the window and covers its rect with a dimming barrier. A rounded panel holds a
 * scroll area with the content, is sized from the content's size hints and is centred on the
 * frame. A filter on the window relays out on each resize, while the content size limits are fixed
 * once when the frame opens. Barrier clicks, Escape and the content's close request all end in
 * closeDialog, which marks the frame closing, emits closed and deletes it.
 */
#include "widgets/entity_dialog_frame.h"

#include "widgets/shadow_cache.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace quillane {

namespace {

constexpr qreal barrierOpacity = 0.54;
constexpr qreal panelRadius = 24;
constexpr int panelPadding = 24;
constexpr int elevationBlur = 16; // elevation 8: a soft shadow twice as wide
constexpr qreal elevationOffset = 4;
constexpr int minimumContentWidth = 320;

// The panel: the rounded surface in the dialog colour that holds the content.
class DialogPanel final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), panelRadius, panelRadius);
        painter.fillPath(path, palette().color(QPalette::Window));
    }
};

} // namespace

// A window 500 wide gives 450, one 800 wide gives 600 and one 1200 wide gives 800. A height of
// 1000 gives 850.
QSize EntityDialogFrame::maximumContentSize(QSize windowSize)
{
    const int windowWidth = windowSize.width();
    int width = 800;
    if (windowWidth <= 600)
        width = int(windowWidth * 0.9);
    else if (windowWidth <= 900)
        width = 600;
    return { width, int(windowSize.height() * 0.85) };
}

EntityDialogFrame *EntityDialogFrame::current(QWidget *window)
{
    if (!window)
        return nullptr;
    // Only the window's direct children are searched, and frames already closing are skipped,
    // because they still exist until the deferred delete.
    const auto frames = window->window()->findChildren<EntityDialogFrame *>(Qt::FindDirectChildrenOnly);
    for (EntityDialogFrame *frame : frames) {
        if (!frame->_closing)
            return frame;
    }
    return nullptr;
}

EntityDialogFrame *EntityDialogFrame::open(const EntityPtr &entity, const EntityDialogContext &context, QWidget *anchor)
{
    auto *frame = new EntityDialogFrame(entity, context, anchor->window());
    frame->show();
    frame->raise();
    // When the content takes no focus, the frame takes it, so that Escape and Tab reach
    // keyPressEvent and focusNextPrevChild.
    frame->_content->setFocus(Qt::PopupFocusReason);
    if (!frame->_content->hasFocus())
        frame->setFocus(Qt::PopupFocusReason);
    return frame;
}

EntityDialogFrame::EntityDialogFrame(const EntityPtr &entity, const EntityDialogContext &context, QWidget *window)
    : QWidget(window)
    , _window(window)
    , _context(context)
    , _entityId(entity->entityId())
    , _panel(new DialogPanel(this))
    , _maximumContentSize(maximumContentSize(window->size()))
{
    setObjectName(QStringLiteral("entityDialogFrame"));
    setAttribute(Qt::WA_DeleteOnClose);
    setFocusPolicy(Qt::StrongFocus);
    setGeometry(window->rect());
    // The window's resizes drive layoutPanel through eventFilter; closeDialog removes the filter
    // again.
    window->installEventFilter(this);

    auto *scroll = new QScrollArea(_panel);
    scroll->setObjectName(QStringLiteral("entityDialogScroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    auto *panelLayout = new QVBoxLayout(_panel);
    panelLayout->setContentsMargins(panelPadding, panelPadding, panelPadding, panelPadding);
    panelLayout->addWidget(scroll);

    // The content is created without a parent. setWidget reparents it into the scroll area's
    // viewport, which layoutPanel relies on when it reaches the scroll area through two
    // parentWidget calls.
    _content = createEntityDialogContent(entity, context, nullptr);
    _content->setAutoFillBackground(false);
    scroll->setWidget(_content);
    connect(_content, &EntityDialogContent::closeRequested, this, &EntityDialogFrame::closeDialog);
    connect(_content, &EntityDialogContent::messageRequested, this, &EntityDialogFrame::messageRequested);
    followState();
    layoutPanel();
}

void EntityDialogFrame::followState()
{
    // Connected to the application state's per-id change signal once that is available.
}

QRect EntityDialogFrame::panelGeometry() const
{
    return _panel->geometry();
}

void EntityDialogFrame::updateEntity(const EntityPtr &entity)
{
    if (!entity || entity->entityId() != _entityId || _closing)
        return;
    _content->setEntity(entity);
    layoutPanel();
}

// Worked case: a window 1000 × 800 opened with limits 800 × 680. maxWidth = min(800, 1000 − 48) =
// 800. A content hint 200 wide is raised to 320. If the content then needs 900 high, the height is
// cut to 680 and the scroll bar's width is added, within 800. The panel is the content plus 48
// each way, centred.
void EntityDialogFrame::layoutPanel()
{
    if (!_window)
        return;
    setGeometry(_window->rect());
    // As large as the content needs, within the limits fixed when the dialog opened.
    const int maxWidth = qMax(0, qMin(_maximumContentSize.width(), width() - 2 * panelPadding));
    QSize wanted = _content->sizeHint().expandedTo(_content->minimumSizeHint());
    // Wrapped texts ask for little width: give the content a comfortable one.
    wanted.setWidth(qMin(qMax(wanted.width(), minimumContentWidth), maxWidth));
    if (_content->hasHeightForWidth())
        wanted.setHeight(qMax(_content->heightForWidth(wanted.width()), _content->minimumSizeHint().height()));
    const int maxHeight = _maximumContentSize.height();
    if (wanted.height() > maxHeight) {
        auto *scroll = static_cast<QScrollArea *>(_content->parentWidget()->parentWidget());
        wanted.setHeight(maxHeight);
        wanted.setWidth(qMin(maxWidth, wanted.width() + scroll->verticalScrollBar()->sizeHint().width()));
    }
    const QSize panelSize = wanted + QSize(2 * panelPadding, 2 * panelPadding);
    _panel->setGeometry(
        QRect(QPoint((width() - panelSize.width()) / 2, (height() - panelSize.height()) / 2), panelSize));
    update();
}

void EntityDialogFrame::closeDialog()
{
    if (_closing)
        return;
    _closing = true;
    if (_window)
        _window->removeEventFilter(this);
    // closed is emitted before close(), which deletes the frame through WA_DeleteOnClose. _closing
    // keeps a second request from emitting again.
    Q_EMIT closed();
    close();
}

bool EntityDialogFrame::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == _window && event->type() == QEvent::Resize)
        layoutPanel();
    return QWidget::eventFilter(watched, event);
}

void EntityDialogFrame::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // The panel paints its own surface as a child. The frame paints only the barrier and, under
    // the panel's rect, the shadow offset 4 down.
    painter.fillRect(rect(), QColor::fromRgbF(0, 0, 0, barrierOpacity));
    ShadowCache::paint(
        painter, QRectF(_panel->geometry()), panelRadius, elevationBlur, QColor(0, 0, 0, 70), elevationOffset);
}

void EntityDialogFrame::mousePressEvent(QMouseEvent *event)
{
    // The panel takes its own clicks; whatever reaches the frame fell on the barrier.
    if (!_panel->geometry().contains(event->position().toPoint()))
        closeDialog();
    // Accepted either way, so no click passes to the widgets beneath the barrier.
    event->accept();
}

void EntityDialogFrame::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        closeDialog();
        return;
    }
    // Keys stay inside the dialog, as in any modal one.
    event->accept();
}

bool EntityDialogFrame::focusNextPrevChild(bool next)
{
    // Focus moves only among the dialog's own controls, never to the screen beneath.
    QWidget *start = QApplication::focusWidget();
    // The search walks the focus chain from the focused widget in the asked direction and takes
    // the first visible, enabled descendant that accepts Tab focus. Going all the way round
    // without a match leaves the focus where it was. Returning true always keeps Qt from moving
    // the focus itself.
    QWidget *candidate = start ? (next ? start->nextInFocusChain() : start->previousInFocusChain()) : nullptr;
    while (candidate && candidate != start) {
        if (isAncestorOf(candidate) && candidate->isVisible() && candidate->isEnabled()
            && (candidate->focusPolicy() & Qt::TabFocus)) {
            candidate->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
            return true;
        }
        candidate = next ? candidate->nextInFocusChain() : candidate->previousInFocusChain();
    }
    return true;
}

} // namespace quillane
