#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollArea>
#include <QSplitter>
#include <QSystemTrayIcon>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <cmath>

#include "base/appsettings.h"
#include "base/exceptionhandler.h"
#include "downloads/downloadgraber.h"
#include "notices/completionnotices.h"
#include "recordingdesktop.h"
#include "transfers/transfercontroller.h"
#include "ui/accountbar.h"
#include "ui/dashboardwindow.h"
#include "ui/downloaddetail.h"
#include "ui/downloadstab.h"
#include "ui/elidedlabel.h"
#include "ui/loginwindow.h"
#include "ui/widgets/textfield.h"
#include "ui/widgets/tsafelabel.h"
#include "uploads/uploadrecord.h"
#include "windowfixture.h"

namespace {

// The login panel and the dashboard's safe label share this text. The message box words the same
// failure differently, so its test spells that text out.
const QString kConnectionError =
    QStringLiteral("Unable to connect to the server. Please check your internet connection.");
const QString kKeyRefused = QStringLiteral("Your API Key is incorrect");

// Keeps the menu's own order. QMenu lists separators as actions as well, and they would normally
// come out as empty strings, so comparing the whole list also notices an added separator.
QStringList menuEntries(const MainWindow& window) {
    QStringList entries;
    for (const QAction* action : window.tray->contextMenu()->actions())
        entries << action->text();
    return entries;
}

// Matches the exact text and returns the first hit, or nullptr when there is none. Callers trigger
// the result unchecked, so they must ask for the text that fits the current state: Login while
// logged out, Logout while logged in.
QAction* menuEntry(const MainWindow& window, const QString& text) {
    for (QAction* action : window.tray->contextMenu()->actions())
        if (action->text() == text)
            return action;
    return nullptr;
}

// Types the key and clicks LOGIN; the outcome comes later (see settle).
void typeAndLogin(MainWindow& window, const QString& key) {
    // Typing adds to whatever the field already holds, so the key arrives whole only if the field
    // was empty before.
    window.loginW->texlPassword->setFocus();
    QTest::keyClicks(window.loginW->texlPassword, key);
    QTest::mouseClick(window.loginW->btnLogin, Qt::LeftButton);
}

// isHidden looks at the panel's own flag and so works before the main window is shown, when
// isVisible would be false for both panels. The menu text has to agree as well, which catches a
// switch done only halfway.
bool showsLogin(const MainWindow& w) {
    return !w.loginW->isHidden() && w.dashboardW->isHidden() &&
           w.logoutAction->text() == QLatin1String("Login");
}
// This is not the negation of showsLogin: with both panels shown, or a menu text that does not
// fit, both functions return false. Tests therefore assert the state they expect, not the absence
// of the other.
bool showsDashboard(const MainWindow& w) {
    return w.loginW->isHidden() && !w.dashboardW->isHidden() &&
           w.logoutAction->text() == QLatin1String("Logout");
}

// Holds the step sequences that several tests share. A Client is used in two ways: the arrow
// reaches the main window, the dot its services, so a check can set what is shown against what the
// web API client holds.
class MainWindowTest : public WindowFixture {
  protected:
    // What a refused key leaves: the login panel saying why, no box about the connection, the
    // key gone from the keyring and the web API client, and no poll to come.
    void expectLoggedOutForARefusedKey(const Client& window) {
        EXPECT_TRUE(showsLogin(*window));
        EXPECT_EQ(window->loginW->lblLoginError->text(), kKeyRefused);
        EXPECT_TRUE(boxes().isEmpty());
        EXPECT_FALSE(keyring->hasSecret);
        EXPECT_EQ(window.services->sweb().apiKey(), QString());
        EXPECT_FALSE(window.services->projects().pollTimer().isActive());
    }

    // Shows the window, logs in with "demo-key" and makes the window larger than its smallest
    // size; whether the dashboard came.
    static bool logInAndEnlarge(const Client& window) {
        window->show();
        typeAndLogin(*window, QStringLiteral("demo-key"));
        // The panel switches only once the poll's answer has been handled, so settle has to come
        // before the look at the dashboard.
        if (!settle(window) || !showsDashboard(*window))
            return false;
        // 1200 by 800 lies above the minimum of 884 by 530, so a later return to the minimum is a
        // real change of size.
        window->resize(1200, 800);
        return true;
    }
};

TEST_F(MainWindowTest, StartsOnTheLoginPanelWithoutAKey) {
    auto window = makeWindow();
    ASSERT_TRUE(settle(window));
    EXPECT_EQ(window->windowTitle(), QStringLiteral("TARVOSync v1.2.3"));
    EXPECT_EQ(window->minimumSize(), QSize(884, 530));
    EXPECT_TRUE(showsLogin(*window));
    EXPECT_EQ(menuEntries(*window),
              (QStringList{"Open interface", "Online Dashboard", "Pause all transfers",
                           "Resume transfers", "Login", "Quit"}));
    // Nobody signed in: the tooltip says so, and no change of the transfers writes over it.
    EXPECT_EQ(window->tray->toolTip(), MainWindow::kTraySignedOutToolTip);
    TransferController& transfers = window.services->transfers();
    transfers.addDownload(7);
    transfers.reportDownloadRate(7, 1e6);
    transfers.pauseFor(std::chrono::minutes(15));
    transfers.resume();
    transfers.removeDownload(7);
    EXPECT_EQ(window->tray->toolTip(), MainWindow::kTraySignedOutToolTip);
    // Shown, whether a tray is there yet or comes later (offscreen there is none).
    EXPECT_TRUE(window->tray->isVisible());
    EXPECT_FALSE(window->tray->icon().isNull());
    EXPECT_TRUE(window->styleSheet().contains(QStringLiteral("#login_frame")));
    EXPECT_EQ(polls(), 0);
    EXPECT_TRUE(boxes().isEmpty());
}

TEST_F(MainWindowTest, EmptyKeyAsksForOneAndSendsNothing) {
    auto window = makeWindow();
    window->show();
    QTest::mouseClick(window->loginW->btnLogin, Qt::LeftButton);
    // There is no settle before this check: the message has to be on the panel as soon as the
    // click returns.
    EXPECT_EQ(window->loginW->lblLoginError->text(), QStringLiteral("API Key is required"));
    EXPECT_TRUE(showsLogin(*window));
    EXPECT_EQ(polls(), 0);
    EXPECT_TRUE(boxes().isEmpty());
}

TEST_F(MainWindowTest, BlankKeyIsStoredAsTypedAndSendsNothing) {
    auto window = makeWindow();
    window->show();
    // Three spaces are not an empty field, so the message asking for a key does not appear. The
    // keyring gets the spaces unchanged, while the web API client's key stays empty and no poll
    // goes out.
    typeAndLogin(*window, QStringLiteral("   "));
    ASSERT_TRUE(settle(window));
    EXPECT_EQ(keyring->secret, QStringLiteral("   "));
    EXPECT_EQ(window.services->sweb().apiKey(), QString());
    EXPECT_EQ(polls(), 0);
    EXPECT_EQ(window->loginW->lblLoginError->text(), QString());
    EXPECT_TRUE(boxes().isEmpty());
    EXPECT_TRUE(showsLogin(*window));
}

// Enter and Return in the key field log in as LOGIN does, each once.
TEST_F(MainWindowTest, EnterInTheKeyFieldLogsIn) {
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
        SCOPED_TRACE(key);
        const int before = polls();
        auto window = makeWindow();
        window->show();
        window->loginW->texlPassword->setFocus();
        QTest::keyClicks(window->loginW->texlPassword, QStringLiteral("demo-key"));
        QTest::keyClick(window->loginW->texlPassword, key);
        ASSERT_TRUE(settle(window));
        EXPECT_EQ(polls(), before + 1);
        EXPECT_EQ(keyring->secret, QStringLiteral("demo-key"));
        EXPECT_TRUE(showsDashboard(*window));
        window->logout();
        ASSERT_TRUE(settle(window));
    }
}

