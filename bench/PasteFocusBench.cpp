// What asking an editor over the accessibility bus what has its focus adds before the paste key. gedit with its
// terminal plugin on (its key serves its text and its panel alike) is the target, its text focused, under openbox; the
// earlier clipboard is another program's (a paste_target), read ahead as the application does once recognition
// starts. Each paste is timed from the call of TextInjector::inject to its beforePaste callback, which comes right
// before the key, with the event loop asleep between events as the application's is. Three pastes are interleaved,
// their order turning from round to round: gedit answering on the accessibility bus (Ctrl+V), the same paste into the
// same window with the question left out and gedit's answer given at once (the baseline), and a second gedit with its
// accessibility off, which says nothing (Shift+Insert, the text on both selections). Then AtspiFocusedWidget's
// question alone against the answering gedit, the first of a fresh instance and those after it. All of it idle, then
// again beside 16 busy loops. Run it through scripts/bench-paste-focus (a private Xvfb and session bus).
#include "bench/RunsOption.h"
#include "platform/desktop/AtspiFocusedWidget.h"
#include "platform/x11/EwmhFrontApplication.h"

#include "support/TestEnvironment.h"
#include "support/TestSupport.h"

#include "platform/keyboard/TerminalPanelsFixture.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLoggingCategory>
#include <QPointer>
#include <QProcess>
#include <QScopeGuard>
#include <QTimer>

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

#include <signal.h>
#include <sys/prctl.h>

using namespace Qt::Literals::StringLiterals;

using namespace realtargets;

