#pragma once

#include "ui/webpage/WeChatAuthorizationView.h"

#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QSocketNotifier>
#include <QWindow>

#include <functional>
#include <map>
#include <memory>

// The sign-in page's program's side of its conversation with the application (AuthorizationPageProtocol):
// makes the page from the "start" it is given, passes on what the dialog gives it later, and reports
// what the page reports. The page's delays run on the application's clock, asked for over the channel.
// Ends (finished()) when the application closes the page's input. Main thread.
class WebPageChannel : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(WebPageChannel)
public:
    // Reads from the file descriptor `input`, writes to `output`; both stay the caller's.
    WebPageChannel(int input, int output);
    ~WebPageChannel() override;

Q_SIGNALS:
    void finished();

private:
    void readInput();
    void handle(const QJsonObject& message);
    void start(const QJsonObject& message);
    void embed(const QJsonObject& message);
    AuthorizationPageFields fields(const QJsonObject& message);
    void send(const QJsonObject& message);

    int m_input;
    int m_output;
    QSocketNotifier m_notifier;
    QByteArray m_buffer;
    // Declared before the page: the page's window may be its child, and must go first.
    std::unique_ptr<QWindow> m_host;
    std::unique_ptr<WeChatAuthorizationView> m_page;
    QSize m_size{320, 248};
    qint64 m_nextTimer = 0;
    std::map<qint64, std::pair<QPointer<QObject>, std::function<void()>>> m_timers;
};