TEST_F(MainWindowTest, LoginShowsTheAccount) {
    auto window = makeWindow();
    window->show();
    typeAndLogin(*window, QStringLiteral("demo-key"));
    ASSERT_TRUE(settle(window));
    EXPECT_EQ(polls(), 1);
    EXPECT_TRUE(showsDashboard(*window));
    EXPECT_EQ(keyring->secret, QStringLiteral("demo-key"));
    EXPECT_EQ(window->loginW->texlPassword->echoMode(), QLineEdit::Password);
    EXPECT_EQ(window->dashboardW->accountBar()->emailLabel()->text(),
              QStringLiteral("artist@example.com"));
    EXPECT_EQ(window->dashboardW->accountBar()->safeLabel()->text(),
              QStringLiteral("Safe: <b style = \"color:#fdb34c;\">12.5</b> tc"));
    EXPECT_EQ(window->dashboardW->accountBar()->safeLabel()->address(),
              QStringLiteral("https://www.example.com/refill"));
    EXPECT_EQ(window.services->sweb().defaultEmail(), QStringLiteral("artist@example.com"));
    settings.sync();
    EXPECT_EQ(settings.value(QStringLiteral("login/user_mail")).toString(),
              QStringLiteral("artist@example.com"));
    // The key lives in the credential store only.
    EXPECT_EQ(settings.value(QStringLiteral("login/user_key")).toString(), QString());
    for (const QString& key : settings.allKeys())
        EXPECT_NE(settings.value(key).toString(), QStringLiteral("demo-key")) << key.toStdString();
}

// The bar follows the session, not the poller: it shows the session's account however late it
// is made, and each later account as the session takes it.
TEST_F(MainWindowTest, AnAccountBarShowsTheSessionsAccountWheneverItIsMade) {
    storeKey(QStringLiteral("demo-key"));
    auto window = makeWindow();
    ASSERT_TRUE(settle(window));
    RecordingDesktop desktop;
    AccountBar late(window.services->session(), desktop, window.services->reporter());
    EXPECT_EQ(late.emailLabel()->text(), QStringLiteral("artist@example.com"));
    EXPECT_EQ(late.safeLabel()->text(),
              QStringLiteral("Safe: <b style = \"color:#fdb34c;\">12.5</b> tc"));

    Json later = account(8);
    later["account"]["email"] = "studio@example.com";
    answerWith(later);
    ASSERT_TRUE(pollNow(window));
    for (const AccountBar* bar : {&late, window->dashboardW->accountBar()}) {
        EXPECT_EQ(bar->emailLabel()->text(), QStringLiteral("studio@example.com"));
        EXPECT_EQ(bar->safeLabel()->text(),
                  QStringLiteral("Safe: <b style = \"color:#fdb34c;\"><b style = "
                                 "\"color:#C70039;\"> 8.0 </b></b> tc"));
        EXPECT_EQ(bar->safeLabel()->address(), QStringLiteral("https://www.example.com/refill"));
    }
}

TEST_F(MainWindowTest, SafeAmountIsRoundedAndColoured) {
    struct Case {
        double amount;
        const char* shown;
        bool low;
    };
    const Case cases[] = {
        {9.994, "9.99", true}, {9.996, "10.0", false},       {10, "10.0", false},
        {12, "12.0", false},   {7.5, "7.5", true},           {3.14159, "3.14", true},
        {0, "0.0", true},      {1234.567, "1234.57", false}, {25.5, "25.5", false},
        {-3.2, "-3.2", true},
    };
    auto window = makeWindow();
    for (const Case& c : cases) {
        window->dashboardW->accountBar()->showSafe(
            c.amount, QStringLiteral("https://www.example.com/refill"));
        const QString number = QString::fromLatin1(c.shown);
        const QString inner = c.low ? QStringLiteral("<b style = \"color:#C70039;\"> ") + number +
                                          QStringLiteral(" </b>")
                                    : number;
        EXPECT_EQ(window->dashboardW->accountBar()->safeLabel()->text(),
                  QStringLiteral("Safe: <b style = \"color:#fdb34c;\">") + inner +
                      QStringLiteral("</b> tc"))
            << c.amount;
    }
}

