// The models page laid out with long texts from the service: every widget inside its parent, no overlaps,
// one-line texts that fit, wrapped texts whole; under an X server at 1200×750 with screenshots, offscreen at
// 1000×680.

#include "ui/pages/models/ModelsPage.h"

#include "app/store/StoreHarness.h"
#include "ui/design/MarkupProbe.h"
#include "ui/pages/PageTestRig.h"

#include "domain/recognition/AIModelStatus.h"
#include "domain/recognition/OnlineASRHealth.h"

#include <QJsonDocument>
#include <QScrollArea>

using namespace Qt::Literals::StringLiterals;

TEST(ModelsPageLayout, LongTextsFromTheServiceStayInTheirPlaces)
{
    const MarkupProbe markup;
    PageTest::Rig<ModelsPage> rig(
        [](StoreHarness&) {
            AppSettings settings;
            settings.autoUpdateEnabled = false;
            settings.recognitionStrategy = RecognitionStrategy::localOnly;
            SupportFiles::write(u"settings.json"_s, QJsonDocument(settings.toJson()).toJson());
        },
        [](AppStore& store, QWidget* parent) { return new ModelsPage(store, parent); }, PageTest::layoutSize());
    rig.show();
    // Once the checks against the unreachable service have failed, nothing overwrites the fixtures.
    ASSERT_TRUE(waitUntil([&] {
        return rig.store->aiModelStatus().error.has_value() &&
               rig.store->onlineASRHealth().kind() != OnlineASRHealth::Kind::checking;
    }));
    rig.store->setOnlineASRHealth(OnlineASRHealth::recognitionFailed(PageTest::mixedText(markup.text())));
    PublicConfig::AI ai;
    ai.model = u"本地-"_s + markup.text() + u"-model-"_s + QString(90, u'q');
    ai.hasApiKey = true;
    rig.store->setAIModelStatus(AIModelStatus{ai, true, std::nullopt, false});

    PageTest::auditWindow(*rig.window, *rig.page->scrollArea()->widget(), u"models"_s);
}
