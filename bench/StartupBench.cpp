// Start-up cost of the application against a bare Qt Widgets window, measured in the same run:
// the time from process start to its main window being mapped, its resident memory once shown, and
// where the time went, from the marks both programs write when their "StartupMarks" log category is on.
// scripts/bench runs it the way a desktop session starts the application: a session bus with an
// unlocked keyring already running, a sound server, a private X server.
#include "bench/BenchError.h"
#include "bench/MappedLibraries.h"
#include "bench/SpawnedProcess.h"
#include "bench/WindowWatcher.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

using Clock = WindowWatcher::Clock;

// The same for both programs: long enough for the first paint and what start-up does right after showing.
constexpr auto kSettle = 300ms;
constexpr auto kTerminationGrace = 3s;
constexpr int kDefaultRuns = 11;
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
    // The GL driver's libraries mapped into the program once shown (MappedLibraries), none if it loaded none.
    QStringList glDriver;
    // Each start-up mark the program wrote, in ms since it was started.
    QMap<QString, double> marks;
};

// The rows of the breakdown: the marks both programs write, in the order they are reached. The
// application's wait for its credentials helper is a span inside "store built".
struct Phase
{
    const char* label;
    const char* mark;
};
constexpr Phase kPhases[] = {
    {"main() entered", "main"},
    {"QApplication built", "qapplication"},
    {"store built", "store"},
    {"window shown", "window.shown"},
};
constexpr const char* kMapped = "window mapped (X)";
const QString kWaitBegin = QStringLiteral("credentials.waitBegin");
const QString kWaitEnd = QStringLiteral("credentials.waitEnd");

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

