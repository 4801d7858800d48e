/*
 * Builds the content of one library dialog and passes the user's decisions to the workspace model.
 * The dialog's kind, fixed at construction, picks the width, title, body and buttons. What the
 * user enters is gathered in members as it changes, and submit() hands it over with the dialog.
 * Calls that may fail run through act(), which turns an exception into the red error line. Success
 * does not close the surface here: it goes when the model's dialog changes, and close() works by
 * clearing that dialog.
 */
#include "ui/editor/LibraryDialogSurface.h"

#include "app/library/LibraryWorkspaceModel.h"
#include "domain/core/AppError.h"
#include "domain/library/LibraryRules.h"
#include "ui/design/FixedColors.h"
#include "ui/design/MacModalCloseButton.h"
#include "ui/design/TWFonts.h"
#include "ui/design/TWText.h"
#include "ui/design/TWTokens.h"
#include "ui/design/WrappingLabel.h"
#include "ui/editor/LibraryBorder.h"
#include "ui/editor/LibraryButtonStyle.h"
#include "ui/editor/LibraryDialogKeyboardGuard.h"
#include "ui/editor/LibraryMarkdownView.h"
#include "ui/editor/LibraryRoleManager.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr int previewHeight = 310;
constexpr int nameFieldHeight = 42;
constexpr int remoteMaximumHeight = 160;
constexpr int buttonRowTopPadding = 12;

bool isPreview(const QString& kind)
{
    return kind == u"template" || kind == u"backup";
}

} // namespace

LibraryDialogSurface::LibraryDialogSurface(LibraryWorkspaceModel* model, LibraryDialog dialog, QWidget* layer,
                                           QWidget* parent)
    : QWidget(parent), m_model(model), m_dialog(std::move(dialog))
{
    // Read from the member, since the parameter has been moved from.
    const QString& kind = m_dialog.kind;
    // Must come before makeNameEditor(), which fills the field from m_name.
    if (kind == u"rename")
        m_name = m_dialog.title;
    // The width is fixed, so only the height varies with the content; makeRemote() counts on this
    // when it measures its text.
    setFixedWidth(cardWidth(kind));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(padding, padding, padding, padding);
    column->setSpacing(spacing);

    auto* header = new QHBoxLayout;
    header->setSpacing(12);
    m_close = new MacModalCloseButton([this] { close(); }, this);
    header->addWidget(m_close);
    header->addWidget(TWText::label(title(kind), TWFonts::system(19, QFont::DemiBold), TWTokens::mainText, this));
    header->addStretch();
    if (kind == u"roles") {
        m_addRole = libraryButton(u"添加角色"_s, true, this);
        header->addWidget(m_addRole);
    }
    column->addLayout(header);

    if (kind == u"create" || kind == u"rename") {
        column->addWidget(makeNameEditor());
    } else if (kind == u"delete") {
        column->addWidget(secondaryText(u"删除这份个人资料及备份？同步后其他设备也会移除这份内容。"_s, 13, this));
    } else if (kind == u"roles") {
        m_roles = new LibraryRoleManager(*this, this);
        column->addWidget(m_roles);
        // The button exists here because the header made it under the same kind.
        connect(m_addRole, &QPushButton::clicked, m_roles, &LibraryRoleManager::toggleAdding);
    } else if (isPreview(kind)) {
        column->addWidget(makePreview());
    } else {
        // Every remaining kind lands here, in line with the last return of title() and
        // confirmLabel().
        column->addWidget(makeRemote());
    }

    // Stays hidden, and so takes no room in the column, until setError() has something to show.
    m_errorLabel = new WrappingLabel(this);
    m_errorLabel->setFont(TWFonts::system(12));
    TWText::setColor(*m_errorLabel, FixedColors::systemRed);
    m_errorLabel->hide();
    column->addWidget(m_errorLabel);

    // The role dialog gets no button row, so m_cancel and m_confirm are not created for it.
    if (kind != u"roles") {
        auto* buttons = new QHBoxLayout;
        buttons->setSpacing(10);
        // The padding comes on top of the column's spacing and sets the buttons further apart from
        // the body.
        buttons->setContentsMargins(0, buttonRowTopPadding, 0, 0);
        if (kind == u"backup") {
            m_editBackup = libraryButton(u"编辑备份"_s, false, this);
            connect(m_editBackup, &QPushButton::clicked, this,
                    [this] { act([this] { m_model->editBackup(m_dialog); }); });
            buttons->addWidget(m_editBackup);
        }
        buttons->addStretch();
        m_cancel = libraryButton(u"取消"_s, false, this);
        connect(m_cancel, &QPushButton::clicked, this, &LibraryDialogSurface::close);
        buttons->addWidget(m_cancel);
        m_confirm = libraryButton(confirmLabel(kind, false), true, this);
        connect(m_confirm, &QPushButton::clicked, this, &LibraryDialogSurface::submit);
        buttons->addWidget(m_confirm);
        column->addLayout(buttons);
    }

    auto* guard = new LibraryDialogKeyboardGuard(this, layer);
    // Connected to dismiss(), not close(): a rename under way in the role manager gets Escape
    // first.
    connect(guard, &LibraryDialogKeyboardGuard::dismissRequested, this, &LibraryDialogSurface::dismiss);
}

