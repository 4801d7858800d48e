#pragma once

#include <qcoro/qcorotask.h>

// The system's authorisation to use the microphone. Linux has no such grant: the production
// implementation always answers authorised; tests script the other states.
class MicrophoneAuthorization
{
public:
    enum class Status { notDetermined = 0, restricted = 1, denied = 2, authorized = 3 };

    virtual ~MicrophoneAuthorization() = default;
    virtual Status status() = 0;
    // Asks the user (only meaningful while not determined); true when granted.
    virtual QCoro::Task<bool> requestAccess() = 0;
};

class GrantedMicrophoneAuthorization : public MicrophoneAuthorization
{
public:
    Status status() override { return Status::authorized; }
    QCoro::Task<bool> requestAccess() override { co_return true; }
};
