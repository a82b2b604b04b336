#include "widgets/entity_dialog_frame.h"

namespace quillane {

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

EntityDialogFrame *EntityDialogFrame::current(QWidget *widget)
{
    return qobject_cast<EntityDialogFrame *>(ModalOverlay::current(widget));
}

EntityDialogFrame *EntityDialogFrame::open(const EntityPtr &entity, const EntityDialogContext &context, QWidget *anchor)
{
    return new EntityDialogFrame(entity, context, anchor);
}

EntityDialogFrame::EntityDialogFrame(const EntityPtr &entity, const EntityDialogContext &context, QWidget *anchor)
    : ModalOverlay(anchor, maximumContentSize(anchor->window()->size()))
    , _context(context)
    , _entityId(entity->entityId())
    , _content(createEntityDialogContent(entity, context, nullptr))
{
    setObjectName(QStringLiteral("entityDialogFrame"));
    connect(_content, &EntityDialogContent::closeRequested, this, &EntityDialogFrame::closeDialog);
    connect(_content, &EntityDialogContent::messageRequested, this, &EntityDialogFrame::messageRequested);
    setContent(_content);
    followState();
}

void EntityDialogFrame::followState()
{
    // Connected to the application state's per-id change signal once that is available.
}

void EntityDialogFrame::updateEntity(const EntityPtr &entity)
{
    if (!entity || entity->entityId() != _entityId || isClosing())
        return;
    _content->setEntity(entity);
    layoutPanel();
}

} // namespace quillane