TEST_F(MainWindowTest, SafeThatIsNotANumberKeepsTheLabel) {
    storeKey(QStringLiteral("demo-key"));
    auto window = makeWindow();
    ASSERT_TRUE(settle(window));
    window->dashboardW->accountBar()->showSafe(12.5,
                                               QStringLiteral("https://www.example.com/refill"));
    const QString before = window->dashboardW->accountBar()->safeLabel()->text();

    // From a poll: the failure goes to the exception handlers, the rest of the answer still
    // applies, and the label keeps its text.
    struct Recorder final : ExceptionHandler {
        void handle(const QString&, const QString& value, const StackTrace&) override {
            seen << value;
        }
        QStringList seen;
    } recorder;
    installExceptionHandlers({&recorder});
    answerWith(account("lots"));
    const bool polled = pollNow(window);
    installExceptionHandlers(testAppContext().exceptionHandlers());
    ASSERT_TRUE(polled);
    EXPECT_EQ(polls(), 2);
    EXPECT_EQ(window->dashboardW->accountBar()->safeLabel()->text(), before);
    ASSERT_EQ(recorder.seen.size(), 1);
    EXPECT_TRUE(recorder.seen[0].contains(QStringLiteral("lots")));
    EXPECT_TRUE(boxes().isEmpty());
}

