#pragma once

#include <QWidget>

#include <functional>

// What the sign-in benchmark's two kinds of child share: the window, the clock and the memory count.
namespace SigninBench {

// PSS of this process and all its descendants, in MiB.
double memoryMiB();

// Opens a page twice in a 320 × 248 window (`open` makes it inside the host, false if it cannot, and calls
// `reached` when the page goes to its callback address: the stand-in's page follows its approve link by
// itself once shown), closing it in between, and prints
// "RESULT <cold ms> <warm ms> <MiB before> <MiB open> <MiB after close>". Returns the exit status.
int measure(const std::function<bool(QWidget* host, std::function<void()> reached)>& open);

} // namespace SigninBench
