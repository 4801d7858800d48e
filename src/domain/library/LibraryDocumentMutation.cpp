/*
 * Derives a new role document from an old one, picked by the action's name, and leaves the given
 * document untouched. The backup lives inside the document as one of its members, so each action
 * comes down to copying the member map, changing a few keys and wrapping the copy again. A
 * document that is not an object counts as one without members.
 */
#include "domain/library/LibraryDocumentMutation.h"

#include "domain/library/LibraryFailure.h"

namespace LibraryDocumentMutation {

namespace {

const QString backupKey = QStringLiteral("backup");

LibraryJSON withBackup(const LibraryJSON::Object& members)
{
    // The earlier backup is left out of the copy, or each backup would hold the one before:
    // {content: 2, backup: {content: 1}} becomes {content: 2, backup: {content: 2}}.
    LibraryJSON::Object withoutBackup = members;
    withoutBackup.remove(backupKey);
    LibraryJSON::Object result = members;
    result.insert(backupKey, LibraryJSON::object(std::move(withoutBackup)));
    return LibraryJSON::object(std::move(result));
}

// Sets `key` to the template's member, or removes it when the template has none.
void takeMember(LibraryJSON::Object& members, const LibraryJSON& templateDocument, const QString& key)
{
    if (const auto member = templateDocument[key])
        members.insert(key, *member);
    else
        members.remove(key);
}

} // namespace

LibraryJSON apply(const QString& action, const LibraryJSON& document,
                  const std::optional<LibraryJSON>& templateDocument)
{
    const LibraryJSON::Object& members = document.objectValue();
    if (action == u"backup")
        return withBackup(members);
    if (action == u"template") {
        if (!templateDocument)
            throw LibraryFailure::invalid(QStringLiteral("没有可用模板。"));
        // Backed up before the members are replaced, so that a restore can undo the template.
        LibraryJSON::Object result = withBackup(members).objectValue();
        takeMember(result, *templateDocument, QStringLiteral("content"));
        takeMember(result, *templateDocument, QStringLiteral("scenes"));
        return LibraryJSON::object(std::move(result));
    }
    if (action == u"restore") {
        const auto backup = document[backupKey];
        if (!backup || backup->isNull())
            throw LibraryFailure::invalid(QStringLiteral("没有备份。"));
        LibraryJSON::Object result = backup->objectValue();
        // A backup doesn't contain itself, so it is put in again; otherwise a second restore would
        // find none.
        result.insert(backupKey, *backup);
        return LibraryJSON::object(std::move(result));
    }
    if (action == u"deleteBackup") {
        LibraryJSON::Object result = members;
        result.remove(backupKey);
        return LibraryJSON::object(std::move(result));
    }
    throw LibraryFailure::invalid(QStringLiteral("资料操作无效。"));
}

} // namespace LibraryDocumentMutation
