#include "domain/ai/DoverevidRequest.h"

QJsonObject DoverevidRequest::toJson() const
{
    return QJsonObject{{QStringLiteral("requestId"), requestId},
                       {QStringLiteral("roleId"), roleId},
                       {QStringLiteral("sourceApp"), sourceApp},
                       {QStringLiteral("platform"), platform},
                       {QStringLiteral("instruction"), instruction},
                       {QStringLiteral("context"), context},
                       {QStringLiteral("screenImageBase64"), screenImageBase64},
                       {QStringLiteral("roleContext"), roleContext}};
}
