#pragma once

#include <QObject>

#include <functional>

// The client of the service's HTTP and WebSocket API. Main thread.
class APIClient : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(APIClient)
public:
    explicit APIClient(QObject* parent = nullptr);

    // Installed by the store: the session turned out to be invalid (main thread).
    std::function<void()> authorizationInvalidated;
};
