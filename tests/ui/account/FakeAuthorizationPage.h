#pragma once

// A QR-login page without a web engine: it records what the sign-in dialog gives it and reloads
// (counts a reload) as the real page does, once for each rise of the quick-login counter above the
// highest it has seen, starting from the counter it was made with.

#include "ui/account/AuthorizationPage.h"
#include "ui/account/LoginView.h"

#include <QList>
#include <QPointer>

class FakeAuthorizationPage : public AuthorizationPage
{
public:
    FakeAuthorizationPage(const AuthorizationPageFields& fields, QWidget* parent)
        : AuthorizationPage(parent), made(fields), current(fields), m_counter(fields.quickLoginRequest)
    {}

    void apply(const AuthorizationPageFields& fields) override
    {
        applied << fields;
        current = fields;
        if (fields.quickLoginRequest > m_counter) {
            m_counter = fields.quickLoginRequest;
            ++reloads;
        }
    }

    AuthorizationPageFields made;
    AuthorizationPageFields current;
    QList<AuthorizationPageFields> applied;
    int reloads = 0;

private:
    int m_counter;
};

// The page maker the dialog is given: every page it made, or none at all while `refuse` is set.
struct FakePageMaker
{
    QList<QPointer<FakeAuthorizationPage>> pages;
    int calls = 0;
    bool refuse = false;

    LoginView::PageMaker maker()
    {
        return [this](const AuthorizationPageFields& fields, QWidget* parent) -> AuthorizationPage* {
            ++calls;
            if (refuse)
                return nullptr;
            auto* page = new FakeAuthorizationPage(fields, parent);
            pages << page;
            return page;
        };
    }
    FakeAuthorizationPage* last() const { return pages.isEmpty() ? nullptr : pages.last().data(); }
};
