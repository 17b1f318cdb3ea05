// "Open Web Console" in the window's Tools menu and in the notification area's.
#include <QSysInfo>
#include <QUrl>

#include "app/MainUnit.h"
#include "app/Shell.h"
#include "web/WebService.h"

namespace {

// The service's address as this computer reaches it: a service on every interface or on the
// loopback one answers at "localhost" too, which its certificate names, while the machine's
// host name may not resolve here at all.
QString ConsoleUrlHere(const std::string& serviceUrl) {
    QUrl url(QString::fromStdString(serviceUrl));
    const QString host = url.host();
    if (host == QLatin1String("127.0.0.1") || host == QLatin1String("::1") ||
        host.compare(QSysInfo::machineHostName(), Qt::CaseInsensitive) == 0)
        url.setHost(QStringLiteral("localhost"));
    return url.toString();
}

}  // namespace

void TMainForm::UpdateWebConsoleItems() {
    const bool running = web_ && web_->Running();
    WebConsoleMenu->setEnabled(running);
    WebConsoleMenu1->setEnabled(running);
}

void TMainForm::WebConsoleMenuClick() {
    UpdateWebConsoleItems();
    if (!web_ || !web_->Running()) return;
    OpenUrl(ConsoleUrlHere(web_->Url()));
}
