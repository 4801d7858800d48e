#pragma once

#include <QString>

#include <functional>
#include <optional>

// Asks the user for the file a document import reads. Installed on the workspace model by the views.
class ImportFilePicker
{
public:
    virtual ~ImportFilePicker() = default;

    // Shows the picker without blocking: one existing file, Markdown, text or Word documents offered. Calls `done`
    // once on the main thread, with the file's path, or with nothing when the user cancelled.
    virtual void pick(std::function<void(std::optional<QString> path)> done) = 0;
};
