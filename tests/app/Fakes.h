#pragma once

#include "app/dictation/RecordingOverlayPresenter.h"
#include "domain/audio/AudioInputDevice.h"
#include "domain/desktop/SystemPermissions.h"
#include "platform/audio/AudioCaptureBackend.h"
#include "support/FakeDesktopWindowList.h"
#include "platform/desktop/FrontApplicationProbe.h"
#include "platform/audio/MicrophoneAuthorization.h"
#include "platform/desktop/PermissionProbe.h"
#include "platform/desktop/ProgramLauncher.h"
#include "platform/desktop/UrlOpener.h"

#include <QColor>
#include <QHash>
#include <QList>
#include <QRectF>
#include <QSet>
#include <QUrl>

// Recording substitutes for the store's platform facilities. The store owns them; a test keeps a
// plain pointer, valid as long as the store lives, to script answers and read what was asked.

class FakePermissionProbe : public PermissionProbe
{
public:
    SystemPermissions probe() override
    {
        ++probes;
        return permissions;
    }
    bool screenCaptureAuthorized() override { return screenCapture; }

    // The answers, changeable at any time.
    SystemPermissions permissions;
    bool screenCapture = false;

    int probes = 0;
};

class FakeUrlOpener : public UrlOpener
{
public:
    bool open(const QUrl& url) override
    {
        const qsizetype call = opened.size();
        opened.append(url);
        return call < answers.size() ? answers.at(call) : true;
    }

    // The answer of each call in turn; calls beyond the list succeed.
    QList<bool> answers;
    QList<QUrl> opened;
};

// Programs installed by name (each found at /usr/bin/<name>), and every start asked for.
class FakeProgramLauncher : public ProgramLauncher
{
public:
    QString find(const QString& name) const override
    {
        return installed.contains(name) ? QStringLiteral("/usr/bin/") + name : QString();
    }
    bool startDetached(const QString& program, const QStringList& arguments) override
    {
        started.append(QStringList{program} + arguments);
        return true;
    }

    QSet<QString> installed;
    // Each start: the program, then its arguments.
    QList<QStringList> started;
};

class FakeAudioBackend : public AudioCaptureBackend
{
public:
    QList<AudioInputDevice> listDevices() override { return devices; }
    // The store's tests never capture.
    std::unique_ptr<AudioCaptureStream> open(const AudioInputDevice&) override { return nullptr; }

    // What the audio system lists, changeable at any time.
    QList<AudioInputDevice> devices;
};

// The microphone authorisation with a scripted status and a scripted answer to the prompt.
class FakeMicrophoneAuthorization : public MicrophoneAuthorization
{
public:
    Status current = Status::authorized;
    bool answer = true;
    int requests = 0;

    Status status() override { return current; }
    QCoro::Task<bool> requestAccess() override
    {
        ++requests;
        current = answer ? Status::authorized : Status::denied;
        co_return answer;
    }
};

// Records every presentation it is asked for, newest last.
class FakeOverlayPresenter : public RecordingOverlayPresenter
{
public:
    struct Call
    {
        QString kind; // "starting", "recording", "processing", "failure" or "hide"
        QString message;
        const AudioRecorder* recorder = nullptr;

        bool operator==(const Call&) const = default;
    };

    void showStarting(const AudioRecorder* recorder) override
    {
        calls.append({QStringLiteral("starting"), {}, recorder});
    }
    void showRecording(const AudioRecorder* recorder) override
    {
        calls.append({QStringLiteral("recording"), {}, recorder});
    }
    void showProcessing(const AudioRecorder* recorder, const QString& message) override
    {
        calls.append({QStringLiteral("processing"), message, recorder});
    }
    void showFailure(const AudioRecorder* recorder, const QString& message) override
    {
        calls.append({QStringLiteral("failure"), message, recorder});
    }
    void hide() override { calls.append({QStringLiteral("hide"), {}, nullptr}); }

    QList<Call> calls;
};

// The application in front, as the test sets it.
class FakeFrontApplication : public FrontApplicationProbe
{
public:
    std::optional<RunningApplication> front;
    std::optional<RunningApplication> frontmostApplication() override { return front; }
};