namespace {

constexpr int kDefaultRuns = 30;
constexpr int kQuestions = 30;
constexpr int kBusyLoops = 16;
// Each paste comes to a target that has been left alone a while, as a dictation's does after its recognition.
constexpr int kQuietBeforePasteMs = 200;
// Questions one after another find the program idle, as a paste's does.
constexpr int kQuietBetweenQuestionsMs = 50;

int g_runs = kDefaultRuns;

const Formats earlier{{u"text/plain"_s, "用户原来复制的 earlier"_ba},
                      {u"text/html"_s, "<i>用户原来复制的 earlier</i>"_ba}};
const QString dictation = u"口述的一句话 dictation "_s;

// An injection's waits for the target, then the target's time to read the text after the key.
const int injectionLimitMs = ms(TextInjector::activationWait + TextInjector::takeInLimit +
                                TextInjector::modifierReleaseLimit + TextInjector::takeLimit + loadedMachineRoom);

const char* nameOf(FocusedWidget widget)
{
    switch (widget) {
    case FocusedWidget::unknown:
        return "not said";
    case FocusedWidget::text:
        return "text";
    case FocusedWidget::terminal:
        return "a terminal";
    }
    return "?";
}

double msSince(const QElapsedTimer& timer)
{
    return double(timer.nsecsElapsed()) / 1e6;
}

// Linear between the nearest ranks.
double quantile(std::vector<double> values, double q)
{
    std::sort(values.begin(), values.end());
    const double at = q * double(values.size() - 1);
    const size_t below = size_t(at);
    const size_t above = std::min(below + 1, values.size() - 1);
    return values[below] + (values[above] - values[below]) * (at - double(below));
}

double median(const std::vector<double>& values)
{
    return quantile(values, 0.5);
}

// Of the same rounds.
std::vector<double> differences(const std::vector<double>& ours, const std::vector<double>& baseline)
{
    std::vector<double> each;
    for (size_t i = 0; i < std::min(ours.size(), baseline.size()); ++i)
        each.push_back(ours[i] - baseline[i]);
    return each;
}

void printSpread(const char* label, const std::vector<double>& values)
{
    if (values.empty()) {
        std::printf("  %-50s nothing measured\n", label);
        return;
    }
    std::printf("  %-50s median %7.1f ms  (min %6.1f, quartiles %6.1f-%6.1f, max %6.1f; n=%zu)\n", label,
                median(values), quantile(values, 0), quantile(values, 0.25), quantile(values, 0.75),
                quantile(values, 1), values.size());
}

QByteArray loadAverage()
{
    QFile file(u"/proc/loadavg"_s);
    return file.open(QIODevice::ReadOnly) ? file.readAll().split(' ').mid(0, 3).join(' ') : QByteArray("?");
}

template<typename T>
QCoro::Task<T> quittingWhenDone(QCoro::Task<T> task, QPointer<QEventLoop> loop)
{
    const auto quit = qScopeGuard([loop] {
        if (loop)
            loop->quit();
    });
    co_return co_await std::move(task);
}

// Runs the event loop until the task ends or the time is up; waitUntil would keep the thread awake.
template<typename T>
std::shared_ptr<TaskOutcome<T>> runAsleep(QCoro::Task<T> task, int limitMs)
{
    QEventLoop loop;
    const auto outcome = startTask(quittingWhenDone(std::move(task), &loop));
    if (!outcome->finished) {
        QTimer::singleShot(limitMs, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return outcome;
}

void sleepAsleep(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Busy loops on every core they can get, ended with the object; and with this process, should it die first.
class BusyLoops
{
public:
    explicit BusyLoops(int count)
    {
        for (int i = 0; i < count; ++i) {
            auto& loop = m_loops.emplace_back(std::make_unique<QProcess>());
            loop->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
            loop->start(u"sh"_s, {u"-c"_s, u"while :; do :; done"_s});
            loop->waitForStarted(5000);
        }
    }
    ~BusyLoops()
    {
        for (const auto& loop : m_loops) {
            loop->kill();
            loop->waitForFinished(5000);
        }
    }
    BusyLoops(const BusyLoops&) = delete;
    BusyLoops& operator=(const BusyLoops&) = delete;

    int running() const
    {
        return int(std::count_if(m_loops.cbegin(), m_loops.cend(),
                                 [](const auto& loop) { return loop->state() == QProcess::Running; }));
    }

private:
    std::vector<std::unique_ptr<QProcess>> m_loops;
};

// The desktop's probe as the application has it, whose question of the program can be left out: gedit's answer (its
// text) then comes at once. Each answer is noted with the time the question took.
class FocusProbe : public EwmhFrontApplication
{
public:
    bool asks = true;
    std::optional<FocusedWidget> answer;
    double questionMs = 0;

    QCoro::Task<FocusedWidget> focusedWidgetOf(const RunningApplication& application) override
    {
        if (!asks) {
            answer = FocusedWidget::text;
            questionMs = 0;
            co_return *answer;
        }
        QElapsedTimer timer;
        timer.start();
        const FocusedWidget widget = co_await EwmhFrontApplication::focusedWidgetOf(application);
        questionMs = msSince(timer);
        answer = widget;
        co_return widget;
    }
};

enum class Paste { answering, unasked, silent };
constexpr std::array<Paste, 3> pastes{Paste::answering, Paste::unasked, Paste::silent};

struct Figures
{
    std::array<std::vector<double>, 3> toKey;
    std::array<std::vector<double>, 3> question;
    std::array<int, 3> expectedAnswers{};
    std::vector<double> questions;
    std::optional<double> firstQuestion;
    int textAnswers = 0;
};

class PasteFocusBench : public TerminalPanelsFixture
{
protected:
    PasteFocusBench()
    {
        m_injector = std::make_unique<TextInjector>(&m_keyboard, std::make_unique<QClipboardPasteboard>(), &m_probe,
                                                    std::make_unique<EwmhApplicationActivation>(), m_permissions,
                                                    Clock::system());
    }
    // It asks the probe until it goes.
    ~PasteFocusBench() override { m_injector.reset(); }

    struct Gedit
    {
        std::unique_ptr<ApplicationUnderTest> application;
        RunningApplication front;
    };

    void startBoth()
    {
        for (const bool accessible : {true, false}) {
            startGedit({}, accessible);
            if (HasFatalFailure())
                return;
            (accessible ? m_answering : m_silent) = {std::move(m_gedit), *m_injector->targetApplication()};
        }
    }

    const Gedit& geditFor(Paste paste) const { return paste == Paste::silent ? m_silent : m_answering; }

    // In front, its text focused: the answering one is asked until it says so, as its focus comes with the window.
    void bringForward(const Gedit& gedit)
    {
        ASSERT_TRUE(bringWindowToFront(m_frontApplication, gedit.front.windowID)) << "gedit did not come forward";
        if (&gedit != &m_answering)
            return;
        std::optional<FocusedWidget> said;
        const bool text = waitUntil(
            [&] {
                said = runTask(m_settle.focusedWidgetOf(gedit.front.processID), 5000).value;
                return said == FocusedWidget::text;
            },
            15000);
        ASSERT_TRUE(text) << "gedit does not say its text has the focus: it says "
                          << (said ? nameOf(*said) : "nothing in time");
    }

    // One paste, timed to its key; nothing where it did not paste.
    void pasteOnce(Paste paste, Figures& figures, bool counted)
    {
        const Gedit& gedit = geditFor(paste);
        bringForward(gedit);
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(ownerCopies(earlier)) << "the earlier clipboard's owner did not copy";
        ASSERT_TRUE(runAsleep(m_injector->prepareClipboardRestore(), 10000)->finished);
        sleepAsleep(kQuietBeforePasteMs);
        m_probe.asks = paste != Paste::unasked;
        m_probe.answer.reset();
        m_injector->setTargetApplication(gedit.front);

        struct Key
        {
            QElapsedTimer sinceInject;
            std::optional<double> atMs;
            QPointer<QEventLoop> loop;
        };
        QEventLoop loop;
        const auto key = std::make_shared<Key>();
        key->loop = &loop;
        key->sinceInject.start();
        const auto atKey = [key] {
            if (!key->atMs)
                key->atMs = msSince(key->sinceInject);
            if (key->loop)
                key->loop->quit();
        };
        const auto outcome = startTask(quittingWhenDone(m_injector->inject(dictation, true, {}, atKey), &loop));
        if (!key->atMs && !outcome->finished) {
            QTimer::singleShot(injectionLimitMs, &loop, &QEventLoop::quit);
            loop.exec();
        }
        ASSERT_TRUE(waitUntil([&] { return outcome->finished; }, injectionLimitMs)) << "the injection did not end";
        ASSERT_EQ(endingOf(*outcome), "pasted");
        ASSERT_TRUE(key->atMs) << "no paste key went out";
        const FocusedWidget expected = paste == Paste::silent ? FocusedWidget::unknown : FocusedWidget::text;
        if (!counted)
            return;
        const size_t index = size_t(paste);
        figures.toKey[index].push_back(*key->atMs);
        figures.question[index].push_back(m_probe.questionMs);
        if (m_probe.answer == expected)
            ++figures.expectedAnswers[index];
    }

    // The question alone against the answering gedit: the first of a fresh instance, which connects to the bus, and
    // those after it.
    void askAlone(Figures& figures)
    {
        bringForward(m_answering);
        if (HasFatalFailure())
            return;
        AtspiFocusedWidget question;
        for (int i = -1; i < kQuestions; ++i) {
            sleepAsleep(kQuietBetweenQuestionsMs);
            QElapsedTimer timer;
            timer.start();
            const auto outcome = runAsleep(question.focusedWidgetOf(m_answering.front.processID), 5000);
            const double took = msSince(timer);
            ASSERT_TRUE(outcome->finished) << "the question did not end";
            if (i < 0) {
                figures.firstQuestion = took;
                continue;
            }
            figures.questions.push_back(took);
            if (outcome->value == FocusedWidget::text)
                ++figures.textAnswers;
        }
    }

    void measure(Figures& figures)
    {
        // One round not counted: the injector's first question connects to the accessibility bus.
        for (int round = -1; round < g_runs; ++round) {
            for (size_t i = 0; i < pastes.size(); ++i) {
                pasteOnce(pastes[(size_t(round + 1) + i) % pastes.size()], figures, round >= 0);
                if (HasFatalFailure())
                    return;
            }
        }
        askAlone(figures);
    }

    static void print(const char* condition, const QByteArray& loadBefore, const QByteArray& loadAfter,
                      const Figures& figures)
    {
        const auto& toKey = figures.toKey;
        const std::vector<double>& answering = toKey[size_t(Paste::answering)];
        const std::vector<double>& unasked = toKey[size_t(Paste::unasked)];
        const std::vector<double>& silent = toKey[size_t(Paste::silent)];
        std::printf("\n%s (load averages %s before, %s after): %d pastes of each kind into gedit, interleaved, after "
                    "one of each not counted; from TextInjector::inject to beforePaste, right before the key:\n",
                    condition, loadBefore.constData(), loadAfter.constData(), g_runs);
        printSpread("gedit answers \"text\" on AT-SPI (Ctrl+V):", answering);
        printSpread("the same paste, the question left out (Ctrl+V):", unasked);
        printSpread("gedit says nothing, accessibility off (Shift+Ins):", silent);
        if (!answering.empty() && !unasked.empty() && !silent.empty()) {
            std::printf("  the question adds %+.1f ms to the median (median of each round's difference %+.1f ms), "
                        "ratio answering / left out %.2f\n",
                        median(answering) - median(unasked), median(differences(answering, unasked)),
                        median(answering) / median(unasked));
            std::printf("  answering against saying nothing: %+.1f ms (each round's %+.1f ms), ratio %.2f\n",
                        median(answering) - median(silent), median(differences(answering, silent)),
                        median(answering) / median(silent));
        }
        std::printf("  the question inside those pastes (FrontApplicationProbe::focusedWidgetOf):\n");
        printSpread("  gedit answering:", figures.question[size_t(Paste::answering)]);
        printSpread("  gedit saying nothing:", figures.question[size_t(Paste::silent)]);
        std::printf("  answers as expected: \"text\" %d of %zu, \"not said\" %d of %zu\n",
                    figures.expectedAnswers[size_t(Paste::answering)], answering.size(),
                    figures.expectedAnswers[size_t(Paste::silent)], silent.size());
        std::printf("AtspiFocusedWidget::focusedWidgetOf alone against the answering gedit, %d ms apart:\n",
                    kQuietBetweenQuestionsMs);
        if (figures.firstQuestion)
            std::printf("  %-50s %7.1f ms\n", "the first of a fresh instance (connects):", *figures.firstQuestion);
        printSpread("those after it:", figures.questions);
        std::printf("  answers \"text\": %d of %zu; the injector's bound on the question: %lld ms\n",
                    figures.textAnswers, figures.questions.size(),
                    static_cast<long long>(AtspiFocusedWidget::answerLimit.count()));
        // Seen before the next condition's minutes, also where the output goes to a file.
        std::fflush(stdout);
    }

    FocusProbe m_probe;
    // Asked until gedit says its text has the focus; apart from the injector's, whose connection it would warm.
    AtspiFocusedWidget m_settle;
    Gedit m_answering;
    Gedit m_silent;
};

TEST_F(PasteFocusBench, QuestionBeforeThePasteKey)
{
    startBoth();
    if (HasFatalFailure())
        return;

    Figures idle;
    const QByteArray idleLoad = loadAverage();
    measure(idle);
    print("Idle", idleLoad, loadAverage(), idle);
    if (HasFatalFailure())
        return;

    Figures loaded;
    {
        const BusyLoops busy(kBusyLoops);
        ASSERT_EQ(busy.running(), kBusyLoops) << "the busy loops did not all start";
        const QByteArray load = loadAverage();
        measure(loaded);
        print(qPrintable(u"Beside %1 busy loops"_s.arg(kBusyLoops)), load, loadAverage(), loaded);
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::fprintf(stderr, "bench_paste_focus: no X display: run it through scripts/bench-paste-focus\n");
        return 1;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "xcb");
    TestEnvironment::prepareProcess();
    QApplication app(argc, argv);
    // The injector's notes on each paste; its warnings stay.
    QLoggingCategory::setFilterRules(u"zovevide.*.info=false"_s);
    GTEST_FLAG_SET(brief, true);
    ::testing::InitGoogleTest(&argc, argv);
    const std::optional<int> runs = runsOption(argc, argv, kDefaultRuns, "bench_paste_focus");
    if (!runs)
        return 2;
    g_runs = *runs;
    return RUN_ALL_TESTS();
}
