#include "ui/account/AccountAvatarView.h"

#include "api/core/APITransport.h"
#include "domain/account/AccountAvatar.h"
#include "domain/account/ClientUser.h"
#include "ui/design/SymbolIcon.h"
#include "ui/design/TWTokens.h"

#include <QBuffer>
#include <QFuture>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QThreadPool>
#include <QtConcurrent>
#include <QtMath>

#include <memory>

#include <qcoro/qcorofuture.h>

using namespace std::chrono_literals;

namespace {

// An avatar is a small picture: a body past this is none, and is not read on.
constexpr qint64 largestImageBytes = 4 * 1024 * 1024;
constexpr auto idleTimeout = 20s;
// However steadily the bytes come: the sidebar fetches the picture at every start.
constexpr auto transferLimit = 30s;

// The picture in `bytes`, decoded no larger than it fills `view` (scaled to fill: its shorter side fits); none for
// bytes that are no picture or declare more than the largest side. Any thread.
QImage decoded(const QByteArray& bytes, QSize view)
{
    QBuffer buffer;
    buffer.setData(bytes);
    if (!buffer.open(QIODevice::ReadOnly))
        return {};
    QImageReader reader(&buffer);
    const QSize declared = reader.size();
    if (!declared.isValid() || declared.width() > AccountAvatarView::maximumImageSide ||
        declared.height() > AccountAvatarView::maximumImageSide)
        return {};
    const QSize fill = declared.scaled(view, Qt::KeepAspectRatioByExpanding);
    if (fill.width() < declared.width())
        reader.setScaledSize(fill);
    QImage image;
    return reader.read(&image) ? image : QImage();
}

} // namespace

AccountAvatarView::AccountAvatarView(APITransport& transport, int size, QWidget* parent)
    : QWidget(parent), m_transport(transport), m_size(size), m_decodingPool(QThreadPool::globalInstance())
{
    setFixedSize(size, size);
    setAccessibleName(QStringLiteral("账号头像"));
}

AccountAvatarView::~AccountAvatarView()
{
    if (m_loading)
        m_loading->cancel();
}

void AccountAvatarView::setUser(const std::optional<ClientUser>& user)
{
    const std::optional<QUrl> url = AccountAvatar::imageURL(user ? user->avatarUrl : std::nullopt);
    if (url == m_url)
        return;
    if (m_loading)
        m_loading->cancel();
    m_loading.reset();
    m_url = url;
    m_image = QImage();
    m_requested = false;
    update();
    if (isVisible())
        load();
}

void AccountAvatarView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    load();
}

void AccountAvatarView::load()
{
    if (!m_url || m_requested)
        return;
    m_requested = true;
    APITransport::Download download;
    download.url = *m_url;
    download.timeout = idleTimeout;
    download.transferLimit = transferLimit;
    download.limit = largestImageBytes;
    const qreal scale = devicePixelRatioF();
    const QSize view(qCeil(m_size * scale), qCeil(m_size * scale));
    m_loading = AsyncTask::start([self = QPointer(this), &transport = m_transport, download, view,
                                  pool = m_decodingPool](CancellationToken token) -> QCoro::Task<> {
        QImage image;
        try {
            auto body = std::make_shared<QByteArray>();
            const APITransport::BodySink sink = [body](QByteArrayView piece) { body->append(piece); };
            QCoro::Task<APITransport::DownloadReply> downloading = transport.download(download, sink, token);
            const APITransport::DownloadReply reply = co_await downloading;
            if (reply.status && *reply.status >= 200 && *reply.status <= 299 && !reply.exceededLimit) {
                // A picture of a few megapixels takes a good part of a second to decode.
                QFuture<QImage> decoding = QtConcurrent::run(pool, decoded, *body, view);
                image = co_await decoding;
            }
        } catch (const std::exception&) {
            // The placeholder stays.
        }
        if (!self || token.isCancelled())
            co_return;
        self->m_image = image;
        self->update();
        Q_EMIT self->loadFinished();
    });
}

void AccountAvatarView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    const QRectF bounds(0, 0, m_size, m_size);
    QPainterPath circle;
    circle.addEllipse(bounds);
    painter.setClipPath(circle);
    if (!m_image.isNull()) {
        // Scaled to fill: the shorter side fits, the longer one is cut evenly on both ends.
        const QSizeF scaled = QSizeF(m_image.size()).scaled(bounds.size(), Qt::KeepAspectRatioByExpanding);
        const QRectF target(QPointF((m_size - scaled.width()) / 2, (m_size - scaled.height()) / 2), scaled);
        painter.drawImage(target, m_image);
        return;
    }
    QColor disc = TWTokens::brandBlue;
    disc.setAlphaF(0.1F);
    painter.fillPath(circle, disc);
    const int symbol = qRound(m_size * 0.45);
    const QRect symbolRect((m_size - symbol) / 2, (m_size - symbol) / 2, symbol, symbol);
    SymbolIcon::make(QStringLiteral("person.fill")).paint(&painter, symbolRect);
}
