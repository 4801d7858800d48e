/*
 * Keeps one dialog card in step with the workspace model. The model's dialog is the only source:
 * follow() compares it with the surface at hand and builds, keeps or drops the surface. close()
 * merely clears the model's dialog, and the surface goes when dialogChanged runs follow() again.
 * layOut() sizes the layer and centres the surface, while paintEvent() draws the backdrop, shadow
 * and white card around the surface's geometry.
 */
#include "ui/editor/LibraryDialogLayer.h"

#include "app/library/AccountLibraryController.h"
#include "app/library/LibraryWorkspaceModel.h"
#include "ui/design/FixedColors.h"
#include "ui/design/TWTokens.h"
#include "ui/editor/LibraryDialogSurface.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace {

// The shadow: radius 18 below the card, 3 px down, drawn as rings that add up to its colour under the card.
constexpr int shadowRadius = 18;
constexpr int shadowOffset = 3;
// Each ring is 18 / 9 = 2 px wider than the one before.
constexpr int shadowSteps = 9;

} // namespace

LibraryDialogLayer::LibraryDialogLayer(LibraryWorkspaceModel* model, QWidget* window) : QWidget(window), m_model(model)
{
    setObjectName(QStringLiteral("libraryDialogLayer"));
    // A layer over the whole window on purpose.
    setProperty("auditOverlay", true);
    window->installEventFilter(this);
    connect(model, &LibraryWorkspaceModel::dialogChanged, this, &LibraryDialogLayer::follow);
    connect(model->library(), &AccountLibraryController::generationChanged, this, &LibraryDialogLayer::close);
    hide();
    // The model may already hold a dialog, for which no signal will come.
    follow();
}

LibraryDialogSurface* LibraryDialogLayer::surface() const
{
    return m_surface;
}

bool LibraryDialogLayer::dimmed() const
{
    if (!m_surface)
        return false;
    const QString& kind = m_surface->dialog().kind;
    return kind != u"create" && kind != u"rename" && kind != u"delete";
}

void LibraryDialogLayer::follow()
{
    const std::optional<LibraryDialog> dialog = m_model ? m_model->dialog() : std::nullopt;
    // Compared by id: a signal for the same dialog keeps the surface, and with it what the user
    // has typed.
    if (m_surface && (!dialog || m_surface->dialog().id != dialog->id)) {
        m_surface->hide();
        // Later: the dialog may close from one of the surface's own buttons.
        m_surface->deleteLater();
        // The guarded pointer would clear only at the actual deletion; cleared now, it lets the
        // code below build the next surface at once.
        m_surface = nullptr;
    }
    if (!dialog) {
        hide();
        return;
    }
    if (m_surface)
        return;
    m_surface = new LibraryDialogSurface(m_model, *dialog, this, this);
    // Its layout requests tell when the content's height changes, as when an error line appears.
    m_surface->installEventFilter(this);
    layOut();
    show();
    m_surface->show();
    m_surface->takeFocus();
    update();
}

void LibraryDialogLayer::close()
{
    if (m_model && m_model->dialog())
        m_model->setDialog(std::nullopt);
}

bool LibraryDialogLayer::eventFilter(QObject* watched, QEvent* event)
{
    if ((watched == parent() && event->type() == QEvent::Resize) ||
        (watched == m_surface && event->type() == QEvent::LayoutRequest))
        layOut();
    return QWidget::eventFilter(watched, event);
}

void LibraryDialogLayer::layOut()
{
    setGeometry(parentWidget()->rect());
    if (!m_surface)
        return;
    // A window of 800 x 600 leaves 752 x 552; a card of 470 x 200 then starts at x = 24 + 141 =
    // 165 and y = 24 + 176 = 200.
    const QRect room = rect().adjusted(margin, margin, -margin, -margin);
    const int width = m_surface->width();
    const int wanted =
        m_surface->hasHeightForWidth() ? m_surface->heightForWidth(width) : m_surface->sizeHint().height();
    // In a window lower than both margins the room is negative, hence the floor of 0.
    const int height = std::min(wanted, std::max(room.height(), 0));
    m_surface->setGeometry(
        QRect(QPoint(room.left() + (room.width() - width) / 2, room.top() + (room.height() - height) / 2),
              QSize(width, height)));
    // The card's shape and shadow are painted by the layer, so moving the surface alone would
    // leave them behind.
    update();
}

void LibraryDialogLayer::mousePressEvent(QMouseEvent* event)
{
    // The backdrop takes every click, also where it is clear; one beside the card closes the dialog.
    if (m_surface && !m_surface->geometry().contains(event->position().toPoint()))
        close();
    // Accepted, the click does not travel on to the window underneath.
    event->accept();
}

void LibraryDialogLayer::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (dimmed())
        painter.fillRect(rect(), FixedColors::modalBackdrop);
    if (!m_surface)
        return;
    const QRectF card = QRectF(m_surface->geometry());
    const QColor step = TWTokens::withOpacity(FixedColors::libraryDialogShadow,
                                              FixedColors::libraryDialogShadow.alphaF() / shadowSteps);
    // The filled shapes overlap, so the shadow fades outwards: 9 px beside the card only the five
    // with a spread of 10 to 18 px still cover the pixel.
    for (int i = 1; i <= shadowSteps; ++i) {
        const qreal spread = qreal(shadowRadius) * i / shadowSteps;
        QPainterPath ring;
        ring.addRoundedRect(card.adjusted(-spread, -spread + shadowOffset, spread, spread + shadowOffset),
                            cornerRadius + spread, cornerRadius + spread);
        painter.fillPath(ring, step);
    }
    QPainterPath shape;
    shape.addRoundedRect(card.adjusted(0.5, 0.5, -0.5, -0.5), cornerRadius - 0.5, cornerRadius - 0.5);
    painter.fillPath(shape, FixedColors::white);
    painter.strokePath(shape, QPen(TWTokens::divider, 1));
}
