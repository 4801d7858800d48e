#pragma once

#include <QWidget>

#include <functional>

class MacModalCloseButton;

// The header row of the account dialogs: the close button at the leading edge, the title after it,
// a divider line along the bottom. Main thread.
class ModalHeader : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY(ModalHeader)
public:
    ModalHeader(const QString& title, std::function<void()> close, QWidget* parent = nullptr);

    MacModalCloseButton* closeButton() const { return m_close; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    MacModalCloseButton* m_close;
};

// The account dialogs' header: `close` runs on the close button.
ModalHeader* modalHeader(const QString& title, std::function<void()> close, QWidget* parent = nullptr);
