// How the materials page settles its selection when the list may have changed.

#include "ui/pages/materials/MaterialsSelection.h"

#include "domain/library/SystemContentFixtures.h"

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace {

SystemRoleDocument knowledge(const QString& id, const QString& content)
{
    return SystemContentFixtures::document(id, u"retail-sales"_s, u"knowledge"_s, id + u".md"_s, content);
}

} // namespace

TEST(MaterialsSelection, ReconcileKeepsAListedSelectionAndOtherwiseOpensTheFirst)
{
    const SystemRoleDocument a = knowledge(u"a"_s, u"甲"_s);
    const SystemRoleDocument b = knowledge(u"b"_s, u"乙"_s);
    // The copy the reader shows, taken before the content changed; the user's selection inside it.
    const SystemRoleDocument oldB = knowledge(u"b"_s, u"旧的乙"_s);
    const MaterialsSelection showingOldB{u"b"_s, oldB, TextRange{2, 1}};
    const MaterialsSelection none;

    const struct
    {
        const char* name;
        MaterialsSelection current;
        QList<SystemRoleDocument> documents;
        bool refresh;
        MaterialsSelection expected;
    } cases[] = {
        {"listed, kept as shown", showingOldB, {a, b}, false, showingOldB},
        {"listed, refreshed", showingOldB, {a, b}, true, {u"b"_s, b, TextRange{}}},
        {"no longer listed", showingOldB, {a}, false, {u"a"_s, a, TextRange{}}},
        {"no longer listed, refreshed", showingOldB, {a}, true, {u"a"_s, a, TextRange{}}},
        {"nothing selected", none, {b, a}, false, {u"b"_s, b, TextRange{}}},
        {"empty list", showingOldB, {}, false, none},
        {"empty list, nothing selected", none, {}, true, none},
        // A selection without its copy (never made by the page) is still a listed id.
        {"selected id alone", {u"a"_s, std::nullopt, TextRange{}}, {a, b}, true, {u"a"_s, a, TextRange{}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MaterialsSelection::reconciled(c.current, c.documents, c.refresh), c.expected) << c.name;
}

TEST(MaterialsSelection, SelectOpensAtTheStart)
{
    const SystemRoleDocument a = knowledge(u"a"_s, u"甲"_s);
    EXPECT_EQ(MaterialsSelection::select(a), (MaterialsSelection{u"a"_s, a, TextRange{}}));
    EXPECT_EQ(MaterialsSelection::select(std::nullopt), MaterialsSelection{});
}
