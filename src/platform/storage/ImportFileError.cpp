/*
 * Words a refusal from its reason and the file's name; unreadable breaks out to the last return,
 * which also gives a value outside the enumeration a text.
 */
#include "platform/storage/ImportFileError.h"

#include <utility>

using namespace Qt::Literals::StringLiterals;

ImportFileError::ImportFileError(Reason reason, QString fileName) : m_reason(reason), m_fileName(std::move(fileName)) {}

QString ImportFileError::description() const
{
    switch (m_reason) {
    case Reason::notUtf8:
        return u"文件“"_s + m_fileName + u"”不是 UTF-8 文本。"_s;
    case Reason::tooLarge:
        return u"文件“"_s + m_fileName + u"”超过 2 MiB。"_s;
    case Reason::unreadable:
        break;
    }
    return u"无法读取文件“"_s + m_fileName + u"”。"_s;
}
