#include "domain/library/LibraryFailure.h"

LibraryFailure::LibraryFailure(Kind kind, QString message) : m_kind(kind), m_message(std::move(message)) {}

LibraryFailure LibraryFailure::accountChanged()
{
    return LibraryFailure(Kind::accountChanged, {});
}

LibraryFailure LibraryFailure::cache(QString message)
{
    return LibraryFailure(Kind::cache, std::move(message));
}

QString LibraryFailure::description() const
{
    switch (m_kind) {
    case Kind::accountChanged:
        return QStringLiteral("账号已切换，旧编辑或同步已停止。");
    case Kind::cache:
        break;
    }
    return m_message;
}