LibraryWorkspaceModel* LibraryDialogSurface::model() const
{
    return m_model;
}

int LibraryDialogSurface::cardWidth(const QString& kind)
{
    if (isPreview(kind))
        return 680;
    return kind == u"delete" ? 430 : 470;
}

QString LibraryDialogSurface::title(const QString& kind)
{
    if (kind == u"create")
        return u"创建我的内容"_s;
    if (kind == u"rename")
        return u"重命名我的内容"_s;
    if (kind == u"delete")
        return u"确认删除"_s;
    if (kind == u"roles")
        return u"角色管理"_s;
    if (kind == u"template")
        return u"查看最新模板"_s;
    if (kind == u"backup")
        return u"查看个人备份"_s;
    return u"使用账号版本"_s;
}

// `confirmed` matters for the two preview kinds alone, whose button changes its text after the
// first press.
QString LibraryDialogSurface::confirmLabel(const QString& kind, bool confirmed)
{
    if (kind == u"create")
        return u"创建"_s;
    if (kind == u"rename")
        return u"保存"_s;
    if (kind == u"delete")
        return u"确认删除"_s;
    if (kind == u"template")
        return confirmed ? u"确认应用"_s : u"应用此模板"_s;
    if (kind == u"backup")
        return confirmed ? u"确认恢复"_s : u"恢复到正文"_s;
    return u"确认使用"_s;
}

QWidget* LibraryDialogSurface::makeNameEditor()
{
    auto* editor = new QWidget(this);
    auto* column = new QVBoxLayout(editor);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);
    m_nameField = new QLineEdit(m_name, editor);
    m_nameField->setPlaceholderText(u"输入内容名称，例如：我的开场白"_s);
    m_nameField->setAccessibleName(u"内容名称"_s);
    m_nameField->setFixedHeight(nameFieldHeight);
    // textChanged also fires for setText(), so a name put in by a chip reaches m_name the same way
    // as a typed one.
    connect(m_nameField, &QLineEdit::textChanged, this, [this](const QString& text) { m_name = text; });
    connect(m_nameField, &QLineEdit::returnPressed, this, &LibraryDialogSurface::submit);
    column->addWidget(m_nameField);
    // Renaming needs the field alone; the suggested names below are for a new content.
    if (m_dialog.kind != u"create")
        return editor;
    column->addWidget(secondaryText(u"也可以选择下面的名称"_s, 12, editor));
    auto* chips = new QHBoxLayout;
    chips->setSpacing(10);
    for (const auto& [name, kind] :
         {std::pair(u"我的话术"_s, u"phrases"_s), std::pair(u"我的回复规则"_s, u"rules"_s)}) {
        QPushButton* chip = libraryButton(name, false, editor);
        // Expanding width and an equal stretch let the chips share the row evenly, whatever the
        // length of their texts.
        chip->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // Captured by value, because the loop's pairs are gone by the time of the click.
        connect(chip, &QPushButton::clicked, this, [this, name, kind] {
            m_nameField->setText(name);
            // Typing changes only the name, not this: after a click on the second chip, a name
            // then typed over it is still submitted with "rules".
            m_kind = kind;
        });
        chips->addWidget(chip, 1);
        m_chips.append(chip);
    }
    column->addLayout(chips);
    column->addWidget(secondaryText(u"话术用于具体回复，回复规则用于约束表达。名称可以自由填写。"_s, 12, editor));
    return editor;
}

