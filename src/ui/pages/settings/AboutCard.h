#pragma once

#include "ui/design/TWCard.h"

class AppStore;

// The settings page's about card: the logo, "关于声笺" with the running version, and "访问官网", which opens
// the product web site when the build names one. Main thread.
class AboutCard : public TWCard
{
    Q_OBJECT
    Q_DISABLE_COPY(AboutCard)
public:
    static constexpr int logoSide = 42;
    static constexpr qreal logoCornerRadius = 10;

    explicit AboutCard(AppStore& store, QWidget* parent = nullptr);
};
