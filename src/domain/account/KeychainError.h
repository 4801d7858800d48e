#pragma once

#include "domain/core/AppError.h"

#include <QString>
#include <QtGlobal>

// The credential store's failure: a status code in the style of the keychain's result codes.
// It has no text of its own; description() is the platform's generic text for an error.
class KeychainError : public AppError
{
public:
    // The request was refused before the helper was started (account not allowed, input too large).
    static constexpr qint32 refusedStatus = -50;
    // The helper ran and did not end with exit status 0.
    static constexpr qint32 helperFailedStatus = -25293;

    explicit KeychainError(qint32 status) : m_status(status) {}

    qint32 status() const { return m_status; }
    QString description() const override;

private:
    qint32 m_status;
};
