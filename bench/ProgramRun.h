#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// Runs a program with `input` on its standard input and waits up to 20 s for it, keeping this thread's
// events flowing meanwhile (a stand-in serving from this thread keeps answering). True when it exited
// normally with status 0.
bool runProgram(const QString& program, const QStringList& arguments, const QByteArray& input = {});
