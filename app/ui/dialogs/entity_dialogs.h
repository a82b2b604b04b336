/*
 * Declares the factory of each domain with a dialog of its own. createEntityDialogContent picks
 * one through EntityDialogKind, passes it the context and the parent, and calls setEntity on the
 * result. Several domains can share one factory, as script and automation share
 * createExecutableDialog.
 */
#pragma once

#include "ui/dialogs/entity_dialog.h"

// The dialogs of the domains that have one of their own. Each is built
// empty; the caller hands it its entity with setEntity().
namespace quillane {

// Returns a new LightDialog under parent; the context supplies the AppState its calls go through.
EntityDialogContent *createLightDialog(const EntityDialogContext &context, QWidget *parent);
EntityDialogContent *createClimateDialog(const EntityDialogContext &context, QWidget *parent);
EntityDialogContent *createAlarmDialog(const EntityDialogContext &context, QWidget *parent);
EntityDialogContent *createConversationDialog(const EntityDialogContext &context, QWidget *parent);
EntityDialogContent *createSwitchDialog(const EntityDialogContext &context, QWidget *parent);
EntityDialogContent *createCoverDialog(const EntityDialogContext &context, QWidget *parent);
EntityDialogContent *createLockDialog(const EntityDialogContext &context, QWidget *parent);
EntityDialogContent *createVacuumDialog(const EntityDialogContext &context, QWidget *parent);
EntityDialogContent *createMediaPlayerDialog(const EntityDialogContext &context, QWidget *parent);
EntityDialogContent *createExecutableDialog(const EntityDialogContext &context, QWidget *parent);
EntityDialogContent *createButtonDialog(const EntityDialogContext &context, QWidget *parent);
EntityDialogContent *createWeatherDialog(const EntityDialogContext &context, QWidget *parent);
EntityDialogContent *createCameraDialog(const EntityDialogContext &context, QWidget *parent);

} // namespace quillane
