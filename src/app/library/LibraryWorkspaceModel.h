#pragma once

#include <QObject>

class AccountLibraryController;
class SystemContentController;

// The editor of the role documents. Main thread.
class LibraryWorkspaceModel : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(LibraryWorkspaceModel)
public:
    LibraryWorkspaceModel(AccountLibraryController* library, SystemContentController* system,
                          QObject* parent = nullptr);

private:
    AccountLibraryController* m_library;
    SystemContentController* m_system;
};
