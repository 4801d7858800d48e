#pragma once

#include "ui/account/AuthorizationPage.h"

#include <QByteArray>
#include <QJsonObject>
#include <QProcess>

class Clock;

// The sign-in dialog's QR-login page, shown by the program zovevide-webpage (found beside the helpers,
// HelperProcess::helpersDirectory()) in a process of its own: started with the page, ended with it,
// spoken to over its standard input and output (AuthorizationPageProtocol). On an X11 display the
// program's window is shown inside this widget's. Only what the page reports crosses: the callback,
// its failure message, the links the user followed to other sites (opened here, and only http and
// https), and its delays, which run on the application's clock. A program that asks for more links than
// a user presses or more delays than its page has loads is ended, as one that writes a line without end.
// Main thread.
class AuthorizationPageProcess : public AuthorizationPage
{
public:
    static constexpr const char* programName = "zovevide-webpage";

    // Starts `program`; the dialog's page is made from `pageSettings` (their singleShot is not used: the
    // page's delays run on `clock`) and the first `fields`.
    AuthorizationPageProcess(const QString& program, AuthorizationPageSettings pageSettings,
                             const AuthorizationPageFields& fields, Clock& clock, QWidget* parent = nullptr);
    // Closes the program's input, which ends it; one that does not end soon is killed.
    ~AuthorizationPageProcess() override;

    void apply(const AuthorizationPageFields& fields) override;

    // The program's process id while it runs, else 0.
    qint64 processId() const;

    // The live page: the program from the helpers' folder, the application's settings. Null when there
    // is no program to start.
    static AuthorizationPage* make(const AuthorizationPageFields& fields, QWidget* parent, Clock& clock);
    // The page's settings as the application gives them: WeChat's hosts, the extra certificate
    // authorities the service's client trusts, the default browser.
    static AuthorizationPageSettings settings();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void readReports();
    // Ends a program that says what the page never says; the rest of what it said is not heeded.
    void refuse(const char* reason);
    void handle(const QJsonObject& message);
    void ended();
    void send(const QJsonObject& message);
    static QJsonObject fieldsMessage(const QString& type, const AuthorizationPageFields& fields);

    AuthorizationPageSettings m_settings;
    Clock& m_clock;
    QProcess* m_process;
    QByteArray m_reports;
    QString m_url;
    std::function<void()> m_onCallback;
    std::function<void(QString)> m_onFailure;
    bool m_callbackHandled = false;
    bool m_embedded = false;
    bool m_ended = false;
    bool m_refused = false;
    // The page asks for one delay per load, and loads only a link it is given: the first, then each other one.
    qint64 m_loadsGiven = 1;
    qint64 m_delaysAsked = 0;
    // When the links opened so far have been paid for, at one per interval on the clock (a few may come at once).
    std::chrono::nanoseconds m_linksPaidUntil{0};
};