TEST_F(MainWindowTest, OneBoxPerRunOfFailures) {
    storeKey(QStringLiteral("demo-key"));
    answerStatus(500);
    auto window = makeWindow();
    ASSERT_TRUE(settle(window));
    ASSERT_TRUE(pollNow(window));
    EXPECT_EQ(polls(), 2);
    ASSERT_EQ(boxes().size(), 1);
    EXPECT_EQ(boxes()[0].title, QStringLiteral("Connection error with the server"));
    EXPECT_EQ(boxes()[0].text, QStringLiteral("Unable to connect to the server.\nPlease check your "
                                              "internet connection.\n"));
    EXPECT_EQ(boxes()[0].buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    EXPECT_EQ(boxes()[0].defaultButton, QMessageBox::Ok);
    EXPECT_EQ(window->loginW->lblLoginError->text(), kConnectionError);
    EXPECT_EQ(window->dashboardW->accountBar()->safeLabel()->text(),
              QStringLiteral("<b style = \"color:#67AFAF;\"> ") + kConnectionError +
                  QStringLiteral(" </b>"));
    EXPECT_EQ(window->dashboardW->accountBar()->safeLabel()->address(), QStringLiteral("#"));
    // The panel stays as it was; the key is kept.
    EXPECT_TRUE(showsLogin(*window));
    EXPECT_EQ(keyring->secret, QStringLiteral("demo-key"));

    answerWith(account());
    ASSERT_TRUE(pollNow(window));
    EXPECT_TRUE(showsDashboard(*window));
    answerStatus(503);
    ASSERT_TRUE(pollNow(window));
    ASSERT_TRUE(pollNow(window));
    EXPECT_EQ(boxes().size(), 2);
    EXPECT_TRUE(showsDashboard(*window));  // a failure does not log out
}

TEST_F(MainWindowTest, StoredKeyOpensTheDashboardAtStart) {
    storeKey(QStringLiteral("demo-key"));
    auto window = makeWindow();
    // The window is there before the key is read: the login panel, saying that it checks.
    EXPECT_TRUE(showsLogin(*window));
    EXPECT_EQ(window->loginW->lblLoginError->text(), LoginWindow::kCheckingText);
    ASSERT_TRUE(settle(window));
    EXPECT_EQ(polls(), 1);
    EXPECT_TRUE(showsDashboard(*window));
    EXPECT_EQ(window->dashboardW->accountBar()->emailLabel()->text(),
              QStringLiteral("artist@example.com"));
}

TEST_F(MainWindowTest, StoredKeyWithoutConnectionWaitsOnTheLoginPanel) {
    storeKey(QStringLiteral("demo-key"));
    answerStatus(502);
    auto window = makeWindow();
    ASSERT_TRUE(settle(window));
    EXPECT_TRUE(showsLogin(*window));
    // A stored key is used without being put into the field, so the field is empty although a key
    // is in use.
    EXPECT_EQ(window->loginW->texlPassword->text(), QString());
    EXPECT_EQ(boxes().size(), 1);
    EXPECT_EQ(window->loginW->lblLoginError->text(), kConnectionError);

    // The poller goes on with the stored key; the first success switches by itself.
    answerWith(account());
    ASSERT_TRUE(pollNow(window));
    EXPECT_TRUE(showsDashboard(*window));
}

TEST_F(MainWindowTest, LoginWithEmptyFieldWhileWaitingEmptiesTheStoredKey) {
    storeKey(QStringLiteral("demo-key"));
    answerStatus(502);
    auto window = makeWindow();
    ASSERT_TRUE(settle(window));
    window->show();
    // The field is empty because the stored key is not shown there, so this click submits an empty
    // key. It takes the stored key's place and is not a retry with it.
    QTest::mouseClick(window->loginW->btnLogin, Qt::LeftButton);
    // The removal from the keyring may finish after the click has returned, so it is checked only
    // after settling.
    ASSERT_TRUE(settle(window));
    EXPECT_FALSE(keyring->hasSecret);
    EXPECT_EQ(window.services->sweb().apiKey(), QString());
    EXPECT_EQ(window->loginW->lblLoginError->text(), QStringLiteral("API Key is required"));
}

// A refused key is no connection problem: the session ends at once, the login panel says why,
// no box speaks of the internet, and nothing more is sent until the user logs in again.
TEST_F(MainWindowTest, ARefusedStoredKeyLogsOutWithTheReason) {
    storeKey(QStringLiteral("old-key"));
    // The status decides the outcome: 401 means a refused key and ends the session, while the 500,
    // 502 and 503 of other tests raise the connection box and keep the key.
    answerStatus(401);
    auto window = makeWindow();
    ASSERT_TRUE(settle(window));
    expectLoggedOutForARefusedKey(window);
}

TEST_F(MainWindowTest, AKeyRefusedOnTheDashboardLogsOut) {
    auto window = makeWindow();
    ASSERT_TRUE(logInAndEnlarge(window));

    // The farm revokes the key; the next poll hears it.
    answerStatus(401);
    ASSERT_TRUE(pollNow(window));
    expectLoggedOutForARefusedKey(window);
    EXPECT_EQ(window->size(), QSize(884, 530));
    window.services->projects().refresh();  // as the timer would, had it been left running
    // Still 2, the login's poll and the refused one: a refresh after the key is gone sends
    // nothing.
    EXPECT_EQ(polls(), 2);

    // A new key, typed and sent, brings the dashboard back.
    answerWith(account());
    // Has to hold before typing, or new-key would be added to the remains of the refused one.
    EXPECT_EQ(window->loginW->texlPassword->text(), QString()) << "the refused key is gone";
    typeAndLogin(*window, QStringLiteral("new-key"));
    ASSERT_TRUE(settle(window));
    EXPECT_TRUE(showsDashboard(*window));
    EXPECT_EQ(keyring->secret, QStringLiteral("new-key"));
    // The third poll is the new login's, after the first login's and the refused one.
    EXPECT_EQ(polls(), 3);
}

// The tray's picture, as drawn at the tray's size.
QImage trayPicture(const QIcon& icon) {
    return icon.pixmap(QSize(22, 22)).toImage();
}

// The longest scene name the farm takes: 255 characters, no blank to break at.
QString longestSceneName() {
    QString name = QStringLiteral("Episode_04_Sequence_2250_Shot_6226_Lighting_Final_v015_forest");
    while (name.size() < 251)
        name += QStringLiteral("_Take_%1").arg(name.size());
    name.truncate(251);
    return name + QStringLiteral(".vu3");
}

// The downloader's stand-in for the services, the client's resources for the rest.
class StandInResources final : public ResourceLookup {
  public:
    QString getResource(const QString& name) const override {
        if (name == graberFileName())
            return QStringLiteral(FAKE_GRABER_PATH);
        return testAppContext().getResource(name);
    }
};

// A project page with the longest name fits the window at its smallest size: the page never
// asks for more width than the detail pane has, the name and the path are shortened in the
// middle with the whole text in their tool tips. A larger window widens the project list too.
TEST_F(MainWindowTest, TheLongestSceneNameFitsTheProjectPageAndTheListGrowsWithTheWindow) {
    const StandInResources resources;
    servicesResources = &resources;
    // The desktop's default font (the offscreen platform's own is larger).
    const QFont offscreenFont = QApplication::font();
    QApplication::setFont(QFont(QStringLiteral("Sans Serif"), 9));
    const auto restoreFont = qScopeGuard([&] { QApplication::setFont(offscreenFont); });
    const QString name = longestSceneName();
    ASSERT_EQ(name.size(), 255);
    Json answer = account();
    answer["projects"] = Json::array({{{"id", 4821},
                                       {"filename", name.toStdString()},
                                       {"status", "inprogress"},
                                       {"rendered_for_sec", nullptr},
                                       {"safe_amount", 1.5},
                                       {"authorization", "Bearer t"},
                                       {"download_folders", Json::array({{{"name", "frames"}}})}}});
    answerWith(answer);
    auto window = makeWindow();
    window->show();
    window->resize(MainWindow::kWidth, MainWindow::kHeight);
    typeAndLogin(*window, QStringLiteral("demo-key"));
    ASSERT_TRUE(settle(window));
    ASSERT_TRUE(showsDashboard(*window));
    auto* tab = qobject_cast<DownloadsTab*>(window->dashboardW->tabView()->widget(0));
    ASSERT_NE(tab, nullptr);
    ASSERT_EQ(tab->listCount(), 2);
    tab->list()->setCurrentRow(1);
    DownloadDetail* detail = tab->detail();
    QWidget* viewport = tab->detailArea()->viewport();
    const auto expectFits = [&] {
        QTest::qWait(50);  // the layouts settle
        const int room = viewport->width();
        QWidget* page = detail->currentWidget();
        ASSERT_EQ(page, detail->titleLabel()->parentWidget());
        EXPECT_LE(page->minimumSizeHint().width(), room);
        EXPECT_LE(page->sizeHint().width(), room);
        EXPECT_LE(detail->width(), room);
        const QPushButton* button = detail->localFolderField()->folderButton();
        EXPECT_LE(button->mapTo(viewport, QPoint(button->width(), 0)).x(), room);
        const QLabel* help = detail->localFolderField()->helpLabel();
        EXPECT_LE(help->mapTo(viewport, QPoint(help->width(), 0)).x(), room);
    };
    expectFits();
    EXPECT_EQ(detail->titleLabel()->text(), name);
    EXPECT_EQ(detail->titleLabel()->toolTip(), name);
    EXPECT_TRUE(detail->titleLabel()->shownText().contains(QChar(0x2026)));
    EXPECT_TRUE(detail->titleLabel()->shownText().endsWith(QStringLiteral(".vu3")));
    const TextField* folder = detail->localFolderField();
    EXPECT_TRUE(folder->value().contains(name.left(200)));
    EXPECT_EQ(folder->lineEdit()->toolTip(), folder->value());
    const QString shown = folder->lineEdit()->text();
    EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
    EXPECT_LE(folder->lineEdit()->fontMetrics().horizontalAdvance(shown),
              folder->lineEdit()->width());

    // Larger, as maximised on a large screen: the list grows with the window.
    QSplitter* splitter = tab->splitter();
    const int listBefore = splitter->widget(0)->width();
    window->resize(1600, 1000);
    expectFits();
    EXPECT_GT(splitter->widget(0)->width(), listBefore + 200) << splitter->widget(1)->width();
    EXPECT_GT(viewport->width(), 500);
    window->resize(MainWindow::kWidth, MainWindow::kHeight);
    expectFits();
    EXPECT_EQ(splitter->widget(0)->width(), listBefore);
}

// WCAG's contrast ratio of two colours: 1 (the same) to 21 (black on white); 4.5 reads well.
double contrast(const QColor& a, const QColor& b) {
    const auto luminance = [](const QColor& c) {
        const auto channel = [](double v) {
            return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) +
               0.0722 * channel(c.blueF());
    };
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The colour drawn at a point of a widget's picture, over the black of a screen without a
// compositor where the picture is transparent.
QColor drawnAt(const QImage& picture, QPoint point) {
    const QColor c = picture.pixelColor(point);
    return QColor::fromRgbF(c.redF() * c.alphaF(), c.greenF() * c.alphaF(), c.blueF() * c.alphaF());
}

template <typename T>
T* shownDialog() {
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* dialog = qobject_cast<T*>(widget); dialog && dialog->isVisible())
            return dialog;
    return nullptr;
}

// The folder chooser and the message boxes, asked for from deep inside the styled dashboard,
// read well: each text's colour, as its palette and style give it, against the background
// drawn behind it.
TEST_F(MainWindowTest, TheFolderChooserAndTheBoxesReadWellOverTheDarkWindow) {
    auto window = makeWindow();
    ASSERT_TRUE(logInAndEnlarge(window));
    auto* tab = qobject_cast<DownloadsTab*>(window->dashboardW->tabView()->widget(0));
    ASSERT_NE(tab, nullptr);
    QWidget* asking = tab->detail();  // where the project page opens its chooser
    QTemporaryDir start;
    ASSERT_TRUE(QDir(start.path()).mkdir(QStringLiteral("Forest_Flythrough_frames")));
    SystemDialogs system;
    system.chooseFolder(asking,
                        {QStringLiteral("Select a Folder"), start.path(),
                         QFileDialog::ShowDirsOnly | QFileDialog::ReadOnly},
                        [](const QString&) {});
    QFileDialog* chooser = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (chooser = shownDialog<QFileDialog>()) != nullptr; }));
    auto* lookIn = chooser->findChild<QLabel*>(QStringLiteral("lookInLabel"));
    QAbstractItemView* folders = nullptr;  // the list or the detail view, whichever is shown
    for (auto* view : chooser->findChildren<QAbstractItemView*>())
        if ((view->objectName() == "listView" || view->objectName() == "treeView") &&
            view->isVisible())
            folders = view;
    auto* typed = chooser->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_TRUE(lookIn && folders && typed);
    typed->setText(QStringLiteral("Forest"));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return folders->model()->rowCount(folders->rootIndex()) == 1; }));
    QTest::qWait(50);
    const QImage picture = chooser->grab().toImage();
    const auto at = [&](const QWidget* widget, QPoint point) {
        return drawnAt(picture, widget->mapTo(chooser, point));
    };
    const QWidget* view = folders->viewport();
    struct Text {
        const char* what;
        QColor colour;
        QColor background;
    };
    const Text texts[] = {
        {"Look in", lookIn->palette().color(lookIn->foregroundRole()), at(lookIn, {1, 1})},
        {"folder names", folders->palette().color(QPalette::Text),
         at(view, {view->width() - 4, view->height() - 4})},
        {"typed path", typed->palette().color(QPalette::Text),
         at(typed, {typed->width() - 6, typed->height() / 2})},
    };
    for (const Text& t : texts)
        EXPECT_GE(contrast(t.colour, t.background), 4.5)
            << t.what << ": " << t.colour.name().toStdString() << " on "
            << t.background.name().toStdString();
    chooser->close();

    // A box asked for by a pane, with the dark theme's box style.
    system.ask(asking, {QMessageBox::Information, QStringLiteral("TARVOSync information"),
                        QStringLiteral("Settings successfully saved")});
    QMessageBox* box = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (box = shownDialog<QMessageBox>()) != nullptr; }));
    auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    QAbstractButton* ok = box->button(QMessageBox::Ok);
    ASSERT_TRUE(label && ok);
    QTest::qWait(50);
    const QImage boxPicture = box->grab().toImage();
    EXPECT_GE(contrast(label->palette().color(label->foregroundRole()),
                       drawnAt(boxPicture, label->mapTo(box, QPoint(1, 1)))),
              4.5);
    EXPECT_GE(contrast(ok->palette().color(QPalette::ButtonText),
                       drawnAt(boxPicture, ok->mapTo(box, QPoint(ok->width() / 2, 4)))),
              4.5);
    box->close();
}

