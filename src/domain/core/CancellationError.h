#pragma once

#include <exception>

// A task ended because its caller cancelled it. Not a failure to show: whoever cancelled already
// knows.
class CancellationError : public std::exception
{
public:
    const char* what() const noexcept override { return "cancelled"; }
};
