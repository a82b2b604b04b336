#pragma once

#include "models/hass_entity.h"
#include "rules/entity_card_rules.h"

#include <QAbstractItemDelegate>
#include <QPersistentModelIndex>
#include <QRectF>

#include <array>

namespace quillane {

class AppState;
class EntityPictureLoader;

// The places of a card that react to the pointer.
enum class CardPart { none, body, toggle, star, armHome, armAway, disarm };

// Where everything of one card lies, for painting, pointer handling and tests.
// The card has a corner radius of 24 and inner margins of 8 (left), 24 (top),
// 8 (right) and 8 (bottom); its column (icon disc, name, state line or quick
// controls) is centred in them. Sizes scale with the card's width (scale s).
struct CardLayout {
    static constexpr qreal cornerRadius = 24;
    static constexpr QSizeF toggleSize { 40, 24 }; // the toolkit's switch, not scaled

    QRectF card;
    qreal scale = 1;
    QRectF iconDisc; // a circle: glyph 28 s with 8 s around it
    QRectF glyph;
    QRectF name; // font 13 s, semibold
    QRectF stateLine; // font 11 s
    QRectF toggle; // empty unless the card has a switch
    std::array<QRectF, 3> alarmButtons; // empty unless the card is an alarm panel
    QRectF star; // glyph 14 s with 2 around it, 6 from the top and right edges

    static CardLayout of(const QRectF &rect, card::QuickControl control);
    // The part under this point (CardPart::none outside the card).
    CardPart partAt(const QPointF &point) const;
    static qreal nameFontPixels(qreal scale) { return 13 * scale; }
    static qreal stateFontPixels(qreal scale) { return 11 * scale; }
};

// Paints the dashboard's entity cards and handles their quick controls: the
// switch, the three alarm buttons and the favourite star act on release over
// the control they were pressed on, never open the dialog, and ask for the
// change through the signals below (the screen sends them to the state).
//
// The model gives EntityGridModel's roles. The delegate draws from the theme
// of the application; pictures come from the loader, and a card is a picture
// card as soon as its entity has a picture request, loaded or not.
class EntityCardDelegate : public QAbstractItemDelegate {
    Q_OBJECT
public:
    explicit EntityCardDelegate(AppState &state, EntityPictureLoader *pictures, QObject *parent = nullptr);

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    bool editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
        const QModelIndex &index) override;
    bool helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
        const QModelIndex &index) override;

    // Forgets the press: the gesture ended elsewhere or was a drag, so no control acts on it.
    void cancelPress();
    // The rectangle of the card's icon: the only part that changes on a pulse tick.
    static QRect pulseRect(const QRect &cardRect, const HassEntity &entity);

Q_SIGNALS:
    // A quick control asks for a service call with {"entity_id": entityId}.
    void serviceRequested(const QString &domain, const QString &service, const QString &entityId);
    void favoriteRequested(const QString &entityId);

private:
    void paintCard(QPainter &painter, const QStyleOptionViewItem &option, const HassEntity &entity, bool favorite,
        qint64 pulseStart) const;
    void act(CardPart part, const HassEntity &entity);
    static bool isEnabledPart(CardPart part, const HassEntity &entity);

    AppState &_state;
    EntityPictureLoader *_pictures;
    QPersistentModelIndex _pressedIndex;
    QString _pressedEntityId;
    CardPart _pressedPart = CardPart::none;
};

} // namespace quillane
