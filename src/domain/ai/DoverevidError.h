/*
 * Describes why an AI reply could not be made, as a kind plus a message. Objects are made through
 * the named factories, since the constructor is private, and this keeps the two fields consistent:
 * only generationFailed() takes a message, the others leave it empty. A new kind needs a factory
 * here and a case in description().
 */
#pragma once

#include "domain/core/AppError.h"

#include <QString>

// The AI reply's error; its description is the text shown.
class DoverevidError : public AppError
{
public:
    enum class Kind {
        loginRequired,
        screenRecordingRequired,
        unsupportedApplication,
        missingWindow,
        contextChanged,
        captureFailed,
        invalidImage,
        requestTooLarge,
        generationFailed,
    };

    static DoverevidError loginRequired() { return {Kind::loginRequired, {}}; }
    static DoverevidError screenRecordingRequired() { return {Kind::screenRecordingRequired, {}}; }
    static DoverevidError unsupportedApplication() { return {Kind::unsupportedApplication, {}}; }
    static DoverevidError missingWindow() { return {Kind::missingWindow, {}}; }
    static DoverevidError contextChanged() { return {Kind::contextChanged, {}}; }
    static DoverevidError captureFailed() { return {Kind::captureFailed, {}}; }
    static DoverevidError invalidImage() { return {Kind::invalidImage, {}}; }
    static DoverevidError requestTooLarge() { return {Kind::requestTooLarge, {}}; }
    // Carries the service's explanation, possibly empty.
    static DoverevidError generationFailed(QString message) { return {Kind::generationFailed, std::move(message)}; }

    Kind kind() const { return m_kind; }
    const QString& message() const { return m_message; }
    QString description() const override;

private:
    // Must not become explicit: the factories return braced pairs such as {Kind::missingWindow,
    // {}}, which compile only with a converting constructor.
    DoverevidError(Kind kind, QString message) : m_kind(kind), m_message(std::move(message)) {}

    Kind m_kind;
    QString m_message;
};
