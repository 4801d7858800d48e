#pragma once

#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringView>

#include <memory>
#include <optional>

// One JSON value of a library document. Equality is by meaning: numbers by value (1 equals 1.0), strings and keys
// after canonical composition (NFC), objects whatever their member order.
class LibraryJSON
{
public:
    using Array = QList<LibraryJSON>;
    using Object = QMap<QString, LibraryJSON>;
    enum class Type { null, boolean, number, string, array, object };

    LibraryJSON() = default; // null
    static LibraryJSON boolean(bool value);
    static LibraryJSON number(double value);
    static LibraryJSON string(QString value);
    static LibraryJSON array(Array value);
    static LibraryJSON object(Object value);

    // One JSON value from text, scalars included; throws LibraryFailure::invalid for anything that is not exactly one
    // value.
    static LibraryJSON parse(QStringView text);
    // The value itself, as Qt holds it.
    static LibraryJSON fromJson(const QJsonValue& json);
    QJsonValue toJson() const;

    // Compact JSON with members sorted by key code point, non-ASCII characters as UTF-8 and whole numbers below
    // 10^15 without fraction or exponent: the text that is stored, cached and uploaded. Throws LibraryFailure for a
    // number that is not finite.
    QString serialized() const;

    Type type() const { return m_type; }
    bool isNull() const { return m_type == Type::null; }
    bool isBool() const { return m_type == Type::boolean; }
    bool isNumber() const { return m_type == Type::number; }
    bool isString() const { return m_type == Type::string; }
    bool isArray() const { return m_type == Type::array; }
    bool isObject() const { return m_type == Type::object; }

    // The contents, or false, 0, an empty string, an empty array or an empty object for a value of another type.
    bool boolValue() const { return m_bool; }
    double numberValue() const { return m_number; }
    const QString& stringValue() const { return m_string; }
    const Array& arrayValue() const;
    const Object& objectValue() const;

    // The member under `key`; absent for a missing key and for a value that is not an object.
    std::optional<LibraryJSON> operator[](const QString& key) const;

    friend bool operator==(const LibraryJSON& a, const LibraryJSON& b);

private:
    Type m_type = Type::null;
    bool m_bool = false;
    double m_number = 0;
    QString m_string;
    // Shared, never changed after construction: a copy of a document costs no deep copy.
    std::shared_ptr<const Array> m_array;
    std::shared_ptr<const Object> m_object;
};