QWidget* LibraryDialogSurface::makePreview()
{
    auto* block = new QWidget(this);
    auto* column = new QVBoxLayout(block);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    // Made without a parent; the card below takes ownership.
    m_preview = new LibraryMarkdownView;
    m_preview->setAccessibleName(title(m_dialog.kind));
    // A dialog without a preview shows an empty view. The selection is kept in m_range, updated by
    // the signal connected next.
    m_preview->present(m_dialog.preview ? LibraryRules::editableText(*m_dialog.preview) : QString(), m_range, false);
    connect(m_preview, &LibraryMarkdownView::selectionEdited, this, [this](TextRange range) { m_range = range; });
    LibraryBorder* card = libraryBorder(m_preview, block);
    // The card has no size of its own, so its height is set here.
    card->setFixedHeight(previewHeight);
    column->addWidget(card);
    column->addWidget(secondaryText(m_dialog.kind == u"template" ? u"只读预览，查看不会改变个人正文。"_s
                                                                 : u"备份随账号同步，不参与AI调用。"_s,
                                    12, block));
    // The text is settled now, from the dialog as it was opened; submit() only reveals it at the
    // first press.
    m_warning = new WrappingLabel(warning(), block);
    m_warning->setFont(TWFonts::system(12));
    TWText::setColor(*m_warning, FixedColors::systemOrange);
    m_warning->hide();
    column->addWidget(m_warning);
    return block;
}

QWidget* LibraryDialogSurface::makeRemote()
{
    auto* block = new QWidget(this);
    auto* column = new QVBoxLayout(block);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(spacing);
    column->addWidget(secondaryText(u"使用账号版本将替换本机这份正文与备份。请先确认已保留需要的内容。"_s, 13, block));
    // Without an account version there is nothing to show beneath the notice.
    if (!m_dialog.remote)
        return block;
    QString text;
    if (m_dialog.remote->deleted) {
        text = u"账号版本已删除"_s;
    } else {
        // A value that is not JSON is shown as it came.
        try {
            // The catch covers both steps, so a failure while turning the parsed value into text
            // also falls back to the raw value.
            text = LibraryRules::editableText(LibraryJSON::parse(m_dialog.remote->value));
        } catch (const std::exception&) {
            text = m_dialog.remote->value;
        }
    }
    auto* scroll = new QScrollArea(block);
    scroll->setFrameShape(QFrame::NoFrame);
    // Nothing in it for Tab: the text takes the focus only from a click, to be selected.
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setWidgetResizable(true);
    // Made without a parent; setWidget() hands it to the scroll area.
    m_remoteText = new WrappingLabel(text);
    m_remoteText->setSelectable(true);
    m_remoteText->setAccessibleName(u"账号版本"_s);
    scroll->setWidget(m_remoteText);
    // The card's white shows through (setWidget() makes the widget fill its background).
    scroll->viewport()->setAutoFillBackground(false);
    m_remoteText->setAutoFillBackground(false);
    // As high as the text, up to the limit; the card's width is fixed, so is the text's.
    const int width = cardWidth(m_dialog.kind) - 2 * padding;
    const int whole = m_remoteText->heightForWidth(width);
    // A text 90 px high gets a scroll area of 90 px and no scroll bar; one of 400 px gets 160 px
    // and scrolls.
    scroll->setFixedHeight(whole <= remoteMaximumHeight ? whole : remoteMaximumHeight);
    column->addWidget(scroll);
    return block;
}

