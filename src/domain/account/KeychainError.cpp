#include "domain/account/KeychainError.h"

QString KeychainError::description() const
{
    // The status is not part of the text: "0" is the index of the error's only case.
    return QStringLiteral("未能完成操作。（“ZovevideMac.KeychainError”错误0。）");
}
