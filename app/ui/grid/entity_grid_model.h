#pragma once

#include "models/hass_entity.h"
#include "rules/dashboard_filter.h"
#include "services/home_assistant_service.h" // EntityPtr as a QVariant

#include <QAbstractListModel>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QTimer>

namespace quillane {

class AppState;

// The dashboard's cards as a list model: the entities of the application
// state that pass the dashboard's filters, in the chosen sort order (equal
// keys keep the state's order).
//
// It follows the state's fine-grained signals. A changed entity is replaced in
// its row at once (an O(1) id lookup); what the views are told is collected
// and sent at most once per frame: one dataChanged per changed row (one range
// when more than half changed), or, when a change moved an entity into, out of
// or within the order, one rebuild of the rows from cached sort keys (a layout
// change when the same entities stay, a reset otherwise). Entities appended to
// the state are inserted in their places (rows inserted) without a rebuild.
class EntityGridModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        EntityRole = Qt::UserRole + 1, // EntityPtr
        EntityIdRole, // QString
        FavoriteRole, // bool
        PulseStartRole, // qint64: when the card's pulse started, on PulseClock's time
    };

    static constexpr int frameMs = 16;

    explicit EntityGridModel(AppState &state, QObject *parent = nullptr);

    const dashboard::Choices &choices() const { return _choices; }
    // Applies new choices (rebuilt at the next frame).
    void setChoices(const dashboard::Choices &choices);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    EntityPtr entityAt(int row) const;
    // The row of this entity id, or -1.
    int rowOf(const QString &entityId) const;
    bool isFavorite(const QString &entityId) const { return _favorites.contains(entityId); }

    // Sends what is pending now instead of at the next frame.
    void flush();
    bool hasPendingWork() const { return _frame.isActive(); }

Q_SIGNALS:
    // A frame's work was sent (also when nothing changed for the views).
    void flushed();

private:
    struct Row {
        EntityPtr entity;
        dashboard::SortKeys keys;
        qsizetype stateIndex = 0; // position in the state's list, the tie-break of equal keys
        bool keyed = false; // keys hold the entity's values (worked out only while sorting)
        qint64 pulseStart = 0; // the pulse restarts from full opacity when the entity starts pulsing
    };

    void onEntitiesChanged(const QStringList &ids);
    void onEntitiesAdded(const QStringList &ids);
    void onSettingsChanged();
    void scheduleRebuild();
    void scheduleFrame();
    void rebuild();
    void insertAdded();
    void sendDataChanges();
    bool passes(const HassEntity &entity) const;
    bool isInOrder(int row) const;
    bool rowLess(const Row &a, const Row &b) const;
    QSet<QString> favoritesOfState() const;

    QPointer<AppState> _state;
    dashboard::Choices _choices;
    dashboard::SortOrder _order = dashboard::SortOrder::name;
    QSet<QString> _favorites;
    QList<Row> _rows;
    QHash<QString, int> _rowOf;
    QSet<int> _dirtyRows;
    QStringList _added; // appended to the state since the last frame, placed without a rebuild
    bool _rebuildPending = false;
    QTimer _frame;
};

} // namespace quillane
