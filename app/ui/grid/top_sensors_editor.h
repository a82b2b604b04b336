#pragma once

#include "models/hass_entity.h"
#include "ui/kit/modal_overlay.h"

#include <QAbstractListModel>
#include <QHash>
#include <QSet>
#include <QStringList>

class QListView;

namespace quillane {

// The editor's rows: one per id of the order, each with its tick. Rows move by
// drag and drop inside the list (a row dropped in the gap before position `to`
// lands there, less one when it came from above).
class TopSensorsEditorModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { EntityIdRole = Qt::UserRole + 1 };

    TopSensorsEditorModel(
        const QList<EntityPtr> &candidates, QStringList order, QSet<QString> ticked, QObject *parent = nullptr);

    const QStringList &order() const { return _order; }
    const QSet<QString> &ticked() const { return _ticked; }
    // The ids that Save stores: the ticked rows, in row order.
    QStringList result() const;

    void setTicked(const QString &entityId, bool ticked);
    // Moves the row at `from` into the gap before `to` (positions before the move).
    void moveRow(int from, int to);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    Qt::DropActions supportedDropActions() const override;
    Qt::DropActions supportedDragActions() const override;
    QStringList mimeTypes() const override;
    QMimeData *mimeData(const QModelIndexList &indexes) const override;
    bool dropMimeData(
        const QMimeData *data, Qt::DropAction action, int row, int column, const QModelIndex &parent) override;

private:
    QHash<QString, QString> _names;
    QStringList _order;
    QSet<QString> _ticked;
};

// The dialog in which the user picks and orders the top sensors: the title
// "Edit top sensors", a list of 480 by 420 (less in a window too small for
// that: the editor always fits the window, its list scrolls) with one compact
// row per candidate (a check box, the friendly name over the entity id, a
// drag handle), and the actions "Cancel" and "Save". Only Save has a result (saved()); Cancel, a
// click beside the dialog and Escape change nothing.
//
// The list has the focus when the editor opens. From the keyboard, Space
// ticks or unticks the current row and Ctrl+Up / Ctrl+Down move it.
class TopSensorsEditor final : public ModalOverlay {
    Q_OBJECT
public:
    // Opens the editor over the window of `anchor` for these candidates (in
    // their order) and rows; returns null, opening nothing, without candidates.
    static TopSensorsEditor *open(
        QWidget *anchor, const QList<EntityPtr> &candidates, const QStringList &order, const QSet<QString> &ticked);

    TopSensorsEditorModel *model() const { return _model; }
    QListView *list() const { return _list; }

public Q_SLOTS:
    void save();

Q_SIGNALS:
    // Save: the ticked ids in row order.
    void saved(const QStringList &entityIds);

private:
    TopSensorsEditor(QWidget *anchor, TopSensorsEditorModel *model);

    TopSensorsEditorModel *_model;
    QListView *_list;
};

} // namespace quillane