// Picks the sentence for the second press. Restoring a backup always gives the same one; applying
// a template depends on whether there is already a backup to be replaced.
QString LibraryDialogSurface::warning() const
{
    if (m_dialog.kind == u"backup")
        return u"用这份备份恢复正文？备份仍会保留。"_s;
    // No ticket, or a ticket whose backup is JSON null, counts as having no backup.
    const std::optional<LibraryJSON> backup =
        m_dialog.ticket ? m_dialog.ticket->value[u"backup"_s] : std::optional<LibraryJSON>();
    return backup && !backup->isNull() ? u"当前正文将替换已有备份，然后采用眼前这份模板。是否继续？"_s
                                       : u"当前正文将保存为备份，然后采用眼前这份模板。是否继续？"_s;
}

// Runs `action` and returns whether it finished without an exception. A std::exception becomes the
// error line and the dialog stays as it is, so the user can try again; other exception types pass
// through.
bool LibraryDialogSurface::act(const std::function<void()>& action)
{
    try {
        action();
    } catch (const std::exception& error) {
        setError(describeError(error));
        return false;
    }
    // Clears the message of an earlier failed try. The action may have closed the dialog already,
    // but the layer deletes the surface later, so the label still exists.
    setError(std::nullopt);
    return true;
}

void LibraryDialogSurface::setError(const std::optional<QString>& error)
{
    m_error = error;
    m_errorLabel->setText(error.value_or(QString()));
    // Showing or hiding the label changes the height the column needs; the layer hears of it
    // through the layout request and centres the card anew.
    m_errorLabel->setVisible(error.has_value());
}

void LibraryDialogSurface::close()
{
    // Asked first, so that nothing is set when the dialog is already gone.
    if (m_model && m_model->dialog())
        m_model->setDialog(std::nullopt);
}

// Reached from the confirm button and from Return in the name field. The preview kinds need two
// presses, as they replace the user's text; the others go to the model at once.
void LibraryDialogSurface::submit()
{
    if (!m_model)
        return;
    if (isPreview(m_dialog.kind) && !m_confirmed) {
        // The first press only arms the confirmation; it stays armed for this dialog.
        m_confirmed = true;
        m_confirm->setText(confirmLabel(m_dialog.kind, true));
        // The warning appears together with the new button text, so the second press is made with
        // the consequence in view.
        m_warning->show();
        return;
    }
    // The name goes as typed, with no check here; whatever the model throws is shown by act().
    act([this] { m_model->submit(m_dialog, m_name, m_kind); });
}

void LibraryDialogSurface::dismiss()
{
    // When leaveRename() returns true, Escape has been used up and the dialog stays open; a
    // further Escape can then close it.
    if (m_roles && m_roles->leaveRename())
        return;
    close();
}

void LibraryDialogSurface::takeFocus()
{
    // The field exists only for create and rename, where the user can type straight away.
    if (m_nameField) {
        m_nameField->setFocus(Qt::OtherFocusReason);
        return;
    }
    // The other kinds focus the close button, which each of them has, so the keyboard starts
    // inside the card.
    m_close->setFocus(Qt::OtherFocusReason);
}

WrappingLabel* LibraryDialogSurface::secondaryText(const QString& text, int pixels, QWidget* parent)
{
    auto* label = new WrappingLabel(text, parent);
    label->setFont(TWFonts::system(pixels));
    TWText::setColor(*label, TWTokens::secondaryText);
    return label;
}

QPushButton* LibraryDialogSurface::libraryButton(const QString& text, bool primary, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    // The last argument picks the normal size, not the compact one.
    LibraryButtonStyle::apply(*button, primary, false);
    return button;
}
