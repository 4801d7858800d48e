#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QString>

#include <optional>

struct LibraryState;

// The AI reply request, sent whole as the body of the call: the chat it answers (the messenger, the
// window's title and one picture of it), the spoken instruction and who the user is and how they
// write, taken from the account library. Keys are the field names; an absent optional field is no key.
// Decoding is strict: a value of another type fails, a missing optional field reads as absent.
struct DoverevidRequest
{
    // One message of the chat as text (part of the format; the application sends none).
    struct Message
    {
        QString speaker;
        QString text;

        static Message fromJson(const QJsonValue& json);
        QJsonObject toJson() const;

        friend bool operator==(const Message&, const Message&) = default;
    };

    // A reference document (part of the format; the application sends none).
    struct Knowledge
    {
        QString fileName;
        QString content;

        static Knowledge fromJson(const QJsonValue& json);
        QJsonObject toJson() const;

        friend bool operator==(const Knowledge&, const Knowledge&) = default;
    };

    // What the service learns of the chat beyond its picture.
    struct Context
    {
        // "窗口：" followed by the window's title.
        QString screenText;
        QList<Message> structuredMessages;

        static Context fromJson(const QJsonValue& json);
        QJsonObject toJson() const;

        friend bool operator==(const Context&, const Context&) = default;
    };

    // The account's current role: its two standard documents and its phrase and rule documents.
    struct RoleContext
    {
        // One phrase or rule document of the role.
        struct UserContent
        {
            // The document's key without the role's prefix.
            QString id;
            QString title;
            // "phrases" or "rules".
            QString kind;
            // The document's editable text.
            QString content;

            static UserContent fromJson(const QJsonValue& json);
            QJsonObject toJson() const;

            friend bool operator==(const UserContent&, const UserContent&) = default;
        };

        QString id;
        QString name;
        // Document name → text.
        QMap<QString, QString> documents;
        QList<Knowledge> knowledge;
        std::optional<qint64> librarySchema;
        std::optional<QString> baseRoleId;
        std::optional<QList<UserContent>> userContent;

        // The role context of the library's current role. Throws LibraryFailure::notReady when the
        // library has not been merged with the service yet or names no existing current role.
        static RoleContext librarySnapshot(const LibraryState& state);

        static RoleContext fromJson(const QJsonValue& json);
        QJsonObject toJson() const;

        friend bool operator==(const RoleContext&, const RoleContext&) = default;
    };

    // The two documents every role context carries, in this order.
    static inline const QString roleProfileDocument = QStringLiteral("角色档案.md");
    static inline const QString habitsDocument = QStringLiteral("我的习惯.md");

    QString requestId;
    QString roleId;
    QString sourceApp;
    QString platform = QStringLiteral("macOS");
    QString instruction;
    Context context;
    QString screenImageBase64;
    RoleContext roleContext;

    static DoverevidRequest fromJson(const QJsonValue& json);
    QJsonObject toJson() const;

    friend bool operator==(const DoverevidRequest&, const DoverevidRequest&) = default;
};
