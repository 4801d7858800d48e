// The sign-in benchmark's baseline: a plain QWebEngineView loading the same page in the benchmark's own
// process (the stand-in's certificate accepted, as the dialog's page accepts it through the extra
// authority), done when the page goes to its callback address.
#include "SigninBenchSupport.h"

#include <QApplication>
#include <QLayout>
#include <QWebEngineCertificateError>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <utility>

namespace {

class CallbackPage : public QWebEnginePage
{
public:
    CallbackPage(std::function<void()> reached, QObject* parent) : QWebEnginePage(parent), m_reached(std::move(reached))
    {}

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool) override
    {
        if (url.path().endsWith(u"/callback") && m_reached)
            std::exchange(m_reached, nullptr)();
        return true;
    }

private:
    std::function<void()> m_reached;
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() != 2)
        return 2;
    const QUrl url(arguments.at(1));
    return SigninBench::measure([&url](QWidget* host, std::function<void()> reached) {
        auto* view = new QWebEngineView(host);
        auto* page = new CallbackPage(std::move(reached), view);
        view->setPage(page);
        host->layout()->addWidget(view);
        QObject::connect(page, &QWebEnginePage::certificateError, view, [](const QWebEngineCertificateError& error) {
            QWebEngineCertificateError answer = error;
            answer.acceptCertificate();
        });
        view->load(url);
        return true;
    });
}
