// The main window's page switch: the time from the store's selectedPage assignment to the first paint that
// shows the new page, for each page (the glossary holding 2,000 words and 500 rules) against an empty QWidget
// page in the same shell, interleaved. Then resident memory, each in a fresh process: a bare 1200 x 750
// window, the shell with an empty page area, and the shell once every page has been built in turn.
// Run it through scripts/bench-pages (a private Xvfb).

#include "app/store/StoreHarness.h"
#include "bench/MainThreadMeasures.h"
#include "bench/PaintWatch.h"
#include "bench/RunsOption.h"
#include "ui/design/TWStyle.h"
#include "ui/shell/MainWindowView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QUuid>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <map>
#include <vector>

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr QSize windowSize{1200, 750};

// The shell, able to put an empty page where the chosen one would go.
class MeasuredShell : public MainWindowView
{
public:
    using MainWindowView::MainWindowView;

    bool emptyPages = false;
    // How long the last page took to construct.
    double buildMs = 0;

    QWidget* makePage(AppPage page) override
    {
        QElapsedTimer clock;
        clock.start();
        QWidget* made = emptyPages ? new QWidget : MainWindowView::makePage(page);
        buildMs = double(clock.nsecsElapsed()) / 1e6;
        return made;
    }
};

qint64 residentKiB()
{
    QFile status(u"/proc/self/status"_s);
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return 0;
}

void settle()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

void fillGlossary(AppStore& store)
{
    QList<GlossaryEntry> words;
    for (int i = 0; i < 2000; ++i)
        words.append(GlossaryEntry{QUuid::createUuid(), u"专有名词%1"_s.arg(i)});
    store.setGlossary(words);
    QList<CorrectionEntry> rules;
    for (int i = 0; i < 500; ++i)
        rules.append(CorrectionEntry{QUuid::createUuid(), u"听错的词%1"_s.arg(i), u"正确的词%1"_s.arg(i)});
    store.setCorrections(rules);
}

struct Shell
{
    StoreHarness harness;
    AppStore& store;
    MeasuredShell view;

    Shell() : store(harness.start()), view(store)
    {
        fillGlossary(store);
        view.resize(windowSize);
        view.show();
        settle();
    }
};

struct Target
{
    const char* name;
    AppPage page;
    bool empty;
};

const std::vector<Target> targets{
    {"empty", AppPage::home, true},         {"home", AppPage::home, false},
    {"models", AppPage::models, false},     {"inputModes", AppPage::inputModes, false},
    {"glossary", AppPage::glossary, false}, {"settings", AppPage::settings, false},
    {"roles", AppPage::roles, false},       {"materials", AppPage::materials, false},
};

struct SwitchTime
{
    double total = 0;
    double build = 0;
};

// One switch from a neighbour page to the target, timed to the end of the event pass that painted it.
SwitchTime timedSwitch(Shell& shell, const Target& target, PaintWatch& watch)
{
    // An empty page is the neighbour: cheap to leave. It must be another page than the target, or the shell keeps
    // the page it shows.
    shell.view.emptyPages = true;
    shell.store.setSelectedPage(target.page == AppPage::roles ? AppPage::materials : AppPage::roles);
    settle();
    shell.view.emptyPages = target.empty;
    watch.painted = false;
    watch.watched = nullptr;
    QElapsedTimer clock;
    clock.start();
    shell.store.setSelectedPage(target.page);
    watch.watched = shell.view.page();
    while (!watch.painted) {
        if (clock.elapsed() > 10'000) {
            std::fprintf(stderr, "%s was never painted\n", target.name);
            std::exit(1);
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return {double(clock.nsecsElapsed()) / 1e6, shell.view.buildMs};
}

int measureSwitches(int runs)
{
    Shell shell;
    PaintWatch watch;
    qApp->installEventFilter(&watch);
    std::map<const char*, std::vector<double>> times;
    std::map<const char*, std::vector<double>> builds;
    // One warm-up round: fonts, glyph caches and the style's first use belong to no page.
    for (const Target& target : targets)
        timedSwitch(shell, target, watch);
    for (int run = 0; run < runs; ++run) {
        for (const Target& target : targets) {
            const SwitchTime time = timedSwitch(shell, target, watch);
            times[target.name].push_back(time.total);
            builds[target.name].push_back(time.build);
        }
    }
    const double baseline = MainThreadMeasures::percentile(times["empty"], 0.5);
    std::printf("selectedPage to first paint, %d runs each, interleaved (glossary: 2,000 words, 500 rules)\n", runs);
    for (const Target& target : targets) {
        const double median = MainThreadMeasures::percentile(times[target.name], 0.5);
        std::printf("%-11s median %7.2f ms  p95 %7.2f ms  ratio to empty %6.1f   (construction median %6.2f ms)\n",
                    target.name, median, MainThreadMeasures::percentile(times[target.name], 0.95), median / baseline,
                    MainThreadMeasures::percentile(builds[target.name], 0.5));
    }
    return 0;
}

// One memory reading in this process; `mode` is "bare", "empty" or "pages".
int measureMemory(const QByteArray& mode)
{
    if (mode == "bare") {
        QWidget window;
        window.resize(windowSize);
        window.show();
        settle();
        std::printf("%lld\n", residentKiB());
        return 0;
    }
    Shell shell;
    if (mode == "empty") {
        shell.view.emptyPages = true;
        shell.store.setSelectedPage(AppPage::models);
        settle();
    } else {
        for (AppPage page : {AppPage::home, AppPage::models, AppPage::inputModes, AppPage::roles, AppPage::materials,
                             AppPage::glossary, AppPage::settings}) {
            shell.store.setSelectedPage(page);
            settle();
        }
    }
    std::printf("%lld\n", residentKiB());
    return 0;
}

qint64 memoryOf(const char* mode)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), {u"--memory"_s, QString::fromLatin1(mode)});
    if (!child.waitForFinished(60'000) || child.exitCode() != 0) {
        std::fprintf(stderr, "the %s reading failed\n", mode);
        std::exit(1);
    }
    return child.readAllStandardOutput().trimmed().toLongLong();
}

void reportMemory(int runs)
{
    std::vector<double> bare, empty, pages;
    for (int run = 0; run < runs; ++run) {
        bare.push_back(double(memoryOf("bare")));
        empty.push_back(double(memoryOf("empty")));
        pages.push_back(double(memoryOf("pages")));
    }
    const double b = MainThreadMeasures::percentile(bare, 0.5) / 1024;
    const double e = MainThreadMeasures::percentile(empty, 0.5) / 1024;
    const double p = MainThreadMeasures::percentile(pages, 0.5) / 1024;
    std::printf("VmRSS, median of %d fresh processes each\n", runs);
    std::printf("bare 1200x750 window   %7.1f MiB\n", b);
    std::printf("shell, empty page area %7.1f MiB  (+%.1f MiB, ratio %.2f to bare)\n", e, e - b, e / b);
    std::printf("shell, every page built %6.1f MiB  (+%.1f MiB, ratio %.2f to bare; +%.1f MiB over the empty area)\n",
                p, p - b, p / b, p - e);
}

} // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    const bool memoryReading = argc == 3 && QByteArrayView(argv[1]) == "--memory";
    // The bare window stays bare: Qt's own style.
    if (!memoryReading || QByteArrayView(argv[2]) != "bare")
        TWStyle::install();
    if (memoryReading)
        return measureMemory(argv[2]);
    const std::optional<int> runs = runsOption(argc, argv, 30, "bench_pages");
    if (!runs)
        return 2;
    measureSwitches(*runs);
    reportMemory(std::max(3, *runs / 10));
    return 0;
}
