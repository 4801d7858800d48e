#pragma once

#include "domain/library/LibraryRemoteEntry.h"

#include <QScrollArea>
#include <QString>
#include <QWidget>

#include <optional>

class QPushButton;
class QToolButton;
class WrappingLabel;

// The banner of a synchronisation conflict: its label; while the account keeps its own copy of the document, the
// disclosure "查看账号版本" (closed at first) over that copy in a scroll area at most 100 px high; and the two
// ways out, keeping this computer's version or taking the account's. On orange at 8 %. Main thread.
class RolesConflictBanner : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY(RolesConflictBanner)
public:
    static constexpr int copyHeight = 100;

    explicit RolesConflictBanner(const QString& label, QWidget* parent = nullptr);

    // The document the banner is about and the account's copy of it now. Another document closes the disclosure.
    void present(const QString& key, const std::optional<LibraryRemoteEntry>& remote);
    const QString& key() const { return m_key; }
    // The account's copy is disclosed.
    bool isOpen() const { return m_open; }

    // The account's copy as the editor would show it: "账号版本已删除" for a deletion, the document's editable
    // text, or the raw value when it is not JSON.
    static QString copyText(const LibraryRemoteEntry& remote);

    QToolButton* disclosure() const { return m_disclosure; }
    QScrollArea* copyArea() const { return m_copyArea; }
    WrappingLabel* copyLabel() const { return m_copy; }
    QPushButton* keepButton() const { return m_keep; }
    QPushButton* useAccountButton() const { return m_useAccount; }

Q_SIGNALS:
    void keepLocalRequested(const QString& key);
    void useAccountRequested(const QString& key);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void setOpen(bool open);

    QString m_key;
    bool m_open = false;
    QToolButton* m_disclosure;
    QScrollArea* m_copyArea;
    WrappingLabel* m_copy;
    QPushButton* m_keep;
    QPushButton* m_useAccount;
};

// The scroll area of the account's copy: as high as the copy at its width, at most 100 px.
class RolesCopyArea : public QScrollArea
{
    Q_OBJECT
    Q_DISABLE_COPY(RolesCopyArea)
public:
    explicit RolesCopyArea(QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    int m_height = 0;
};