// A refused key with the window out of sight (hidden in the tray, or minimised where there is
// none): the notifier says so, the tray shows the signed-out picture and says why, and a click
// on the message opens the login panel. In sight, the login panel alone says it.
TEST_F(MainWindowTest, AKeyRefusedOutOfSightIsToldThroughTheNotifierAndTheTray) {
    const QImage signedIn = trayPicture(QIcon(testAppContext().getResource("icon/Icon.png")));
    const QImage signedOut = trayPicture(QIcon(testAppContext().getResource("icon/signedout.png")));
    ASSERT_NE(signedIn, signedOut);
    enum class Sight { Hidden, Closed, Shown };
    for (const Sight sight : {Sight::Hidden, Sight::Closed, Sight::Shown}) {
        SCOPED_TRACE(static_cast<int>(sight));
        notifier.messages.clear();
        notifier.iconFiles.clear();
        *keyring = {};  // the last round's key
        answerWith(account());
        auto window = makeWindow();
        ASSERT_TRUE(settle(window));
        EXPECT_TRUE(window->traySignedOut()) << "no key at start";
        EXPECT_EQ(trayPicture(window->tray->icon()), signedOut);
        EXPECT_EQ(window->tray->toolTip(), MainWindow::kTraySignedOutToolTip);
        ASSERT_TRUE(logInAndEnlarge(window));
        EXPECT_FALSE(window->traySignedOut());
        EXPECT_EQ(trayPicture(window->tray->icon()), signedIn);
        EXPECT_EQ(window->tray->toolTip(), QStringLiteral("TARVOSync\n↓ 0 MB/s · ↑ 0 MB/s"));
        if (sight == Sight::Hidden)
            window->hide();
        else if (sight == Sight::Closed)
            window->close();  // hidden in the tray, or minimised without one

        answerStatus(401);
        ASSERT_TRUE(pollNow(window));
        expectLoggedOutForARefusedKey(window);
        EXPECT_TRUE(window->traySignedOut());
        EXPECT_EQ(trayPicture(window->tray->icon()), signedOut);
        EXPECT_EQ(window->tray->toolTip(),
                  QStringLiteral("TARVOSync: signed out, your API key was refused"));
        if (sight == Sight::Shown) {
            EXPECT_TRUE(notifier.messages.empty());
            continue;
        }
        ASSERT_EQ(notifier.messages,
                  (std::vector<QString>{QStringLiteral("TARVOSync | your API key was refused. "
                                                       "Open TARVOSync to log in again.")}));
        EXPECT_EQ(notifier.iconFiles,
                  QStringList{testAppContext().getResource("icon/signedout.png")});
        // A click on the message: the desktop's notification service, or the tray's balloon.
        if (sight == Sight::Hidden) {
            ASSERT_TRUE(notifier.clicked);
            notifier.clicked();
        } else {
            emit window->tray->messageClicked();
        }
        EXPECT_TRUE(window->isVisible());
        EXPECT_FALSE(window->isMinimized());
        EXPECT_TRUE(showsLogin(*window));

        // The next login brings the signed-in tray back.
        answerWith(account());
        typeAndLogin(*window, QStringLiteral("new-key"));
        ASSERT_TRUE(settle(window));
        EXPECT_FALSE(window->traySignedOut());
        EXPECT_EQ(window->tray->toolTip(), QStringLiteral("TARVOSync\n↓ 0 MB/s · ↑ 0 MB/s"));
        EXPECT_EQ(notifier.messages.size(), 1u);
    }
}

