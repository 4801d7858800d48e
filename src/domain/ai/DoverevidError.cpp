#include "domain/ai/DoverevidError.h"

DoverevidError::DoverevidError(Kind kind, QString message) : m_kind(kind), m_message(std::move(message)) {}

DoverevidError DoverevidError::loginRequired()
{
    return DoverevidError(Kind::loginRequired, {});
}

DoverevidError DoverevidError::requestTooLarge()
{
    return DoverevidError(Kind::requestTooLarge, {});
}

DoverevidError DoverevidError::generationFailed(QString message)
{
    return DoverevidError(Kind::generationFailed, std::move(message));
}

QString DoverevidError::description() const
{
    switch (m_kind) {
    case Kind::loginRequired:
        return QStringLiteral("请先登录，再使用 AI 言助。");
    case Kind::requestTooLarge:
        return QStringLiteral("聊天截图或角色资料过大，请缩小聊天窗口或精简资料后重试。");
    case Kind::generationFailed:
        break;
    }
    return m_message.isEmpty() ? QStringLiteral("AI 没有生成有效回复，请重试。") : m_message;
}
