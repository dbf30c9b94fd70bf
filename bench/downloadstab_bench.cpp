// The downloads tab with a long project list: how long one merge of a poll result takes, and
// what a row costs in memory. Prints medians of several runs.
//
//   downloadstab_bench [--rows N] [--runs N]
//
// The tab sits in a window that carries the application's style sheet, as in the client.
// Timings run in this process; each memory figure comes from a fresh child process (the same
// program with --memory-once), so that one run's freed memory does not flatter the next.
#include <malloc.h>
#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/resources.h"
#include "crashreport/crashreporter.h"
#include "downloads/downloadgraber.h"
#include "downloads/downloadsettings.h"
#include "ui/downloaditem.h"
#include "ui/downloadstab.h"
#include "ui/widgets/desktop.h"
#include "ui/widgets/dialogs.h"
#include "webapi/downloadableprojects.h"
#include "webapi/pollresult.h"
#include "webapi/swebclient.h"

namespace {

using Json = nlohmann::ordered_json;

// The controllers only need a file to stand for the downloader; none is started here.
class BenchResources final : public ResourceLookup {
  public:
    QString getResource(const QString&) const override {
        return QCoreApplication::applicationFilePath();
    }
};

Json projectRecord(int id, int generation) {
    return {{"id", id},
            {"filename", "shot_" + std::to_string(id) + "_forest_flythrough_camera_B.vu3"},
            {"status", (id + generation) % 3 == 0 ? "finished" : "inprogress"},
            {"rendered_for_sec", nullptr},
            {"safe_amount", 12.5 + (id + generation) % 7},
            {"authorization", "Bearer bench"},
            {"download_folders", Json::array({{{"name", "frames"}}, {{"name", "passes"}}})}};
}

// ids first .. first + count - 1, in that order.
PollResult answer(int first, int count, int generation) {
    Json projects = Json::array();
    for (int id = first; id < first + count; ++id)
        projects.push_back(projectRecord(id, generation));
    return PollResult::fromAnswer({{"account", {{"email", "bench@example.com"}, {"safe", 100}}},
                                   {"urls",
                                    {{"project", "https://farm.example/app/projects/:id"},
                                     {"download", "https://dl.example/dl/:folder"},
                                     {"refill", "https://farm.example/refill"}}},
                                   {"projects", projects}});
}

struct Setup {
    QTemporaryDir dir;
    QSettings store{dir.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat};
    DownloadSettings settings{store};
    ClientCrashReporter reporter;
    SwebClient client{QString(), QStringLiteral("https://farm.invalid/"), reporter};
    DownloadableProjects poller{client, reporter};
    BenchResources resources;
    QWidget window;
    Setup() {
        QFile css(QStringLiteral(TARVO_STYLE_CSS));
        if (css.open(QIODevice::ReadOnly))
            window.setStyleSheet(QString::fromUtf8(css.readAll()));
        window.setObjectName(QStringLiteral("central_widget"));
        window.resize(1200, 800);
        window.show();
    }
    Downloaders downloaders{resources, settings, reporter};
    SystemDesktop desktop;
    SystemDialogs dialogs;
    std::unique_ptr<DownloadsTab> makeTab() {
        auto tab = std::make_unique<DownloadsTab>(downloaders, settings, resources, reporter,
                                                  DesktopHandlers{desktop, dialogs}, &window);
        tab->resize(1200, 800);
        tab->show();
        QCoreApplication::processEvents();
        return tab;
    }
};

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Lets the event loop lay out, paint and make the widgets of the rows that came into view.
void settle() {
    for (int round = 0; round < 3; ++round)
        QCoreApplication::processEvents();
}

// Milliseconds of the merge itself, and of the merge with the layout, painting and row widgets
// it leaves for the event loop.
std::pair<double, double> timeMerge(Downloaders& downloaders, const PollResult& result) {
    QElapsedTimer timer;
    timer.start();
    downloaders.merge(result);
    const double merge = static_cast<double>(timer.nsecsElapsed()) / 1e6;
    settle();
    return {merge, static_cast<double>(timer.nsecsElapsed()) / 1e6};
}

long residentKiB() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    }
    return 0;
}

