/*
 * Builds the library's failures through named functions and turns them into the text shown. Two
 * kinds carry the caller's message; the other three have a fixed text in description().
 */
#include "domain/library/LibraryFailure.h"

LibraryFailure::LibraryFailure(Kind kind, QString message) : m_kind(kind), m_message(std::move(message)) {}

LibraryFailure LibraryFailure::invalid(QString message)
{
    return LibraryFailure(Kind::invalid, std::move(message));
}

LibraryFailure LibraryFailure::cache(QString message)
{
    return LibraryFailure(Kind::cache, std::move(message));
}

LibraryFailure LibraryFailure::keyUnavailable(QString message)
{
    // The kind stays cache, so code that looks at the kind alone handles it like other cache
    // failures; the flag tells them apart.
    LibraryFailure failure(Kind::cache, std::move(message));
    failure.m_keyUnavailable = true;
    return failure;
}

LibraryFailure LibraryFailure::notReady()
{
    return LibraryFailure(Kind::notReady, {});
}

LibraryFailure LibraryFailure::accountChanged()
{
    return LibraryFailure(Kind::accountChanged, {});
}

LibraryFailure LibraryFailure::editorChanged()
{
    return LibraryFailure(Kind::editorChanged, {});
}

QString LibraryFailure::description() const
{
    switch (m_kind) {
    case Kind::invalid:
        return m_message;
    case Kind::cache:
        return QStringLiteral("账号资料缓存无法安全读写，已停止覆盖：") + m_message;
    case Kind::notReady:
        return QStringLiteral("请登录并完成账号资料首次同步后再编辑。");
    case Kind::accountChanged:
        return QStringLiteral("账号已切换，旧编辑或同步已停止。");
    case Kind::editorChanged:
        return QStringLiteral("编辑期间这份资料已更新，输入仍保留，请先复制保留，再处理同步或重新打开。");
    }
    // Reached only by a value outside the enum; having no default label lets the compiler warn
    // when a new kind lacks its text.
    return m_message;
}
