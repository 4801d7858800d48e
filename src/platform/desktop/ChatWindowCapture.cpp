#include "platform/desktop/ChatWindowCapture.h"

#include "domain/ai/DoverevidError.h"
#include "domain/core/CancellationError.h"
#include "platform/desktop/DesktopWindowList.h"
#include "platform/desktop/FrontApplicationProbe.h"
#include "platform/desktop/PermissionProbe.h"

#include <QFutureWatcher>
#include <QPainter>
#include <QtConcurrent>

#include <algorithm>
#include <exception>
#include <limits>
#include <memory>

#include <qcoro/qcorosignal.h>

namespace {

// Smaller windows are tool tips, badges and the like, never a chat.
constexpr qreal minimumSide = 120;

// Client-set values: only integer types count, and only in range.
std::optional<qint64> integerValue(const QVariant& value)
{
    switch (value.metaType().id()) {
    case QMetaType::Short:
    case QMetaType::Int:
    case QMetaType::Long:
    case QMetaType::LongLong:
        return value.toLongLong();
    case QMetaType::UShort:
    case QMetaType::UInt:
    case QMetaType::ULong:
    case QMetaType::ULongLong: {
        const qulonglong unsignedValue = value.toULongLong();
        if (unsignedValue > qulonglong(std::numeric_limits<qint64>::max()))
            return std::nullopt;
        return qint64(unsignedValue);
    }
    default:
        return std::nullopt;
    }
}

std::optional<qint32> processValue(const QVariant& value)
{
    const std::optional<qint64> integer = integerValue(value);
    if (!integer || *integer < std::numeric_limits<qint32>::min() || *integer > std::numeric_limits<qint32>::max())
        return std::nullopt;
    return qint32(*integer);
}

std::optional<quint32> windowNumber(const QVariant& value)
{
    const std::optional<qint64> integer = integerValue(value);
    if (!integer || *integer < 0 || *integer > std::numeric_limits<quint32>::max())
        return std::nullopt;
    return quint32(*integer);
}

QString windowName(const QVariant& value)
{
    return value.metaType().id() == QMetaType::QString ? value.toString() : QString();
}

bool largeEnough(const QVariant& bounds)
{
    QRectF rect;
    if (bounds.metaType().id() == QMetaType::QRectF)
        rect = bounds.toRectF();
    else if (bounds.metaType().id() == QMetaType::QRect)
        rect = QRectF(bounds.toRect());
    else
        return false;
    return rect.width() >= minimumSide && rect.height() >= minimumSide;
}

struct Compressed
{
    QByteArray jpeg;
    std::exception_ptr error;
};

// Worker thread: the covered parts are painted white before anything else touches the picture, so no
// other window's pixels reach the scaling or the encoder.
Compressed compress(const DesktopWindowPixels& pixels, const ChatCapturePolicy::JPEGEncoder& encode)
{
    try {
        QImage image = pixels.image.convertToFormat(pixels.image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied
                                                                                   : QImage::Format_RGB32);
        if (!pixels.covered.isEmpty()) {
            QPainter painter(&image);
            painter.setCompositionMode(QPainter::CompositionMode_Source);
            for (const QRect& rect : pixels.covered)
                painter.fillRect(rect, Qt::white);
        }
        return {ChatCapturePolicy::compressedJPEG(image, encode), nullptr};
    } catch (...) {
        return {{}, std::current_exception()};
    }
}

// Finishes once, on whichever comes first: the worker's result or the cancellation.
class CompressionRace : public QObject
{
    Q_OBJECT
public:
    CompressionRace(const QFuture<Compressed>& future, const CancellationToken& token)
    {
        token.onCancelled(this, [this] { finish(); });
        connect(&m_watcher, &QFutureWatcherBase::finished, this, &CompressionRace::finish);
        m_watcher.setFuture(future);
    }
    bool done = false;
Q_SIGNALS:
    void finished();

private:
    void finish()
    {
        if (done)
            return;
        done = true;
        Q_EMIT finished();
    }
    QFutureWatcher<Compressed> m_watcher;
};

} // namespace

ChatWindowCapture::ChatWindowCapture(DesktopWindowList* windows, FrontApplicationProbe* frontApplication,
                                     PermissionProbe* permissions, ChatCapturePolicy::JPEGEncoder encoder)
    : m_windows(windows), m_frontApplication(frontApplication), m_permissions(permissions),
      m_encoder(encoder ? std::move(encoder) : ChatCapturePolicy::writeJPEG)
{}

std::optional<DesktopWindowEntry> ChatWindowCapture::foregroundWindow(qint32 processID) const
{
    // A window without a real owner must not stand for a process, least of all for ours.
    if (!m_windows || processID <= 0)
        return std::nullopt;
    const QList<DesktopWindowEntry> windows = m_windows->onScreenWindows();
    for (const DesktopWindowEntry& entry : windows) {
        if (processValue(entry.ownerProcessID) == processID && integerValue(entry.layer) == 0 &&
            largeEnough(entry.bounds))
            return entry;
    }
    return std::nullopt;
}

