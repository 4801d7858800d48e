#include "ui/account/AccountAvatarView.h"

#include "api/core/APITransport.h"
#include "domain/account/AccountAvatar.h"
#include "domain/account/ClientUser.h"
#include "ui/design/SymbolIcon.h"
#include "ui/design/TWTokens.h"

#include <QPainter>
#include <QPainterPath>
#include <QPointer>

#include <memory>

using namespace std::chrono_literals;

namespace {

// An avatar is a small picture: a body past this is none, and is not read on.
constexpr qint64 largestImageBytes = 4 * 1024 * 1024;
constexpr auto idleTimeout = 20s;
// However steadily the bytes come: the sidebar fetches the picture at every start.
constexpr auto transferLimit = 30s;

} // namespace

AccountAvatarView::AccountAvatarView(APITransport& transport, int size, QWidget* parent)
    : QWidget(parent), m_transport(transport), m_size(size)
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
    m_loading = AsyncTask::start(
        [self = QPointer(this), &transport = m_transport, download](CancellationToken token) -> QCoro::Task<> {
            QImage image;
            try {
                auto body = std::make_shared<QByteArray>();
                const APITransport::BodySink sink = [body](QByteArrayView piece) { body->append(piece); };
                QCoro::Task<APITransport::DownloadReply> downloading = transport.download(download, sink, token);
                const APITransport::DownloadReply reply = co_await downloading;
                if (reply.status && *reply.status >= 200 && *reply.status <= 299 && !reply.exceededLimit)
                    image = QImage::fromData(*body);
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
