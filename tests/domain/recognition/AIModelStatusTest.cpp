/*
 * Checks that name() gives the configured model's name, and a fixed text when there is no
 * configuration, no model or an empty one.
 */
#include "domain/recognition/AIModelStatus.h"

#include "support/TestSupport.h"

using namespace Qt::Literals::StringLiterals;

TEST(AIModelStatus, NameIsTheServicesModelWhenItNamesOne)
{
    const auto configuration = [](std::optional<QString> model) {
        PublicConfig::AI ai;
        // Set to a text that differs from both expected results, so a name() that wrongly returned
        // the service's own name would fail.
        ai.name = u"本地替身模型"_s;
        ai.model = std::move(model);
        return ai;
    };
    struct Row
    {
        const char* name;
        std::optional<PublicConfig::AI> configuration;
        QString expected;
    };
    const Row rows[] = {
        {"no configuration read", std::nullopt, u"AI 言助"_s},
        {"no model", configuration(std::nullopt), u"AI 言助"_s},
        {"an empty model", configuration(QString()), u"AI 言助"_s},
        {"a model", configuration(u"standin-1"_s), u"standin-1"_s},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        AIModelStatus status;
        status.configuration = row.configuration;
        status.configurationLoaded = true;
        EXPECT_EQ(status.name(), row.expected);
    }
}
