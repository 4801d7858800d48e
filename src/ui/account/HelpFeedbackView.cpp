/*
 * Lays out the help and feedback dialog: a header, a hint, a framed text editor and a submit row.
 * The view keeps no state of its own beyond its widgets. Closing and submitting both go to the
 * store: the header's action clears the store's showing-help flag, and the button hands it the
 * editor's text in an asynchronous task.
 */
#include "ui/account/HelpFeedbackView.h"

#include "app/store/AppStore.h"
#include "domain/core/AsyncTask.h"
#include "ui/account/ModalHeader.h"
#include "ui/design/TWFonts.h"
#include "ui/design/TWPrimaryButtonStyle.h"
#include "ui/design/TWText.h"
#include "ui/design/TWTokens.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// The editor's frame: a rounded outline with the text 8 px inside it.
class EditorFrame : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        // A 1 px pen is centred on its path, so the half-pixel inset keeps the whole stroke inside
        // the widget and on whole pixels along the straight sides.
        shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
        painter.setPen(QPen(TWTokens::divider, 1));
        painter.drawPath(shape);
    }
};

QLabel* secondaryLabel(const QString& text, int pixels, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setFont(TWFonts::system(pixels));
    TWText::setColor(*label, TWTokens::secondaryText);
    return label;
}

} // namespace

HelpFeedbackView::HelpFeedbackView(AppStore& store, QWidget* parent) : QWidget(parent), m_store(store)
{
    setFixedSize(sizeHint());
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // Does not close the widget itself; it only tells the store that help is no longer shown.
    m_header = modalHeader(
        QStringLiteral("帮助与反馈"), [this] { m_store.setShowingHelp(false); }, this);
    layout->addWidget(m_header);

    auto* body = new QVBoxLayout;
    body->setContentsMargins(24, 24, 24, 24);
    body->setSpacing(14);
    body->addWidget(secondaryLabel(QStringLiteral("有问题或建议，可以先复制内容并通过官网联系我们。"), 13, this));

    auto* frame = new EditorFrame(this);
    auto* frameLayout = new QVBoxLayout(frame);
    frameLayout->setContentsMargins(8, 8, 8, 8);
    m_editor = new QPlainTextEdit(frame);
    m_editor->setFrameShape(QFrame::NoFrame);
    // The frame's margins add 8 px above and 8 below, so an editor of at least 164 px makes the
    // frame at least 180 px high.
    m_editor->setMinimumHeight(180 - 16);
    frameLayout->addWidget(m_editor);
    body->addWidget(frame);

    auto* row = new QHBoxLayout;
    row->addWidget(secondaryLabel(QStringLiteral("反馈将发送到声笺。"), 11, this), 0, Qt::AlignVCenter);
    row->addStretch();
    m_submit = new QPushButton(QStringLiteral("提交反馈"), this);
    TWPrimaryButtonStyle::apply(*m_submit);
    row->addWidget(m_submit, 0, Qt::AlignVCenter);
    body->addLayout(row);
    layout->addLayout(body);
    // Takes up the spare height of the fixed-size dialog, which keeps the content at the top.
    layout->addStretch(1);

    connect(m_submit, &QPushButton::clicked, this, [this] {
        // Each click sends on its own; the submission belongs to the store, so it ends even when the
        // dialog is closed first.
        AsyncTask::start([store = &m_store, text = m_editor->toPlainText()](CancellationToken) -> QCoro::Task<> {
            // Uses only the store pointer and the text copied at the click, never the view, so
            // later edits do not change what is sent.
            co_await store->submitFeedback(text);
        });
    });
}