// One measurement in a fresh process: heap and resident bytes per row.
int memoryOnce(int rows) {
    Setup setup;
    auto tab = setup.makeTab();
    const PollResult result = answer(1, rows, 0);
    // Warm up the widget machinery (styles, fonts) with a row that goes again.
    setup.downloaders.merge(answer(rows + 1, 1, 0));
    setup.downloaders.merge(answer(1, 0, 0));
    settle();
    malloc_trim(0);
    const auto heapBefore = mallinfo2().uordblks;
    const long rssBefore = residentKiB();
    setup.downloaders.merge(result);
    settle();
    const auto heapAfter = mallinfo2().uordblks;
    const long rssAfter = residentKiB();
    std::printf("%.1f %.1f\n", static_cast<double>(heapAfter - heapBefore) / rows,
                static_cast<double>(rssAfter - rssBefore) * 1024.0 / rows);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    int rows = 500;
    int runs = 7;
    bool once = false;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--rows") && i + 1 < args.size())
            rows = args[++i].toInt();
        else if (args[i] == QLatin1String("--runs") && i + 1 < args.size())
            runs = args[++i].toInt();
        else if (args[i] == QLatin1String("--memory-once"))
            once = true;
    }
    if (once)
        return memoryOnce(rows);

    std::vector<double> first, firstLaid, same, sameLaid, refresh, refreshLaid, churn, churnLaid;
    std::vector<double> allMade, allMadeLaid;
    int builtRows = 0;
    for (int run = 0; run < runs; ++run) {
        Setup setup;
        auto tab = setup.makeTab();
        auto [a, b] = timeMerge(setup.downloaders, answer(1, rows, 0));  // every row new
        first.push_back(a);
        firstLaid.push_back(b);
        builtRows = 0;
        for (int row = 1; row < tab->listCount(); ++row)
            builtRows += tab->item(row)->isBuilt() ? 1 : 0;
        auto [s1, s2] = timeMerge(setup.downloaders, answer(1, rows, 0));  // the same list again
        same.push_back(s1);
        sameLaid.push_back(s2);
        auto [c, d] =
            timeMerge(setup.downloaders, answer(1, rows, 1));  // every record changed, rows kept
        refresh.push_back(c);
        refreshLaid.push_back(d);
        // A tenth of the list leaves and as many new projects arrive.
        auto [e, f] = timeMerge(setup.downloaders, answer(rows / 10 + 1, rows, 2));
        churn.push_back(e);
        churnLaid.push_back(f);
        // The user has scrolled through the whole list: every row has its widgets.
        for (int row = 1; row < tab->listCount(); ++row)
            tab->item(row)->build();
        settle();
        auto [g, h] = timeMerge(setup.downloaders, answer(rows / 10 + 1, rows, 3));
        allMade.push_back(g);
        allMadeLaid.push_back(h);
    }
    std::printf("downloads tab, %d rows, median of %d runs (ms: merge / merge + layout)\n", rows,
                runs);
    std::printf("  first list (all rows new):        %8.2f / %8.2f   (%d rows in view made)\n",
                median(first), median(firstLaid), builtRows);
    std::printf("  same list again (the usual poll): %8.2f / %8.2f\n", median(same),
                median(sameLaid));
    std::printf("  every record changed, rows kept:  %8.2f / %8.2f\n", median(refresh),
                median(refreshLaid));
    std::printf("  10%% leave, 10%% arrive:            %8.2f / %8.2f\n", median(churn),
                median(churnLaid));
    std::printf("  every record changed, all rows made: %5.2f / %8.2f\n", median(allMade),
                median(allMadeLaid));

    std::vector<double> heap, resident;
    for (int run = 0; run < std::max(3, runs / 2); ++run) {
        QProcess child;
        child.start(
            QCoreApplication::applicationFilePath(),
            {QStringLiteral("--memory-once"), QStringLiteral("--rows"), QString::number(rows)});
        child.waitForFinished(120000);
        const QList<QByteArray> figures = child.readAllStandardOutput().trimmed().split(' ');
        if (figures.size() == 2) {
            heap.push_back(figures[0].toDouble());
            resident.push_back(figures[1].toDouble());
        }
    }
    if (!heap.empty())
        std::printf("  memory per row, median of %zu processes: heap %.1f KiB, resident %.1f KiB\n",
                    heap.size(), median(heap) / 1024, median(resident) / 1024);
    return 0;
}
