// Start-up cost of the application against a bare Qt Widgets window, measured in the same run:
// the time from process start to its main window being mapped, and its resident memory once shown.
#include "bench/BenchError.h"
#include "bench/SpawnedProcess.h"
#include "bench/WindowWatcher.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

using Clock = WindowWatcher::Clock;

// The same for both programs: long enough for the first paint and what start-up does right after showing.
constexpr auto kSettle = 300ms;
constexpr auto kTerminationGrace = 3s;
constexpr int kDefaultRuns = 7;
constexpr int kDefaultTimeoutSeconds = 20;
constexpr int kOutputTailLines = 15;

struct Subject
{
    QString label;
    QString program;
    QString title;
};

struct Measurement
{
    double shownMs = 0;
    double residentMiB = 0;
};

struct Options
{
    Subject app{QStringLiteral("ZovevideMac"), QStringLiteral(ZV_APP_EXECUTABLE), QStringLiteral("声笺")};
    Subject bare{QStringLiteral("bare window"), QStringLiteral(ZV_BARE_WINDOW_EXECUTABLE),
                 QStringLiteral(ZV_BARE_WINDOW_TITLE)};
    int runs = kDefaultRuns;
    int timeoutSeconds = kDefaultTimeoutSeconds;
};

void printUsage()
{
    std::printf("usage: bench_startup [--runs N] [--timeout-s S] [--app PATH] [--app-title TITLE]\n"
                "Needs an X display; scripts/bench runs it under a private Xvfb.\n");
}

std::optional<Options> parseOptions(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        const QByteArray name = argv[i];
        if (i + 1 >= argc)
            return std::nullopt;
        const QString value = QString::fromLocal8Bit(argv[++i]);
        bool ok = true;
        if (name == "--runs")
            options.runs = value.toInt(&ok);
        else if (name == "--timeout-s")
            options.timeoutSeconds = value.toInt(&ok);
        else if (name == "--app")
            options.app = {QFileInfo(value).fileName(), QFileInfo(value).absoluteFilePath(), options.app.title};
        else if (name == "--app-title")
            options.app.title = value;
        else
            return std::nullopt;
        if (!ok || options.runs < 1 || options.timeoutSeconds < 1)
            return std::nullopt;
    }
    return options;
}

QString outputTail(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    if (lines.isEmpty())
        return QStringLiteral("\n(it printed nothing)");
    lines = lines.mid(std::max<qsizetype>(0, lines.size() - kOutputTailLines));
    return QStringLiteral("\nIts last output:\n  ") + lines.join(QStringLiteral("\n  "));
}

Measurement measureOnce(const Subject& subject, std::chrono::seconds timeout)
{
    // Fresh folders every run: no state carried over, and never the user's.
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/zv-bench-XXXXXX"));
    if (!home.isValid())
        throw BenchError(QStringLiteral("Cannot create a temporary folder: %1").arg(home.errorString()));
    const QDir root(home.path());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const auto& [variable, folder] : {std::pair{"XDG_DATA_HOME", "data"}, std::pair{"XDG_CACHE_HOME", "cache"},
                                           std::pair{"XDG_CONFIG_HOME", "config"}}) {
        root.mkpath(QLatin1String(folder));
        environment.insert(QLatin1String(variable), root.filePath(QLatin1String(folder)));
    }
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    const QString outputPath = root.filePath(QStringLiteral("output.log"));

    WindowWatcher watcher;
    const auto started = Clock::now();
    SpawnedProcess process(subject.program, environment, outputPath);
    const auto sighting =
        watcher.waitForMappedWindow(subject.title, started + timeout, [&process] { return process.isRunning(); });
    if (!sighting) {
        const QString what =
            process.isRunning()
                ? QStringLiteral("showed no window titled \"%1\" within %2 s").arg(subject.title).arg(timeout.count())
                : QStringLiteral("%1 before showing a window titled \"%2\"")
                      .arg(process.exitDescription(), subject.title);
        process.terminate(kTerminationGrace);
        throw BenchError(QStringLiteral("%1 (%2) %3.").arg(subject.label, subject.program, what) +
                         outputTail(outputPath));
    }
    const double shownMs = std::chrono::duration<double, std::milli>(sighting->seenAt - started).count();

    std::this_thread::sleep_for(kSettle);
    const auto residentKiB = process.residentKiB();
    if (!residentKiB) {
        process.waitForExit(0ms);
        throw BenchError(
            QStringLiteral("%1 %2 right after showing its window.").arg(subject.label, process.exitDescription()) +
            outputTail(outputPath));
    }
    process.terminate(kTerminationGrace);
    return {shownMs, double(*residentKiB) / 1024.0};
}

