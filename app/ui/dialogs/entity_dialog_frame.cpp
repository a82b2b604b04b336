/*
 * Sizes and opens the modal panel of an entity dialog and keeps its content on the entity's newest
 * version. The constructor builds the content for the domain, wires its close and message signals
 * to the frame, then subscribes to the application state. Each reported change of the id looks the
 * entity up again and passes it to updateEntity, which drops stale or repeated versions before
 * laying out the panel again.
 */
#include "ui/dialogs/entity_dialog_frame.h"

#include "providers/app_state.h"

namespace quillane {

QSize EntityDialogFrame::maximumContentSize(QSize windowSize)
{
    const int windowWidth = windowSize.width();
    // Examples: a window 500 wide gives 450, 700 gives 600, 1200 gives 800; a height of 1000 gives
    // 850. int() truncates.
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
    // Recording the opening version makes a later report of the same object a no-op.
    _shown = entity;
    // The close button stays in view over a content that scrolls.
    setContent(_content, { .corner = _content->closeButton() });
    followState();
}

void EntityDialogFrame::followState()
{
    AppState *state = _context.appState;
    if (!state)
        return;
    // The connections use this frame as context, so they end when the frame is deleted.
    const auto refresh = [this, state] {
        // Gone from the state (a reload without it, a logout): keep the last version.
        if (EntityPtr entity = state->entity(_entityId))
            updateEntity(entity);
    };
    connect(state, &AppState::entitiesChanged, this, [this, refresh](const QStringList &ids) {
        if (ids.contains(_entityId))
            refresh();
    });
    connect(state, &AppState::entitiesAdded, this, [this, refresh](const QStringList &ids) {
        if (ids.contains(_entityId))
            refresh();
    });
    // A reset may replace any entity, so it refreshes without checking ids.
    connect(state, &AppState::entityListReset, this, refresh);
}

void EntityDialogFrame::updateEntity(const EntityPtr &entity)
{
    if (!entity || entity->entityId() != _entityId || isClosing() || entity == _shown)
        return;
    _shown = entity;
    _content->setEntity(entity);
    // setEntity may have shown or hidden rows, so the panel is laid out again.
    layoutPanel();
}

} // namespace quillane
