#pragma once

#include <QStringList>

// The WM_CLASS names a build setting lists (a CMake list: separated by ";"), blank entries left out.
QStringList windowClassList(const char* listed);
