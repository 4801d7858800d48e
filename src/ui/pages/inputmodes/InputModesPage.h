#pragma once

#include "domain/settings/InputMode.h"

#include <QWidget>

class AppStore;
class InputModeCard;
class TWSectionHeader;

// The page on which the user picks the default processing of dictated text: one card per input mode, the card of
// the stored setting selected. A click on a card stores its mode in the settings (again, when it is the selected
// one); the cards follow every change of the settings. Main thread.
class InputModesPage : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY(InputModesPage)
public:
    explicit InputModesPage(AppStore& store, QWidget* parent = nullptr);

    TWSectionHeader* header() const { return m_header; }
    InputModeCard* directCard() const { return m_direct; }
    InputModeCard* lightFormattingCard() const { return m_lightFormatting; }

private:
    InputModeCard* modeCard(InputMode mode, const QString& title, const QString& detail, const QString& symbol);
    void refresh();

    AppStore& m_store;
    TWSectionHeader* m_header;
    InputModeCard* m_direct;
    InputModeCard* m_lightFormatting;
};
