#include "app/library/LibraryWorkspaceModel.h"

LibraryWorkspaceModel::LibraryWorkspaceModel(AccountLibraryController* library, SystemContentController* system,
                                             QObject* parent)
    : QObject(parent), m_library(library), m_system(system)
{}
