#pragma once

#include "platform/desktop/ApplicationActivation.h"

#include <QList>

#include <functional>

// Activation as the test scripts it; records the applications it was asked to activate.
class FakeApplicationActivation : public ApplicationActivation
{
public:
    bool terminated = false;
    bool accepts = true;
    // Runs on each accepted request: the test moves the front application.
    std::function<void(const RunningApplication&)> whenActivated;
    QList<RunningApplication> activated;

    bool isTerminated(const RunningApplication&) override { return terminated; }
    bool activate(const RunningApplication& application) override
    {
        activated.append(application);
        if (accepts && whenActivated)
            whenActivated(application);
        return accepts;
    }
};
