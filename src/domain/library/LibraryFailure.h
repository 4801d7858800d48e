#pragma once

#include "domain/core/AppError.h"

#include <QString>

// The error of the account library and of the system content.
class LibraryFailure : public AppError
{
public:
    enum class Kind { invalid, cache, notReady, accountChanged, editorChanged };

    // Content or an answer that the library refuses; carries the text shown.
    static LibraryFailure invalid(QString message);
    // The encrypted cache cannot be used; carries its text.
    static LibraryFailure cache(QString message);
    // A `cache` failure for want of the library key alone (the keyring did not answer in time, or could not give
    // it): no file was read or written, and a later request may succeed.
    static LibraryFailure keyUnavailable(QString message);
    // Editing before the library was first merged with the service.
    static LibraryFailure notReady();
    // The account or library generation a call was started for is no longer current.
    static LibraryFailure accountChanged();
    // The document changed under the editor while it held unsaved input.
    static LibraryFailure editorChanged();

    Kind kind() const { return m_kind; }
    // The text an `invalid` or `cache` failure was made with.
    const QString& message() const { return m_message; }
    // Made by keyUnavailable().
    bool isKeyUnavailable() const { return m_keyUnavailable; }
    QString description() const override;

private:
    LibraryFailure(Kind kind, QString message);

    Kind m_kind;
    QString m_message;
    bool m_keyUnavailable = false;
};
