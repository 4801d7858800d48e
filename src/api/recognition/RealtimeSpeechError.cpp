/*
 * Keeps the failure's details as given; the strings are moved in.
 */
#include "api/recognition/RealtimeSpeechError.h"

RealtimeSpeechError::RealtimeSpeechError(QString domain, qint64 code, int httpStatus, QString text)
    : m_domain(std::move(domain)), m_code(code), m_httpStatus(httpStatus), m_text(std::move(text))
{}
