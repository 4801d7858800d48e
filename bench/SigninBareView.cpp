// The sign-in benchmark's baseline: a plain QWebEngineView loading the same page (the stand-in's
// certificate accepted, as the dialog's page accepts it through the extra authority).
#include "SigninBenchSupport.h"

#include <QApplication>
#include <QLayout>
#include <QWebEngineCertificateError>
#include <QWebEnginePage>
#include <QWebEngineView>

int main(int argc, char** argv)
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() != 2)
        return 2;
    const QUrl url(arguments.at(1));
    return SigninBench::measure([&url](QWidget* host) -> QObject* {
        auto* view = new QWebEngineView(host);
        host->layout()->addWidget(view);
        QObject::connect(view->page(), &QWebEnginePage::certificateError, view,
                         [](const QWebEngineCertificateError& error) {
                             QWebEngineCertificateError answer = error;
                             answer.acceptCertificate();
                         });
        view->load(url);
        return view;
    });
}