ChatWindowTarget ChatWindowCapture::target(const std::optional<RunningApplication>& application) const
{
    if (!application)
        throw DoverevidError::unsupportedApplication();
    const qint64 processID = application->processID;
    // Only a real process is asked about: kill(0, …) would ask about our own process group.
    const bool identifiable = processID > 0 && processID <= std::numeric_limits<qint32>::max();
    if (identifiable && m_windows && m_windows->isTerminated(processID))
        throw DoverevidError::unsupportedApplication();
    // The class stands where the bundle identifier stands; some clients name themselves in the instance alone.
    std::optional<QString> name = ChatCapturePolicy::applicationName(application->bundleIdentifier);
    if (!name)
        name = ChatCapturePolicy::applicationName(application->instanceName);
    if (!name)
        throw DoverevidError::unsupportedApplication();
    if (!identifiable)
        throw DoverevidError::missingWindow();
    const std::optional<DesktopWindowEntry> entry = foregroundWindow(qint32(processID));
    if (!entry)
        throw DoverevidError::missingWindow();
    // The front window decides: a later one is not taken in its place.
    const std::optional<quint32> number = windowNumber(entry->number);
    if (!number)
        throw DoverevidError::missingWindow();
    return {qint32(processID), *number, *name, windowName(entry->name)};
}

void ChatWindowCapture::validate(const ChatWindowTarget& target) const
{
    const std::optional<RunningApplication> front =
        m_frontApplication ? m_frontApplication->frontmostApplication() : std::nullopt;
    if (!front || front->processID != target.processID)
        throw DoverevidError::contextChanged();
    const std::optional<DesktopWindowEntry> entry = foregroundWindow(target.processID);
    if (!entry || windowNumber(entry->number) != target.windowID)
        throw DoverevidError::contextChanged();
    // An untitled target can only be recognised by its window.
    if (!target.windowTitle.isEmpty() && windowName(entry->name) != target.windowTitle)
        throw DoverevidError::contextChanged();
}

bool ChatWindowCapture::screenCaptureAuthorized() const
{
    return m_permissions && m_permissions->screenCaptureAuthorized();
}

void ChatWindowCapture::failCapture() const
{
    if (screenCaptureAuthorized())
        throw DoverevidError::captureFailed();
    throw DoverevidError::screenRecordingRequired();
}

QCoro::Task<ChatContextSnapshot> ChatWindowCapture::capture(ChatWindowTarget target,
                                                            CancellationToken cancellation) const
{
    if (cancellation.isCancelled())
        throw CancellationError();
    if (!screenCaptureAuthorized())
        throw DoverevidError::screenRecordingRequired();
    validate(target);

    QString title;
    DesktopWindowPixels pixels;
    try {
        const QList<DesktopWindowEntry> listed = m_windows ? m_windows->onScreenWindows() : QList<DesktopWindowEntry>();
        if (cancellation.isCancelled())
            throw CancellationError();
        validate(target);
        const auto window = std::find_if(listed.cbegin(), listed.cend(), [&target](const DesktopWindowEntry& entry) {
            return windowNumber(entry.number) == target.windowID &&
                   processValue(entry.ownerProcessID) == target.processID;
        });
        if (window == listed.cend())
            throw DoverevidError::missingWindow();
        std::optional<DesktopWindowPixels> read = m_windows->windowPixels(target.windowID);
        if (!read)
            throw DoverevidError::missingWindow();
        if (read->image.isNull())
            failCapture();
        pixels = std::move(*read);
        if (cancellation.isCancelled())
            throw CancellationError();
        // The picture counts only if the chat was still the one in front after it was taken.
        validate(target);
        title = windowName(window->name);
        if (title.isEmpty())
            title = target.windowTitle;
    } catch (const CancellationError&) {
        throw;
    } catch (const DoverevidError&) {
        throw;
    } catch (...) {
        failCapture();
    }

    // Masking, scaling and up to four encodings take tens of milliseconds: off the main thread, on
    // copies. A cancellation ends the wait at once; the worker's late result is then dropped.
    QFuture<Compressed> compressing = QtConcurrent::run(compress, std::move(pixels), m_encoder);
    const std::unique_ptr<CompressionRace, decltype([](QObject* o) { o->deleteLater(); })> race(
        new CompressionRace(compressing, cancellation));
    if (!race->done)
        co_await qCoro(race.get(), &CompressionRace::finished);
    if (cancellation.isCancelled())
        throw CancellationError();
    const Compressed compressed = compressing.result();
    if (compressed.error) {
        try {
            std::rethrow_exception(compressed.error);
        } catch (const DoverevidError&) {
            throw;
        } catch (...) {
            failCapture();
        }
    }
    co_return ChatContextSnapshot{target.applicationName, title, compressed.jpeg};
}

#include "ChatWindowCapture.moc"
