/*
 * Checks which input device is preferred, how devices are labelled, and how the recorder's list
 * and selection react to refreshes, captures and explicit choices. The preference and label tests
 * work on plain device values, while the recorder tests use a rig whose scripted backend holds the
 * device list. Those tests edit the backend's list first and call refreshInputDevices() next, then
 * look at what the recorder shows. The selection is an optional identifier, so "nothing selected"
 * stays distinct from every number, and it may name a device that is no longer listed while a
 * capture runs.
 */
#include "domain/audio/AudioInputSelection.h"
#include "platform/audio/AudioRecorder.h"

#include "platform/audio/ScriptedCaptureBackend.h"
#include "support/TestSupport.h"

namespace {

// Keeps the list order, so comparing the result checks sorting and membership at once.
QList<quint32> ids(const QList<AudioInputDevice>& devices)
{
    QList<quint32> result;
    for (const AudioInputDevice& device : devices)
        result << device.id;
    return result;
}

} // namespace

// A default device is taken when it is physical. A default of transport "virt" or "grup" gives way
// to a physical device, and built-in beats USB even when USB is listed first, as in the second
// row.
TEST(AudioInputSelection, PreferredDevice)
{
    const AudioInputDevice virtualDefault = makeDevice(1, QStringLiteral("A"), "virt", true);
    const AudioInputDevice aggregateDefault = makeDevice(2, QStringLiteral("A"), "grup", true);
    const AudioInputDevice builtIn = makeDevice(3, QStringLiteral("B"), "bltn");
    const AudioInputDevice usb = makeDevice(4, QStringLiteral("C"), "usb ");
    const AudioInputDevice usbDefault = makeDevice(5, QStringLiteral("D"), "usb ", true);
    const AudioInputDevice otherVirtual = makeDevice(6, QStringLiteral("E"), "virt");
    struct Row
    {
        const char* name;
        QList<AudioInputDevice> devices;
        std::optional<quint32> expected;
    };
    const Row rows[] = {
        {"physical default wins", {builtIn, usbDefault, usb}, 5},
        {"virtual default loses to built-in", {virtualDefault, usb, builtIn}, 3},
        {"aggregate default loses to USB", {aggregateDefault, usb}, 4},
        {"only virtual: the default", {otherVirtual, virtualDefault}, 1},
        {"only virtual, no default: the first", {otherVirtual, makeDevice(7, QStringLiteral("F"), "virt")}, 6},
        {"empty", {}, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::optional<AudioInputDevice> preferred = AudioInputSelection::preferredDevice(row.devices);
        // Comparing optionals lets the empty row expect "no device" without dereferencing an
        // absent result.
        EXPECT_EQ(preferred ? std::optional<quint32>(preferred->id) : std::nullopt, row.expected);
    }
}

TEST(AudioInputDevice, DisplayNames)
{
    struct Row
    {
        AudioInputDevice device;
        QString expected;
    };
    // "virt" and "grup" share one suffix and "usb " gets none. The first row fixes the order when
    // both parts apply: transport suffix, then the default mark.
    const Row rows[] = {
        {makeDevice(1, QStringLiteral("MacBook"), "bltn", true), QStringLiteral("MacBook（内置麦克风） · 系统默认")},
        {makeDevice(2, QStringLiteral("Loopback"), "virt"), QStringLiteral("Loopback（虚拟声卡）")},
        {makeDevice(3, QStringLiteral("Combo"), "grup"), QStringLiteral("Combo（虚拟声卡）")},
        {makeDevice(4, QStringLiteral("USB Mic"), "usb "), QStringLiteral("USB Mic")},
        {makeDevice(5, QStringLiteral("USB Mic"), "usb ", true), QStringLiteral("USB Mic · 系统默认")},
    };
    for (const Row& row : rows)
        EXPECT_EQ(row.device.displayName(), row.expected);
}

TEST(AudioRecorderDevices, SortsDefaultFirstThenByNameIgnoringCase)
{
    // Device 5 leads because it is the default, although Zulu would sort last. The rest follow as
    // alpha (3), Mic (2), mic (4), zeta (1); a case-sensitive sort would put Mic before alpha.
    RecorderRig rig =
        makeRecorderRig({makeDevice(1, QStringLiteral("zeta"), "usb "), makeDevice(2, QStringLiteral("Mic"), "usb "),
                         makeDevice(3, QStringLiteral("alpha"), "usb "), makeDevice(4, QStringLiteral("mic"), "usb "),
                         makeDevice(5, QStringLiteral("Zulu"), "usb ", true)});
    // Names equal but for case keep the audio system's order.
    EXPECT_EQ(ids(rig.recorder->inputDevices()), (QList<quint32>{5, 3, 2, 4, 1}));
    EXPECT_EQ(rig.recorder->selectedInputDeviceID(), 5u);
}

TEST(AudioRecorderDevices, RefreshRepairsTheSelectionOnlyOutsideACapture)
{
    RecorderRig rig =
        makeRecorderRig({makeDevice(1, QStringLiteral("A"), "usb ", true), makeDevice(2, QStringLiteral("B"), "bltn")});
    rig.recorder->selectInputDevice(std::optional<quint32>(2));
    EXPECT_EQ(rig.recorder->selectedInputDeviceID(), 2u);

    rig.recorder->start();
    // The selected device 2 disappears while the capture runs. The refresh shortens the list but
    // leaves the selection alone.
    rig.backend->devices = {makeDevice(1, QStringLiteral("A"), "usb ", true)};
    rig.recorder->refreshInputDevices();
    EXPECT_EQ(rig.recorder->inputDevices().size(), 1);
    EXPECT_EQ(rig.recorder->selectedInputDeviceID(), 2u);
    rig.recorder->cancel();

    // With the capture over, the same refresh replaces the missing device 2 with the preferred
    // one, device 1.
    rig.recorder->refreshInputDevices();
    EXPECT_EQ(rig.recorder->selectedInputDeviceID(), 1u);

    // An empty list leaves nothing to fall back on, so the repair clears the selection.
    rig.backend->devices.clear();
    rig.recorder->refreshInputDevices();
    EXPECT_FALSE(rig.recorder->selectedInputDeviceID());
}

TEST(AudioRecorderDevices, SelectionByIdentifierAndByUid)
{
    RecorderRig rig =
        makeRecorderRig({makeDevice(1, QStringLiteral("A"), "usb ", true), makeDevice(2, QStringLiteral("B"), "bltn")});
    // An identifier that is not listed must not become the selection; device 1 stays.
    rig.recorder->selectInputDevice(std::optional<quint32>(99));
    EXPECT_EQ(rig.recorder->selectedInputDeviceID(), 1u);
    // An empty optional clears the selection with no repair following at once. The next refresh
    // fills it again.
    rig.recorder->selectInputDevice(std::optional<quint32>());
    EXPECT_FALSE(rig.recorder->selectedInputDeviceID());
    rig.recorder->refreshInputDevices();
    EXPECT_EQ(rig.recorder->selectedInputDeviceID(), 1u);

    rig.recorder->selectInputDevice(QStringLiteral("uid-2"));
    EXPECT_EQ(rig.recorder->selectedInputDeviceID(), 2u);
    // An unknown UID clears the choice, and the refresh that follows picks the preferred device.
    rig.recorder->selectInputDevice(QStringLiteral("gone"));
    EXPECT_EQ(rig.recorder->selectedInputDeviceID(), 1u);

    rig.recorder->start();
    // During a capture both overloads leave the selection as it was, even though device 2 is
    // listed.
    rig.recorder->selectInputDevice(QStringLiteral("uid-2"));
    rig.recorder->selectInputDevice(std::optional<quint32>(2));
    EXPECT_EQ(rig.recorder->selectedInputDeviceID(), 1u);
    rig.recorder->cancel();
}

TEST(AudioRecorderDevices, DeviceZeroIsARealDeviceAndNotWhatNoSelectionMeans)
{
    // PulseAudio numbers its sources from 0: an absent selection must not read as device 0. The picker marks the
    // entry of selectedDevice(), and nothing while that is absent.
    RecorderRig rig =
        makeRecorderRig({makeDevice(0, QStringLiteral("A"), "usb ", true), makeDevice(1, QStringLiteral("B"), "bltn")});
    // This has to be an assertion, since the next line dereferences selectedDevice(). Comparing
    // with optional 0 also tells device 0 from an absent value.
    ASSERT_EQ(rig.recorder->selectedInputDeviceID(), std::optional<quint32>(0));
    EXPECT_EQ(rig.recorder->selectedDevice()->uid, QStringLiteral("uid-0"));

    rig.recorder->selectInputDevice(std::optional<quint32>());
    EXPECT_EQ(rig.recorder->selectedInputDeviceID(), std::nullopt);
    EXPECT_EQ(rig.recorder->selectedDevice(), std::nullopt);

    // A selected device that goes away during a capture stays selected but is no longer listed: nothing to mark,
    // though device 0 is listed.
    rig.recorder->selectInputDevice(std::optional<quint32>(1));
    rig.recorder->start();
    rig.backend->devices = {makeDevice(0, QStringLiteral("A"), "usb ", true)};
    rig.recorder->refreshInputDevices();
    EXPECT_EQ(rig.recorder->selectedInputDeviceID(), std::optional<quint32>(1));
    EXPECT_EQ(rig.recorder->selectedDevice(), std::nullopt);
    rig.recorder->cancel();
}
