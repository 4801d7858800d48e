#pragma once

#include "domain/core/DecodingError.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QJsonValue>

// Any JSON value from text, scalars included (a document alone only holds objects and arrays).
inline QJsonValue json(const char* text)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray("[") + text + "]", &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << text;
    return document.array().at(0);
}

// Runs `decode` and reports whether it threw a DecodingError (anything else escapes and fails the test).
template<typename Decode>
bool throwsDecodingError(Decode&& decode)
{
    try {
        decode();
    } catch (const DecodingError&) {
        return true;
    }
    return false;
}
