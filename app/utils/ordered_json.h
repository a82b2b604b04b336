#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <memory>
#include <utility>
#include <variant>
#include <vector>

namespace quillane::json {

class OrderedObject;
class OrderedArray;

// A JSON value that remembers the order in which object keys were written.
// QJsonObject sorts its keys; stored settings, frames and payloads whose key
// order is fixed are built from these instead. A plain QJsonValue can be held
// too (it is written with its own, sorted, key order).
class Value {
public:
    Value(); // JSON null
    Value(std::nullptr_t); // JSON null
    Value(const QJsonValue &value);
    Value(const QString &text);
    Value(const char *text) = delete; // write QStringLiteral("...")
    Value(bool flag);
    Value(int number);
    Value(qint64 number);
    Value(double number);
    Value(OrderedObject object);
    Value(OrderedArray array);

    bool isNull() const; // null or undefined
    bool isUndefined() const; // a member with this value is left out of an object
    // The value as Qt's JSON type (ordered objects become QJsonObject).
    QJsonValue toQJsonValue() const;
    void writeTo(QByteArray &out) const;

    const OrderedObject *asObject() const;
    const OrderedArray *asArray() const;

private:
    std::variant<QJsonValue, std::shared_ptr<const OrderedObject>, std::shared_ptr<const OrderedArray>> _v;
};

class OrderedObject {
public:
    OrderedObject() = default;
    OrderedObject(std::initializer_list<std::pair<QString, Value>> members);
    // The members of a Qt JSON object, in Qt's (sorted) key order.
    static OrderedObject fromQJsonObject(const QJsonObject &object);

    // Sets a key; a key already present keeps its position and gets the new value.
    OrderedObject &insert(const QString &key, Value value);
    bool contains(const QString &key) const;
    Value value(const QString &key) const;
    void remove(const QString &key);
    QList<QString> keys() const;
    qsizetype size() const { return qsizetype(_members.size()); }
    const std::vector<std::pair<QString, Value>> &members() const { return _members; }

    QJsonObject toQJsonObject() const;
    // Compact JSON text, keys in insertion order; members whose value is
    // undefined are left out, as toQJsonObject leaves them out.
    QByteArray toJsonText() const;
    void writeTo(QByteArray &out) const;

private:
    std::vector<std::pair<QString, Value>> _members;
};

class OrderedArray {
public:
    OrderedArray() = default;
    OrderedArray(std::initializer_list<Value> elements);
    OrderedArray &append(Value value);
    qsizetype size() const { return qsizetype(_elements.size()); }
    const std::vector<Value> &elements() const { return _elements; }
    QJsonArray toQJsonArray() const;
    QByteArray toJsonText() const;
    void writeTo(QByteArray &out) const;

private:
    std::vector<Value> _elements;
};

// Compact JSON text of a Qt JSON value (objects with Qt's sorted keys).
QByteArray toJsonText(const QJsonValue &value);
// An array of texts.
OrderedArray stringArray(const QList<QString> &texts);

} // namespace quillane::json