struct Summary
{
    double median = 0;
    double min = 0;
    double max = 0;
};

Summary summarise(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    const double median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    return {median, values.front(), values.back()};
}

void printSummaryRow(const char* label, const Summary& s)
{
    std::printf("  %-18s %9.1f %9.1f %9.1f\n", label, s.median, s.min, s.max);
}

// Qt warns without a private runtime folder; scripts/bench's X server wrapper provides one.
std::unique_ptr<QTemporaryDir> ensureRuntimeDir()
{
    if (!qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR"))
        return nullptr;
    auto dir = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/zv-runtime-XXXXXX"));
    QFile::setPermissions(dir->path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(dir->path()));
    return dir;
}

} // namespace

int main(int argc, char** argv)
{
    const auto options = parseOptions(argc, argv);
    if (!options) {
        printUsage();
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::fprintf(stderr, "bench_startup: DISPLAY is not set; run it through scripts/bench (a private Xvfb).\n");
        return 2;
    }
    const auto runtimeDir = ensureRuntimeDir();
    const std::chrono::seconds timeout(options->timeoutSeconds);
    const Subject* subjects[] = {&options->app, &options->bare};

    std::printf("Start-up to window mapped, and VmRSS %lld ms after; %d runs each, interleaved.\n",
                static_cast<long long>(kSettle.count()), options->runs);
    std::printf("%4s  %-18s %12s %10s\n", "run", "program", "shown (ms)", "RSS (MiB)");
    std::fflush(stdout);
    std::vector<double> times[2];
    std::vector<double> memory[2];
    try {
        for (int run = 1; run <= options->runs; ++run) {
            for (int s = 0; s < 2; ++s) {
                const Measurement m = measureOnce(*subjects[s], timeout);
                times[s].push_back(m.shownMs);
                memory[s].push_back(m.residentMiB);
                std::printf("%4d  %-18s %12.1f %10.1f\n", run, qPrintable(subjects[s]->label), m.shownMs,
                            m.residentMiB);
                std::fflush(stdout);
            }
        }
    } catch (const BenchError& error) {
        std::fprintf(stderr, "bench_startup: %s\n", qPrintable(error.description()));
        return 1;
    }

    const Summary appTime = summarise(times[0]);
    const Summary bareTime = summarise(times[1]);
    const Summary appMemory = summarise(memory[0]);
    const Summary bareMemory = summarise(memory[1]);
    std::printf("\n%-20s %9s %9s %9s\n", "", "median", "min", "max");
    std::printf("shown (ms)\n");
    printSummaryRow(qPrintable(options->app.label), appTime);
    printSummaryRow(qPrintable(options->bare.label), bareTime);
    std::printf("RSS (MiB)\n");
    printSummaryRow(qPrintable(options->app.label), appMemory);
    printSummaryRow(qPrintable(options->bare.label), bareMemory);

    constexpr double kGoal = 1.5;
    const double timeRatio = appTime.median / bareTime.median;
    const double memoryRatio = appMemory.median / bareMemory.median;
    std::printf("\nratio app/bare of the medians: time %.2fx %s, memory %.2fx %s (goal: under %.1fx)\n", timeRatio,
                timeRatio < kGoal ? "(met)" : "(NOT met)", memoryRatio, memoryRatio < kGoal ? "(met)" : "(NOT met)",
                kGoal);
    return 0;
}