// Projects that arrived whole are one message; a click on it opens the project's folder (a
// group's: the folder they share, else the first one's), from the desktop's notification
// service or the tray's balloon. A later message (an upload that started) shows the window
// again, as every other message does.
TEST_F(MainWindowTest, ACompletionNoticeOpensItsFolderAndALaterMessageShowsTheWindow) {
    const auto notice = [](qint64 id, const char* folder) {
        return CompletionNotice{id, QStringLiteral("p%1.vu3").arg(id), QString::fromUtf8(folder),
                                QStringLiteral("p%1.vu3 is complete").arg(id)};
    };
    struct Case {
        const char* name;
        std::vector<CompletionNotice> notices;
        QString message;
        QString folder;
        bool balloon;  // clicked in the tray's balloon, else in the desktop's service
    };
    const Case cases[] = {
        {"one", {notice(1, "/r/1_a")}, "Download complete | p1.vu3 is complete", "/r/1_a", false},
        {"one, balloon",
         {notice(1, "/r/1_a")},
         "Download complete | p1.vu3 is complete",
         "/r/1_a",
         true},
        {"a group in one folder",
         {notice(1, "/r/1_a"), notice(2, "/r/2_b")},
         "2 downloads complete | p1.vu3 is complete\np2.vu3 is complete",
         "/r",
         true},
        {"a group in two folders",
         {notice(1, "/r/1_a"), notice(2, "/s/2_b"), notice(3, "/r/3_c")},
         "3 downloads complete | p1.vu3 is complete\np2.vu3 is complete\np3.vu3 is complete",
         "/r/1_a",
         false},
    };
    auto window = makeWindow();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        notifier.messages.clear();
        notifier.actions.clear();
        desktop.folders.clear();
        const auto clickLast = [&] {
            if (c.balloon)
                emit window->tray->messageClicked();
            else
                notifier.click(notifier.messages.size() - 1);
        };
        window->hide();
        emit window.services->completionNotices().completed(c.notices);
        ASSERT_EQ(notifier.messages, std::vector<QString>{c.message});
        clickLast();
        const QStringList opened{QDir::toNativeSeparators(c.folder)};
        EXPECT_EQ(desktop.folders, opened);
        EXPECT_FALSE(window->isVisible()) << "the folder opens, not the window";

        UploadRecord upload;
        upload.id = 4821;
        upload.filename = QStringLiteral("scene.vu3");
        window->dashboardW->notifyNewUpload(upload);
        ASSERT_EQ(notifier.messages.size(), 2u);
        clickLast();
        EXPECT_TRUE(window->isVisible());
        EXPECT_EQ(desktop.folders, opened) << "no second folder";
    }
}

TEST_F(MainWindowTest, LogoutFromTheMenuResizesAndForgets) {
    auto window = makeWindow();
    ASSERT_TRUE(logInAndEnlarge(window));
    menuEntry(*window, QStringLiteral("Logout"))->trigger();
    ASSERT_TRUE(settle(window));
    EXPECT_TRUE(showsLogin(*window));
    EXPECT_EQ(window->size(), QSize(884, 530));
    EXPECT_EQ(window->loginW->texlPassword->text(), QString());
    EXPECT_EQ(window->loginW->lblLoginError->text(), QString());
    EXPECT_FALSE(keyring->hasSecret);
    EXPECT_EQ(window.services->sweb().apiKey(), QString());
    EXPECT_TRUE(window->traySignedOut());
    EXPECT_EQ(window->tray->toolTip(), QStringLiteral("TARVOSync: signed out"));
    EXPECT_TRUE(notifier.messages.empty());

    // "Login" from the menu logs in like the button.
    QTest::keyClicks(window->loginW->texlPassword, QStringLiteral("demo-key"));
    menuEntry(*window, QStringLiteral("Login"))->trigger();
    ASSERT_TRUE(settle(window));
    EXPECT_TRUE(showsDashboard(*window));
    EXPECT_EQ(polls(), 2);
}

