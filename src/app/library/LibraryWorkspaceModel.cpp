#include "app/library/LibraryWorkspaceModel.h"

LibraryWorkspaceModel::LibraryWorkspaceModel(AccountLibraryController* library, SystemContentController* system,
                                             QObject* parent)
    : QObject(parent), m_library(library), m_system(system)
{}

void LibraryWorkspaceModel::setText(const QString& text)
{
    m_text.set(text);
    if (m_loading || isReadonly())
        return;
    ++m_editSerial;
}
