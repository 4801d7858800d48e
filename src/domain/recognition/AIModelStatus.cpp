/*
 * Names the model, treating an empty configured name like an absent one.
 */
#include "domain/recognition/AIModelStatus.h"

QString AIModelStatus::name() const
{
    if (configuration && configuration->model && !configuration->model->isEmpty())
        return *configuration->model;
    return QStringLiteral("AI 言助");
}
