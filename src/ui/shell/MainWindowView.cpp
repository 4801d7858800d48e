#include "ui/shell/MainWindowView.h"

#include "app/store/AppStore.h"
#include "app/entry/StatusMenu.h"
#include "ui/shell/TWTokens.h"

#include <QLabel>
#include <QVBoxLayout>

MainWindowView::MainWindowView(AppStore& store, QWidget* parent) : QWidget(parent), m_store(store)
{
    auto* layout = new QVBoxLayout(this);
    layout->setAlignment(Qt::AlignCenter);
    auto* title = new QLabel(QStringLiteral("声笺"), this);
    QFont titleFont = title->font();
    titleFont.setPointSize(28);
    // Regular weight: the bold CJK face alone would add megabytes of resident font data.
    title->setFont(titleFont);
    title->setAlignment(Qt::AlignCenter);
    TWTokens::setTextColor(*title, TWTokens::mainText);
    m_status = new QLabel(this);
    m_status->setAlignment(Qt::AlignCenter);
    TWTokens::setTextColor(*m_status, TWTokens::secondaryText);
    layout->addWidget(title);
    layout->addWidget(m_status);
    connect(&m_store, &AppStore::recordingStateChanged, this, &MainWindowView::updateStatus);
    updateStatus();
}

void MainWindowView::updateStatus()
{
    m_status->setText(QStringLiteral("语音状态：") + StatusMenu::statusLabel(m_store.recordingState()));
}
