// Media players (power, transport, volume, tracks) and vacuums.
#include "services.h"

#include <QJsonArray>

#include <cmath>

using namespace Qt::StringLiterals;

namespace simhome {
namespace {

// One entry of the built-in playlist. The strings are UTF-16 literals and seconds becomes
// media_duration.
struct Track {
    const char16_t *title;
    const char16_t *artist;
    const char16_t *album;
    int seconds;
};

const Track tracks[] = {
    { u"Harbour Lights", u"The Tidewater Band", u"Low Tide", 242 },
    { u"Northern Window", u"Mira Lund", u"Quiet Rooms", 198 },
    { u"Copper Sky", u"The Tidewater Band", u"Low Tide", 305 },
    { u"Evening Train", u"Jonas Ferreira", u"Stations", 221 },
    { u"Paper Boats", u"Mira Lund", u"Quiet Rooms", 187 },
};

// Media attributes that are saved to memory and removed when a player turns off, and restored by
// poweredAttributes.
const QStringList &mediaKeys()
{
    static const QStringList keys { u"volume_level"_s, u"is_volume_muted"_s, u"media_content_id"_s,
        u"media_content_type"_s, u"media_duration"_s, u"media_position"_s, u"media_position_updated_at"_s,
        u"media_title"_s, u"media_artist"_s, u"media_album_name"_s, u"source"_s, u"app_name"_s };
    return keys;
}

void setTrack(QJsonObject &attributes, int index)
{
    const int count = int(std::size(tracks));
    // The double modulo wraps in both directions. For example, index -1 with 5 tracks gives ((-1 %
    // 5) + 5) % 5 = 4, the last track.
    const Track &track = tracks[((index % count) + count) % count];
    attributes.insert(u"media_title"_s, QString::fromUtf16(track.title));
    attributes.insert(u"media_artist"_s, QString::fromUtf16(track.artist));
    attributes.insert(u"media_album_name"_s, QString::fromUtf16(track.album));
    attributes.insert(u"media_duration"_s, track.seconds);
    // Changing track resets the position to 0 and stamps the current time.
    attributes.insert(u"media_position"_s, 0);
    attributes.insert(u"media_position_updated_at"_s, timestampNow());
    attributes.insert(u"media_content_type"_s, u"music"_s);
    attributes.insert(u"media_content_id"_s,
        QString(u"library://track/"_s + QString::fromUtf16(track.title).toLower().replace(u' ', u'-')));
}

int trackIndex(const QJsonObject &attributes)
{
    const QString title = attributes.value(u"media_title"_s).toString();
    for (int i = 0; i < int(std::size(tracks)); ++i)
        if (title == QString::fromUtf16(tracks[i].title))
            return i;
    // An unknown or missing title counts as the first track, so next_track from such a state plays
    // track 1.
    return 0;
}

// The attributes of a player that is on: its own, or those it had before
// it was switched off.
QJsonObject poweredAttributes(ServiceCall &call, const EntityRecord &player)
{
    // A player that is not off is returned unchanged. An off player gets its saved media
    // attributes merged over its current ones, then volume 0.3 and unmuted if those are still
    // missing.
    if (player.state != u"off"_s)
        return player.attributes;
    QJsonObject attributes = player.attributes;
    const QJsonObject remembered = call.memory(player.entityId);
    for (auto it = remembered.begin(); it != remembered.end(); ++it)
        attributes.insert(it.key(), it.value());
    if (!attributes.contains(u"volume_level"_s))
        attributes.insert(u"volume_level"_s, 0.3);
    if (!attributes.contains(u"is_volume_muted"_s))
        attributes.insert(u"is_volume_muted"_s, false);
    return attributes;
}

void writePlayer(ServiceCall &call, const EntityRecord &player, const QString &state, QJsonObject attributes)
{
    // Playing or paused always needs a track, so track 0 is used when there is no title. The
    // position timestamp is refreshed on every such write.
    if (state == u"playing"_s || state == u"paused"_s) {
        if (!attributes.contains(u"media_title"_s))
            setTrack(attributes, 0);
        attributes.insert(u"media_position_updated_at"_s, timestampNow());
    }
    call.write(player.entityId, state, attributes);
}

void turnOff(ServiceCall &call, const EntityRecord &player)
{
    QJsonObject attributes = player.attributes;
    QJsonObject &memory = call.memory(player.entityId);
    // Keys that are present are saved to memory, and every media key is then removed, so the off
    // state carries no media attributes.
    for (const QString &key : mediaKeys()) {
        if (attributes.contains(key))
            memory.insert(key, attributes.value(key));
        attributes.remove(key);
    }
    call.write(player.entityId, u"off"_s, attributes);
}

void addPlayers(ServiceRegistry &registry)
{
    registry.addEntityService(u"media_player"_s, u"turn_on"_s, {}, [](ServiceCall &c, const EntityRecord &e) {
        // turn_on only acts on an off player and brings it to idle with its saved attributes
        // restored.
        if (e.state == u"off"_s)
            writePlayer(c, e, u"idle"_s, poweredAttributes(c, e));
    });
    registry.addEntityService(u"media_player"_s, u"turn_off"_s, {}, turnOff);
    registry.addEntityService(u"media_player"_s, u"toggle"_s, {}, [](ServiceCall &c, const EntityRecord &e) {
        if (e.state == u"off"_s)
            writePlayer(c, e, u"idle"_s, poweredAttributes(c, e));
        else
            turnOff(c, e);
    });
    registry.addEntityService(u"media_player"_s, u"media_play"_s, {},
        [](ServiceCall &c, const EntityRecord &e) { writePlayer(c, e, u"playing"_s, poweredAttributes(c, e)); });
    registry.addEntityService(u"media_player"_s, u"media_pause"_s, {},
        [](ServiceCall &c, const EntityRecord &e) { writePlayer(c, e, u"paused"_s, poweredAttributes(c, e)); });
    registry.addEntityService(u"media_player"_s, u"media_play_pause"_s, {}, [](ServiceCall &c, const EntityRecord &e) {
        // Every state other than playing, including off and idle, becomes playing.
        writePlayer(c, e, e.state == u"playing"_s ? u"paused"_s : u"playing"_s, poweredAttributes(c, e));
    });
    registry.addEntityService(u"media_player"_s, u"media_stop"_s, {},
        [](ServiceCall &c, const EntityRecord &e) { writePlayer(c, e, u"idle"_s, poweredAttributes(c, e)); });
    // The loop registers next/previous track with steps +1 and -1, and volume up/down with the
    // same signs.
    for (const int step : { 1, -1 }) {
        registry.addEntityService(u"media_player"_s, step > 0 ? u"media_next_track"_s : u"media_previous_track"_s, {},
            [step](ServiceCall &c, const EntityRecord &e) {
                QJsonObject attributes = poweredAttributes(c, e);
                setTrack(attributes, trackIndex(attributes) + step);
                // An off player starts playing on the new track; any other player keeps its state.
                writePlayer(c, e, e.state == u"off"_s ? u"playing"_s : e.state, attributes);
            });
        registry.addEntityService(u"media_player"_s, step > 0 ? u"volume_up"_s : u"volume_down"_s, {},
            [step](ServiceCall &c, const EntityRecord &e) {
                QJsonObject attributes = poweredAttributes(c, e);
                // Volume moves by 0.1, is clamped to 0 to 1, and is rounded to two decimals. For
                // example, 0.95 goes up to 1.0, and 0.3 goes down to 0.2 after rounding removes
                // the floating-point residue.
                const double volume = attributes.value(u"volume_level"_s).toDouble() + step * 0.1;
                attributes.insert(u"volume_level"_s, std::round(std::clamp(volume, 0.0, 1.0) * 100) / 100);
                writePlayer(c, e, e.state, attributes);
            });
    }
    registry.addEntityService(
        u"media_player"_s, u"volume_set"_s, { u"volume_level"_s },
        [](ServiceCall &c, const EntityRecord &e) {
            QJsonObject attributes = poweredAttributes(c, e);
            // The validator has required volume_level and checked its 0 to 1 range, so this value
            // is within bounds.
            attributes.insert(u"volume_level"_s, *schema::number(c.data, u"volume_level"_s, 0, 1));
            writePlayer(c, e, e.state, attributes);
        },
        [](const QJsonObject &data) {
            schema::require(data, u"volume_level"_s);
            schema::number(data, u"volume_level"_s, 0, 1);
        });
    registry.addEntityService(
        u"media_player"_s, u"volume_mute"_s, { u"is_volume_muted"_s },
        [](ServiceCall &c, const EntityRecord &e) {
            QJsonObject attributes = poweredAttributes(c, e);
            attributes.insert(u"is_volume_muted"_s, *schema::boolean(c.data, u"is_volume_muted"_s));
            writePlayer(c, e, e.state, attributes);
        },
        [](const QJsonObject &data) {
            schema::require(data, u"is_volume_muted"_s);
            schema::boolean(data, u"is_volume_muted"_s);
        });
    registry.addEntityService(
        u"media_player"_s, u"select_source"_s, { u"source"_s },
        [](ServiceCall &c, const EntityRecord &e) {
            const QString source = *schema::string(c.data, u"source"_s);
            // The source must be listed in the player's source_list. An off player that selects a
            // source becomes "on", not idle.
            if (!attrs::texts(e.attributes, u"source_list"_s).contains(source))
                schema::refuse(u"Source "_s + source + u" is not valid for "_s + e.entityId);
            QJsonObject attributes = poweredAttributes(c, e);
            attributes.insert(u"source"_s, source);
            writePlayer(c, e, e.state == u"off"_s ? u"on"_s : e.state, attributes);
        },
        [](const QJsonObject &data) { schema::require(data, u"source"_s); });
}

void addVacuums(ServiceRegistry &registry)
{
    // Each vacuum service writes a fixed state and leaves the attributes as they are. start and
    // clean_spot both give "cleaning".
    for (const auto &[service, state] : { std::pair { u"start"_s, u"cleaning"_s },
             std::pair { u"pause"_s, u"paused"_s }, std::pair { u"stop"_s, u"idle"_s },
             std::pair { u"return_to_base"_s, u"returning"_s }, std::pair { u"clean_spot"_s, u"cleaning"_s } }) {
        registry.addEntityService(u"vacuum"_s, service, {},
            [state = state](ServiceCall &c, const EntityRecord &e) { c.write(e.entityId, state, e.attributes); });
    }
    // locate is accepted and changes nothing.
    registry.addEntityService(u"vacuum"_s, u"locate"_s, {}, [](ServiceCall &, const EntityRecord &) {});
    registry.addEntityService(
        u"vacuum"_s, u"set_fan_speed"_s, { u"fan_speed"_s },
        [](ServiceCall &c, const EntityRecord &e) {
            const QString speed = *schema::string(c.data, u"fan_speed"_s);
            // The speed must be in the entity's fan_speed_list; the state is kept and only
            // fan_speed changes.
            if (!attrs::texts(e.attributes, u"fan_speed_list"_s).contains(speed))
                schema::refuse(u"Fan speed "_s + speed + u" is not valid for "_s + e.entityId);
            QJsonObject attributes = e.attributes;
            attributes.insert(u"fan_speed"_s, speed);
            c.write(e.entityId, e.state, attributes);
        },
        [](const QJsonObject &data) { schema::require(data, u"fan_speed"_s); });
}

} // namespace

void addMediaServices(ServiceRegistry &registry)
{
    addPlayers(registry);
    addVacuums(registry);
}

} // namespace simhome