TEST_F(MainWindowTest, ClosingKeepsTheClientAndStoresTheSize) {
    {
        // This client goes out of scope with the block, so the next one can take its size only
        // from the stored settings, as after a real restart.
        auto window = makeWindow();
        window->show();
        // Both sides lie above the minimum of 884 by 530, so the minimum cannot alter the size
        // when it is restored.
        window->resize(1000, 640);
        EXPECT_FALSE(window->close());  // the close is ignored
        // With a tray the window hides, because the icon can bring it back. Without one it is
        // minimized, which leaves the user something to click.
        if (QSystemTrayIcon::isSystemTrayAvailable())
            EXPECT_FALSE(window->isVisible());
        else
            EXPECT_TRUE(window->isMinimized());
        menuEntry(*window, QStringLiteral("Open interface"))->trigger();
        EXPECT_TRUE(window->isVisible());
        EXPECT_FALSE(window->isMinimized());
        EXPECT_EQ(window->size(), QSize(1000, 640));
    }
    settings.sync();
    EXPECT_EQ(settings.value(QStringLiteral("window_size")).toSize(), QSize(1000, 640));
    auto restarted = makeWindow();
    EXPECT_EQ(restarted->size(), QSize(1000, 640));
}

TEST_F(MainWindowTest, UnreadableStoredSizeIsIgnored) {
    // The cases are a text that is no size, a size with a negative width, which Qt counts as
    // invalid, and an empty value. The text converts to an invalid size too, so toSize gives
    // nothing usable in any of them.
    for (const QVariant& stored :
         {QVariant(QStringLiteral("big")), QVariant(QSize(-1, 20)), QVariant()}) {
        settings.setValue(QStringLiteral("window_size"), stored);
        settings.sync();
        auto window = makeWindow();
        // Only a lower bound is checked: the size used in place of the stored one may be anything
        // from the minimum up.
        EXPECT_GE(window->width(), 884);
        EXPECT_GE(window->height(), 530);
    }
}

TEST_F(MainWindowTest, TrayActivations) {
    struct Case {
        QSystemTrayIcon::ActivationReason reason;
        bool shows;
    };
    // Trigger is the plain click. Context is the request for the menu, which should not bring the
    // window up as well.
    const Case cases[] = {
        {QSystemTrayIcon::Trigger, true},
        {QSystemTrayIcon::Context, false},
        {QSystemTrayIcon::DoubleClick, false},
        {QSystemTrayIcon::MiddleClick, false},
    };
    auto window = makeWindow();
    for (const Case& c : cases) {
        // Hidden anew for each case, or the window shown by Trigger would still be visible in the
        // cases that expect it hidden.
        window->hide();
        // Qt signals are public functions, so the icon's own signal can be sent without a tray to
        // click on.
        emit window->tray->activated(c.reason);
        EXPECT_EQ(window->isVisible(), c.shows) << c.reason;
    }
    window->hide();
    emit window->tray->messageClicked();
    EXPECT_TRUE(window->isVisible());
}

TEST_F(MainWindowTest, OnlineDashboardOpensTheProjectsPage) {
    auto window = makeWindow();
    menuEntry(*window, QStringLiteral("Online Dashboard"))->trigger();
    ASSERT_EQ(desktop.webPages.size(), 1);
    // The address is built on the fake API's base, so the page follows the site this client was
    // set up with.
    EXPECT_EQ(desktop.webPages[0].toString(), api.baseUrl() + QStringLiteral("app/projects"));
}

TEST_F(MainWindowTest, WithoutTrayTheMenuIsInTheWindow) {
    // The button is expected only where no tray exists, so the test has nothing to check on a
    // desktop that has one.
    if (QSystemTrayIcon::isSystemTrayAvailable())
        GTEST_SKIP() << "a system tray is running";
    auto window = makeWindow();
    window->show();
    auto* button = window->findChild<QToolButton*>(QStringLiteral("menu_button"));
    ASSERT_NE(button, nullptr);
    EXPECT_TRUE(button->isVisible());
    // Compares pointers: tray and button share one menu object, so their entries, Login or Logout
    // included, cannot drift apart.
    EXPECT_EQ(button->menu(), window->tray->contextMenu());
}

TEST_F(MainWindowTest, LegacyKeyIsMovedAtStart) {
    // Puts a key into the plain settings before the client exists, since the move to the keyring
    // begins while the client is being built.
    settings.setValue(QStringLiteral("login/user_key"), QStringLiteral("legacy-key"));
    settings.sync();
    // There is no settle before the next check: the setting has to be empty once makeWindow
    // returns, even if the keyring has not finished its part.
    auto window = makeWindow();
    settings.sync();
    EXPECT_EQ(settings.value(QStringLiteral("login/user_key")).toString(), QString())
        << "out of the clear before anything is asked of the keyring";
    ASSERT_TRUE(settle(window));
    EXPECT_EQ(keyring->secret, QStringLiteral("legacy-key"));
    // The moved key is also used in this same run, with one poll and no typing.
    EXPECT_EQ(polls(), 1);
    EXPECT_TRUE(showsDashboard(*window));
    settings.sync();
    EXPECT_EQ(settings.value(QStringLiteral("login/user_key")).toString(), QString());
}