// Mesa's DRI drivers on this machine, where Debian puts them.
QStringList installedGlDrivers()
{
    QStringList result;
    const QStringList folders = QDir(QStringLiteral("/usr/lib")).entryList({QStringLiteral("*-linux-gnu")}, QDir::Dirs);
    for (const QString& folder : folders)
        result +=
            QDir(QStringLiteral("/usr/lib/%1/dri").arg(folder)).entryList({QStringLiteral("*_dri.so")}, QDir::Files);
    return result;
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

QByteArray readOutput(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The program's marks, from "startup.mark name=<name> monotonicMs=<ms>" lines on its standard error; the
// monotonic clock is the one our own start time was read from.
QMap<QString, double> readMarks(const QByteArray& output, WindowWatcher::Clock::time_point started)
{
    static const QRegularExpression line(QStringLiteral(R"(startup\.mark name=(\S+) monotonicMs=([0-9.]+))"));
    const double startedMs = std::chrono::duration<double, std::milli>(started.time_since_epoch()).count();
    QMap<QString, double> marks;
    for (auto match = line.globalMatch(QString::fromUtf8(output)); match.hasNext();) {
        const QRegularExpressionMatch found = match.next();
        // The first of a name counts: a later one (a second credentials read) is not the start-up's.
        if (!marks.contains(found.captured(1)))
            marks.insert(found.captured(1), found.captured(2).toDouble() - startedMs);
    }
    return marks;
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
    environment.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("StartupMarks.info=true"));
    // The application asks the service for its status right after the window is up: a closed loopback
    // port refuses at once, and nothing leaves the machine.
    environment.insert(QStringLiteral("ZOVEVIDE_BASE_URL"), QStringLiteral("https://127.0.0.1:1/"));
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
    const QStringList glDriver = MappedLibraries::of(process.pid()).glDriver;
    process.terminate(kTerminationGrace);
    QMap<QString, double> marks = readMarks(readOutput(outputPath), started);
    marks.insert(QString::fromLatin1(kMapped), shownMs);
    return {shownMs, double(*residentKiB) / 1024.0, glDriver, marks};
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

// "at": the median time of the mark since the process started; "step": the median of each run's time
// from the previous mark that program wrote. Blank where a program writes no such mark.
struct PhaseFigures
{
    std::optional<double> at;
    std::optional<double> step;
};

std::optional<double> medianOf(const std::vector<double>& values)
{
    if (values.empty())
        return std::nullopt;
    return summarise(values).median;
}

std::vector<PhaseFigures> phaseFigures(const std::vector<Measurement>& runs, const std::vector<QString>& rows)
{
    std::vector<PhaseFigures> figures;
    for (size_t row = 0; row < rows.size(); ++row) {
        std::vector<double> at;
        std::vector<double> step;
        for (const Measurement& run : runs) {
            const auto mark = run.marks.constFind(rows[row]);
            if (mark == run.marks.cend())
                continue;
            at.push_back(*mark);
            double previous = 0;
            for (size_t earlier = 0; earlier < row; ++earlier)
                previous = run.marks.value(rows[earlier], previous);
            step.push_back(*mark - previous);
        }
        figures.push_back({medianOf(at), medianOf(step)});
    }
    return figures;
}

std::optional<double> waitMedian(const std::vector<Measurement>& runs)
{
    std::vector<double> waits;
    for (const Measurement& run : runs) {
        if (run.marks.contains(kWaitBegin) && run.marks.contains(kWaitEnd))
            waits.push_back(run.marks.value(kWaitEnd) - run.marks.value(kWaitBegin));
    }
    return medianOf(waits);
}

void printFigure(const std::optional<double>& value)
{
    if (value)
        std::printf(" %8.1f", *value);
    else
        std::printf(" %8s", "-");
}

void printBreakdown(const Options& options, const std::vector<Measurement> (&runs)[2])
{
    std::vector<QString> rows;
    for (const Phase& phase : kPhases)
        rows.push_back(QString::fromLatin1(phase.mark));
    rows.push_back(QString::fromLatin1(kMapped));
    const std::vector<PhaseFigures> figures[2] = {phaseFigures(runs[0], rows), phaseFigures(runs[1], rows)};

    std::printf(
        "\nWhere the time goes (medians in ms; at: since the process was started, step: since the row above)\n");
    std::printf("  %-34s %17s %17s\n", "", qPrintable(options.app.label.left(17)),
                qPrintable(options.bare.label.left(17)));
    std::printf("  %-34s %8s %8s %8s %8s\n", "", "at", "step", "at", "step");
    for (size_t row = 0; row < rows.size(); ++row) {
        std::printf("  %-34s", row < std::size(kPhases) ? kPhases[row].label : kMapped);
        for (const auto& program : figures) {
            printFigure(program[row].at);
            printFigure(program[row].step);
        }
        std::printf("\n");
        if (rows[row] == QLatin1String("store")) {
            std::printf("  %-34s", "  of which waiting for credentials");
            for (const auto& program : runs) {
                printFigure(std::nullopt);
                printFigure(waitMedian(program));
            }
            std::printf("\n");
        }
    }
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
    // A desktop session has a bus; without one the figures describe another situation.
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        std::printf("Note: no session bus (DBUS_SESSION_BUS_ADDRESS is not set); scripts/bench provides one.\n");
    // A machine without a GL driver hides what loading one costs: say which kind this is.
    const QStringList drivers = installedGlDrivers();
    if (drivers.isEmpty())
        std::printf("Machine: no GL driver installed (no Mesa DRI driver found); a GL driver's cost cannot show.\n");
    else
        std::printf("Machine: GL driver installed (%lld Mesa DRI drivers%s).\n", static_cast<long long>(drivers.size()),
                    drivers.contains(u"swrast_dri.so") ? ", swrast among them" : "");
    std::printf("%4s  %-18s %12s %10s  %s\n", "run", "program", "shown (ms)", "RSS (MiB)", "GL driver mapped");
    std::fflush(stdout);
    std::vector<double> times[2];
    std::vector<double> memory[2];
    std::vector<Measurement> measurements[2];
    try {
        for (int run = 1; run <= options->runs; ++run) {
            for (int s = 0; s < 2; ++s) {
                const Measurement m = measureOnce(*subjects[s], timeout);
                times[s].push_back(m.shownMs);
                memory[s].push_back(m.residentMiB);
                measurements[s].push_back(m);
                std::printf("%4d  %-18s %12.1f %10.1f  %s\n", run, qPrintable(subjects[s]->label), m.shownMs,
                            m.residentMiB, m.glDriver.isEmpty() ? "no" : qPrintable(m.glDriver.join(u' ')));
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
    for (int s = 0; s < 2; ++s) {
        const auto loaded = std::count_if(measurements[s].cbegin(), measurements[s].cend(),
                                          [](const Measurement& m) { return !m.glDriver.isEmpty(); });
        std::printf("GL driver mapped into %s: %s (%lld of %d runs)\n", qPrintable(subjects[s]->label),
                    loaded == 0 ? "no" : "yes", static_cast<long long>(loaded), options->runs);
    }
    printBreakdown(*options, measurements);
    return 0;
}
