/*
 * Picks the shown text by list: corrections returns inside the switch, glossary breaks out to the
 * last return.
 */
#include "app/vocabulary/VocabularyFullError.h"

using namespace Qt::Literals::StringLiterals;

QString VocabularyFullError::description() const
{
    switch (m_list) {
    case List::corrections:
        return u"自动纠错将超过 16 MiB 的保存上限，没有添加任何规则。"_s;
    case List::glossary:
        break;
    }
    return u"常用词库将超过 16 MiB 的保存上限，没有添加任何词语。"_s;
}