TEST_F(MainWindowTest, WithoutCredentialStoreTheKeyLastsThisRun) {
    keyring->available = false;
    auto window = makeWindow();
    ASSERT_TRUE(settle(window));
    EXPECT_FALSE(window->loginW->lblKeyNotRemembered->isHidden());
    window->show();
    typeAndLogin(*window, QStringLiteral("demo-key"));
    ASSERT_TRUE(settle(window));
    EXPECT_TRUE(showsDashboard(*window));
    // Without a store this is where the key lives, so it is gone with the client.
    EXPECT_EQ(window.services->sweb().apiKey(), QStringLiteral("demo-key"));
    settings.sync();
    // A missing credential store must not make the client fall back on the settings file.
    for (const QString& key : settings.allKeys())
        EXPECT_NE(settings.value(key).toString(), QStringLiteral("demo-key")) << key.toStdString();

    keyring->available = true;
    // The first client is still alive here. The notice follows the store as the new client finds
    // it, not the earlier lack of one.
    auto next = makeWindow();
    ASSERT_TRUE(settle(next));
    EXPECT_TRUE(next->loginW->lblKeyNotRemembered->isHidden());
}

// While the web API takes connections and never answers, the window is shown at once, says
// that it checks the key, and takes every click and key press meanwhile.
TEST_F(MainWindowTest, ASilentWebApiNeverHoldsTheWindow) {
    // Declared before the client, so it is destroyed after it: the connections stay silent but
    // open for as long as the client lives.
    SilentWebApi silent;
    storeKey(QStringLiteral("demo-key"));
    auto window = makeWindow(silent.baseUrl());
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.window.get()));
    // Waits for the connection itself, not for an answer. settle would not help, because this poll
    // does not end.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !silent.taken.empty(); }, 5000));
    EXPECT_TRUE(window.services->projects().isPolling());
    EXPECT_TRUE(showsLogin(*window));
    EXPECT_EQ(window->loginW->lblLoginError->text(), LoginWindow::kCheckingText);

    QTest::mouseClick(window->loginW->btnProfilePage, Qt::LeftButton);
    EXPECT_EQ(desktop.webPages.size(), 1);
    // The stored key's poll is still open at this point, so a second connection shows that the new
    // login does not queue behind it.
    typeAndLogin(*window, QStringLiteral("other-key"));
    // The new key's poll.
    EXPECT_TRUE(QTest::qWaitFor([&] { return silent.taken.size() >= 2; }, 5000));
    EXPECT_EQ(window->loginW->texlPassword->text(), QStringLiteral("other-key"));
    EXPECT_EQ(window->loginW->lblLoginError->text(), LoginWindow::kCheckingText);
    EXPECT_TRUE(window.services->projects().isPolling()) << "still waiting for the web API";
    // The keyring is waited for separately, as it does not depend on the poll: the key is stored
    // before the web API has said anything about it.
    EXPECT_TRUE(QTest::qWaitFor([&] { return keyring->secret == "other-key"; }, 5000));
}

// A poll that waits for the web API while the dashboard is shown: the tabs take clicks.
TEST_F(MainWindowTest, TheDashboardTakesClicksWhileAPollWaits) {
    storeKey(QStringLiteral("demo-key"));
    auto window = makeWindow();
    window->show();
    ASSERT_TRUE(settle(window));
    ASSERT_TRUE(showsDashboard(*window));

    Gate gate;
    // The handler blocks in wait, so the poll stays open until the test calls release. It holds
    // gate by reference, so the request has to finish before the test returns.
    api.onGet([&gate](const FakeWebApi::Seen&) {
        gate.wait();
        return FakeWebApi::Answer{500, "{}"};
    });
    window.services->projects().refresh();
    QTabBar* tabs = window->dashboardW->tabView()->tabBar();
    // Tabs are not widgets of their own, so the click is aimed at the middle of the rectangle of
    // index 1, the second tab.
    QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(1).center());
    EXPECT_EQ(window->dashboardW->tabView()->currentIndex(), 1);
    // Shows that the tab changed during the poll and not after it.
    EXPECT_TRUE(window.services->projects().isPolling());
    gate.release();
    ASSERT_TRUE(settle(window));
    // The 500 held back by the gate then counts as an ordinary failure, the first of its run, and
    // raises one box.
    EXPECT_EQ(boxes().size(), 1);
}

// A keyring that never answers: the window is shown at once and a login goes ahead without it.
TEST_F(MainWindowTest, AKeyringThatNeverAnswersNeverHoldsTheWindow) {
    storeKey(QStringLiteral("stored-key"));
    // Set before the client is built, because reading the stored key begins at start.
    keyring->answers = false;
    auto window = makeWindow();
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.window.get()));
    EXPECT_TRUE(showsLogin(*window));
    EXPECT_EQ(window->loginW->lblLoginError->text(), LoginWindow::kCheckingText);
    // Until the keyring answers there is no key, so there is nothing to poll with.
    EXPECT_EQ(polls(), 0);

    typeAndLogin(*window, QStringLiteral("demo-key"));
    EXPECT_EQ(window->loginW->texlPassword->text(), QStringLiteral("demo-key"));
    // Waits for the dashboard itself, as the keyring's work is still open and the client as a
    // whole has not settled.
    EXPECT_TRUE(QTest::qWaitFor([&] { return showsDashboard(*window); }, 5000));
    EXPECT_EQ(polls(), 1);

    // The keyring wakes up: the typed key stays the one in use, and the one remembered.
    keyring->answers = true;
    // The late read brings stored-key, which must not replace the typed demo-key. The keyring must
    // also end up with demo-key, or the next start would use the old one.
    keyring->release();
    ASSERT_TRUE(settle(window));
    EXPECT_EQ(window.services->sweb().apiKey(), QStringLiteral("demo-key"));
    EXPECT_EQ(keyring->secret, QStringLiteral("demo-key"));
    EXPECT_TRUE(showsDashboard(*window));
}

}  // namespace
