#pragma once

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <memory>

namespace TestEnvironment {

// Process-wide settings that must exist before the QApplication does.
void prepareProcess();

// Gives every test case fresh, empty XDG data, cache, config and state folders, so no test sees another's
// files or the user's.
class PerTestFolders : public ::testing::EmptyTestEventListener
{
public:
    void OnTestStart(const ::testing::TestInfo& info) override;
    void OnTestEnd(const ::testing::TestInfo& info) override;

private:
    std::unique_ptr<QTemporaryDir> m_root;
};

// The root of the current test's private folders.
QString currentRoot();

} // namespace TestEnvironment
