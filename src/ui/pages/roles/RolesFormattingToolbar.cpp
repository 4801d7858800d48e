/*
 * Builds a row of buttons with three small helpers: one registers a button and its action, the
 * other two create text and symbol buttons. Marker buttons hand a prefix and a suffix to the
 * workspace model and never touch the editor themselves. Undo and redo bypass the model and act on
 * the text field that has the application's focus.
 */
#include "ui/pages/roles/RolesFormattingToolbar.h"

#include "app/library/LibraryWorkspaceModel.h"
#include "ui/design/FixedColors.h"
#include "ui/design/TWFonts.h"
#include "ui/design/TWTokens.h"
#include "ui/pages/roles/RolesPlainButton.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QTextEdit>

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr int fontPixels = 11;
constexpr int symbolPixels = 13;

// The three field classes share no base class with undo() and redo(), so the action is a generic
// callable, compiled once for each. With no focus widget, or one of another class, nothing
// happens.
template<typename Act>
void toFocusWidget(Act act)
{
    QWidget* focus = QApplication::focusWidget();
    if (auto* plain = qobject_cast<QPlainTextEdit*>(focus))
        act(*plain);
    else if (auto* rich = qobject_cast<QTextEdit*>(focus))
        act(*rich);
    else if (auto* line = qobject_cast<QLineEdit*>(focus))
        act(*line);
}

} // namespace

RolesFormattingToolbar::RolesFormattingToolbar(LibraryWorkspaceModel* model, QWidget* parent)
    : QWidget(parent), m_model(model)
{
    setFixedHeight(barHeight);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 0, 12, 0);
    row->setSpacing(14);

    // Adds to the layout and to m_buttons in the same call, which keeps buttons() in the order
    // seen on screen.
    const auto add = [this, row](RolesPlainButton* button, auto action) {
        button->setFocusPolicy(Qt::NoFocus);
        connect(button, &QAbstractButton::clicked, this, action);
        row->addWidget(button);
        m_buttons.append(button);
    };
    const auto marker = [this, add](const QString& label, const QString& name, const QString& prefix,
                                    const QString& suffix, QFont::Weight weight = QFont::Normal) {
        auto* button = new RolesPlainButton(label, TWFonts::system(fontPixels, weight), TWTokens::mainText, this);
        button->setAccessibleName(name);
        // The strings are captured by value, since the references end with the constructor.
        add(button, [this, prefix, suffix] {
            if (m_model)
                m_model->format(prefix, suffix);
        });
    };
    const auto symbol = [this](const QString& name, const QString& accessible) {
        return new RolesPlainButton(name, symbolPixels, TWTokens::mainText, accessible, this);
    };

    add(symbol(u"arrow.uturn.backward"_s, u"撤销"_s), &RolesFormattingToolbar::undo);
    add(symbol(u"arrow.uturn.forward"_s, u"重做"_s), &RolesFormattingToolbar::redo);
    marker(u"B"_s, u"粗体"_s, u"**"_s, u"**"_s, QFont::Bold);
    marker(u"/"_s, u"斜体"_s, u"*"_s, u"*"_s);
    marker(u"↗"_s, u"链接"_s, u"["_s, u"](https://)"_s);
    // Level 2, for example, gives the label "H2" and the prefix "## ". The suffix is empty because
    // a Markdown heading is marked at the start of its line only.
    for (int level = 1; level <= 3; ++level)
        marker(u"H"_s + QString::number(level), u"标题"_s + QString::number(level), QString(level, u'#') + u' ',
               QString());
    auto* list = symbol(u"list.bullet"_s, u"列表"_s);
    add(list, [this] {
        if (m_model)
            m_model->format(u"- "_s, QString());
    });
    marker(u"</>"_s, u"代码"_s, u"`"_s, u"`"_s);
    row->addStretch(1);
}

void RolesFormattingToolbar::undo()
{
    toFocusWidget([](auto& field) { field.undo(); });
}

void RolesFormattingToolbar::redo()
{
    toFocusWidget([](auto& field) { field.redo(); });
}

void RolesFormattingToolbar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), FixedColors::libraryToolbar);
    // The divider covers the last pixel row, y = 35 of 36, and is painted after the fill so that
    // it stays visible.
    painter.fillRect(QRect(0, barHeight - 1, width(), 1), TWTokens::divider);
}
