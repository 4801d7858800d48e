#pragma once

#include "domain/core/AppError.h"

// An addition or an import refused whole because the list's file would grow past what a start reads back.
class VocabularyFullError : public AppError
{
public:
    enum class List { glossary, corrections };

    explicit VocabularyFullError(List list) : m_list(list) {}

    QString description() const override;

    List list() const { return m_list; }

private:
    List m_list;
};
