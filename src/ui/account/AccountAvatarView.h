#pragma once

#include "domain/core/AsyncTask.h"

#include <QImage>
#include <QUrl>
#include <QWidget>

#include <optional>

class APITransport;
struct ClientUser;

// The round picture of an account ("账号头像"): the account's avatar image, or a person symbol on a
// light brand-blue disc while there is no usable link, while the image loads and when it fails. The
// image is fetched over HTTPS through the service client's transport (its trust store and clock; no
// redirect is followed, and no header of the service's goes with it), only once the view is shown, at
// most 4 MiB and 30 s in all. A failure is not reported. Main thread.
class AccountAvatarView : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY(AccountAvatarView)
public:
    AccountAvatarView(APITransport& transport, int size, QWidget* parent = nullptr);
    ~AccountAvatarView() override;

    void setUser(const std::optional<ClientUser>& user);

    // The link the image comes from; none for a missing or unusable avatar text.
    const std::optional<QUrl>& imageURL() const { return m_url; }
    // Whether the image is shown (rather than the placeholder).
    bool hasImage() const { return !m_image.isNull(); }

    QSize sizeHint() const override { return {m_size, m_size}; }

Q_SIGNALS:
    // A load ended, with the image or without it.
    void loadFinished();

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void load();

    APITransport& m_transport;
    int m_size;
    std::optional<QUrl> m_url;
    QImage m_image;
    // Each link is fetched at most once per view.
    bool m_requested = false;
    std::optional<AsyncTask> m_loading;
};
