/*
 * Builds the account bar at the top of the window and leaves its e-mail label empty, to be filled
 * later through the public pointer.
 */
#include "packages/dashboardwindow.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "tgui/tsafelabel.h"

DashboardWindow::DashboardWindow(AppContext& ctx, SwebClient& swebClient,
                                 DownloadableProjects& /*downloadableProjects*/, MainWindow* prt)
    : m_ctx(ctx), m_swebClient(swebClient), m_prt(prt) {
    // Installed on this window, the layout makes the widgets added below its children, deleted
    // with it.
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->setAlignment(Qt::AlignTop);
    auto* topBar = new QHBoxLayout;
    topBar->addStretch();
    topBar->addWidget(new QLabel(QStringLiteral("Email:")));
    email = new QLabel;
    topBar->addWidget(email);
    topBar->addSpacing(20);
    textSafe = new Tsafelabel({}, {}, QStringLiteral("Account safe"));
    topBar->addWidget(textSafe);
    layout->addLayout(topBar);
}
