#pragma once

#include "domain/core/AsyncTask.h"

#include <QImage>
#include <QUrl>
#include <QWidget>

#include <optional>

class APITransport;
class QThreadPool;
struct ClientUser;

// The round picture of an account ("账号头像"): the account's avatar image, or a person symbol on a
// light brand-blue disc while there is no usable link, while the image loads and when it fails. The
// image is fetched over HTTPS through the service client's transport (its trust store and clock; no
// redirect is followed, and no header of the service's goes with it), only once the view is shown, at
// most 4 MiB and 30 s in all, and decoded on the thread pool at the size it is shown; a picture that declares more
// than maximumImageSide pixels on a side is none. A failure is not reported. Main thread.
class AccountAvatarView : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY(AccountAvatarView)
public:
    // An avatar is a small picture: one that declares more is not decoded (a small file can declare a picture of
    // hundreds of megabytes).
    static constexpr int maximumImageSide = 4096;

    AccountAvatarView(APITransport& transport, int size, QWidget* parent = nullptr);
    ~AccountAvatarView() override;

    void setUser(const std::optional<ClientUser>& user);

    // The link the image comes from; none for a missing or unusable avatar text.
    const std::optional<QUrl>& imageURL() const { return m_url; }
    // Whether the image is shown (rather than the placeholder).
    bool hasImage() const { return !m_image.isNull(); }
    // The picture as decoded: its shorter side no longer than the view's in device pixels.
    const QImage& image() const { return m_image; }
    // The pool the picture is decoded on: the global one unless set.
    void setDecodingPool(QThreadPool* pool) { m_decodingPool = pool; }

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
    QThreadPool* m_decodingPool;
};
