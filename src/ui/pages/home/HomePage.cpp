/*
 * Builds the home page once and then keeps it in step with the store and the recorder. The
 * constructor creates the widgets, connects each published change to an update method and fills in
 * the current values itself. The recording buttons only pass requests on; the page changes when
 * the store publishes a new state. Resizing prepares the background picture at the panel's size,
 * through a cache shared by all instances, so that painting only has to draw it.
 */
#include "ui/pages/home/HomePage.h"

#include "app/entry/AppCommands.h"
#include "app/store/AppStore.h"
#include "domain/desktop/DesktopWording.h"
#include "domain/desktop/DisplaySession.h"
#include "domain/recognition/UsageStatistics.h"
#include "domain/settings/AppSettings.h"
#include "platform/audio/AudioRecorder.h"
#include "ui/design/ActivitySpinner.h"
#include "ui/design/AssetImage.h"
#include "ui/design/FixedColors.h"
#include "ui/design/TWFonts.h"
#include "ui/design/TWPrimaryButtonStyle.h"
#include "ui/design/TWText.h"
#include "ui/design/TWTokens.h"
#include "ui/design/WrappingLabel.h"
#include "ui/pages/home/HistoryView.h"
#include "ui/pages/home/HomeTopBar.h"
#include "ui/pages/home/HotkeyChip.h"
#include "ui/pages/home/LevelMeter.h"

#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPixmapCache>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <tuple>
#include <utility>

namespace {

// Prefetching and resizing must ask for the same name, or the image decoded ahead would not be the
// one used.
const QString wavesImage = QStringLiteral("workspace-bottom-waves");
// Long enough to span the steps of a window being resized by hand.
constexpr auto wavesHeldAfterResize = std::chrono::seconds(2);

// The last result on a light rounded card.
class ResultBox : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), 9, 9);
        // At 0.8 opacity a little of what lies beneath the card shows through.
        painter.fillPath(shape, TWTokens::withOpacity(FixedColors::white, 0.8));
    }
};

QLabel* text(const QString& text, int pixels, QWidget* parent)
{
    return TWText::label(text, TWFonts::system(pixels), TWTokens::mainText, parent);
}

} // namespace

HomePage::HomePage(AppStore& store, AudioRecorder& recorder, QWidget* parent)
    : QWidget(parent), m_store(store), m_recorder(recorder)
{
    m_releaseWaves.setSingleShot(true);
    m_releaseWaves.setInterval(wavesHeldAfterResize);
    // Only the decoded original is let go; the scaled strip stays, so painting is not affected.
    connect(&m_releaseWaves, &QTimer::timeout, this, [this] { m_waves = QImage(); });
    setObjectName(QStringLiteral("homePage"));
    auto* content = new QVBoxLayout(this);
    // The content starts 16 + 24 = 40 px from the page's edge, which is 24 px inside the painted
    // panel.
    const int inset = pageMargin + panelPadding;
    content->setContentsMargins(inset, inset, inset, inset);
    content->setSpacing(0);
    m_topBar = new HomeTopBar(this);
    content->addWidget(m_topBar);
    content->addSpacing(20);
    // This stretch and the equal one below the centre share the spare height, and the fixed 20 px
    // keep a gap when there is none to share.
    content->addStretch(1);
    // Must come before the connections and the first updates, since it creates the buttons, labels
    // and meter they use.
    content->addWidget(makeCenter());
    content->addSpacing(20);
    content->addStretch(1);

    connect(m_topBar->historyButton(), &QPushButton::clicked, this, &HomePage::showHistory);
    // Nothing on the page is changed here: the buttons switch in updateState(), once the store
    // publishes the new state.
    connect(m_start, &QPushButton::clicked, this, [this] { AppCommands::startRecording(m_store); });
    connect(m_stop, &QPushButton::clicked, this, [this] { AppCommands::stopRecording(m_store); });
    connect(m_cancel, &QPushButton::clicked, this, [this] { m_store.cancelRecording(); });

    connect(&m_store, &AppStore::settingsChanged, this, &HomePage::updateHotkey);
    connect(&m_store, &AppStore::statisticsChanged, this, &HomePage::updateStatistics);
    connect(&m_store, &AppStore::recordingStateChanged, this, &HomePage::updateState);
    connect(&m_store, &AppStore::lastResultChanged, this, &HomePage::updateLastResult);
    connect(&m_store, &AppStore::aiGestureActiveChanged, this,
            [this] { m_aiHint->setVisible(m_store.aiGestureActive()); });
    connect(&m_recorder, &AudioRecorder::levelChanged, this, &HomePage::updateMeter);
    connect(&m_recorder, &AudioRecorder::isRecordingChanged, this, &HomePage::updateMeter);

    // The signals tell only of later changes, so the values already present are read once here.
    updateHotkey();
    updateStatistics();
    updateState();
    updateLastResult();
    m_aiHint->setVisible(m_store.aiGestureActive());
    m_meter->setRecording(m_recorder.isRecording());
    m_meter->setLevel(m_recorder.level());
}

HomePage::~HomePage() = default;

// Creates the page's middle column and sets the member pointers to its widgets. The returned
// widget owns them all, so the method is meant to run once per page.
QWidget* HomePage::makeCenter()
{
    auto* center = new QWidget(this);
    center->setObjectName(QStringLiteral("center"));
    auto* column = new QVBoxLayout(center);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(22);

    m_meter = new LevelMeter(center);
    column->addWidget(m_meter, 0, Qt::AlignHCenter);

    auto* state = new QVBoxLayout;
    state->setSpacing(10);
    m_stateTitle = new WrappingLabel(center);
    m_stateTitle->setFont(TWFonts::system(15, QFont::Medium));
    m_stateTitle->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    state->addWidget(m_stateTitle);
    m_aiHint = TWText::label(QStringLiteral("AI 言助：松开后结合当前聊天生成回复"), TWFonts::system(12),
                             TWTokens::warning, center);
    m_aiHint->setAlignment(Qt::AlignCenter);
    state->addWidget(m_aiHint);
    auto* hotkeyRow = new QHBoxLayout;
    hotkeyRow->setSpacing(10);
    hotkeyRow->addStretch();
    // Set once: updateHotkey() does not touch it, because it depends on the display session and
    // not on the chosen key.
    m_hotkeyLead = text(hotkeyLead(), 20, center);
    hotkeyRow->addWidget(m_hotkeyLead);
    m_chip = new HotkeyChip(20, 12, 8, center);
    hotkeyRow->addWidget(m_chip);
    hotkeyRow->addWidget(text(QStringLiteral("唤起"), 20, center));
    hotkeyRow->addStretch();
    state->addLayout(hotkeyRow);
    m_gestureHint = new WrappingLabel(center);
    m_gestureHint->setFont(TWFonts::system(13));
    TWText::setColor(*m_gestureHint, TWTokens::withOpacity(TWTokens::secondaryText, 0.8));
    m_gestureHint->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    state->addWidget(m_gestureHint);
    column->addLayout(state);

    auto* actions = new QHBoxLayout;
    actions->setSpacing(10);
    actions->addStretch();
    m_spinner = new ActivitySpinner(16, center);
    m_cancel = new QPushButton(QStringLiteral("取消"), center);
    m_stop = new QPushButton(QStringLiteral("停止并识别"), center);
    TWPrimaryButtonStyle::apply(*m_stop);
    m_start = new QPushButton(QStringLiteral("开始说话"), center);
    TWPrimaryButtonStyle::apply(*m_start, QStringLiteral("mic.fill"));
    // The casts give the list a single element type, which its deduction needs. Hidden controls
    // take no room in the layout, so the stretches on both sides centre whichever ones
    // updateState() shows.
    for (QWidget* control : {static_cast<QWidget*>(m_spinner), static_cast<QWidget*>(m_cancel),
                             static_cast<QWidget*>(m_stop), static_cast<QWidget*>(m_start)})
        actions->addWidget(control, 0, Qt::AlignVCenter);
    actions->addStretch();
    column->addLayout(actions);

    m_resultBox = new ResultBox(center);
    m_resultBox->setObjectName(QStringLiteral("lastResult"));
    // The 24 px are the two margins of 12 set below: the box may be 584 px wide and its text 560.
    m_resultBox->setMaximumWidth(lastResultMaximumWidth + 24);
    auto* resultLayout = new QVBoxLayout(m_resultBox);
    resultLayout->setContentsMargins(12, 12, 12, 12);
    m_result = new WrappingLabel(m_resultBox);
    m_result->setMaximumLineCount(3);
    m_result->setFont(TWFonts::system(13));
    TWText::setColor(*m_result, TWTokens::mainText);
    resultLayout->addWidget(m_result);
    column->addWidget(m_resultBox, 0, Qt::AlignHCenter);
    return center;
}

// Only a failure brings its own text. The switch has no default, so a compiler that checks enum
// switches can point out a kind added later; the empty string after it is for values outside the
// enum.
QString HomePage::stateTitle(const RecordingState& state)
{
    switch (state.kind()) {
    case RecordingState::Kind::idle:
        return QStringLiteral("就绪");
    case RecordingState::Kind::requestingPermission:
        return QStringLiteral("正在请求麦克风权限…");
    case RecordingState::Kind::recording:
        return QStringLiteral("正在录音");
    case RecordingState::Kind::recognizing:
        return QStringLiteral("正在识别");
    case RecordingState::Kind::generatingReply:
        return QStringLiteral("AI 正在生成回复");
    case RecordingState::Kind::cancelled:
        return QStringLiteral("已取消");
    case RecordingState::Kind::success:
        return QStringLiteral("识别完成");
    case RecordingState::Kind::failure:
        return state.text();
    }
    return {};
}

// Blue marks work in progress and green and red its outcome as the tokens define them; the kinds
// listed last share the neutral colour after the switch.
QColor HomePage::stateColor(const RecordingState& state)
{
    switch (state.kind()) {
    case RecordingState::Kind::recording:
    case RecordingState::Kind::recognizing:
    case RecordingState::Kind::generatingReply:
        return TWTokens::brandBlue;
    case RecordingState::Kind::success:
        return TWTokens::success;
    case RecordingState::Kind::failure:
        return TWTokens::danger;
    case RecordingState::Kind::idle:
    case RecordingState::Kind::requestingPermission:
    case RecordingState::Kind::cancelled:
        break;
    }
    return TWTokens::secondaryText;
}

QString HomePage::hotkeyLead()
{
    return DisplaySession::isWayland() ? QStringLiteral("在 X11 窗口中按") : QStringLiteral("在任何应用按");
}

QString HomePage::gestureHint(quint16 keyCode)
{
    // This one key code is described as a toggle on short presses; every other code gets the
    // hold-to-record text.
    if (keyCode == HotkeyChoice::rightCommandKeyCode)
        return QStringLiteral("短按开始，再短按结束并输入；在聊天窗口长按，松开后由 AI 生成回复");
    return QStringLiteral("按住快捷键录音，短按松开输入原话；长按松开生成 AI 回复");
}

void HomePage::updateHotkey()
{
    // The settings are published on every change of any field: only a new hotkey changes the texts.
    const HotkeyChoice& hotkey = m_store.settings().hotkey;
    const QString hint = gestureHint(hotkey.keyCode);
    // The chip holds the converted wording, so the comparison below has to use this form and not
    // the stored label.
    const QString label = DesktopWording::shown(hotkey.label);
    m_topBar->setHotkey(label, hint);
    if (m_chip->text() != label)
        m_chip->setText(label);
    if (m_gestureHint->text() != hint)
        m_gestureHint->setText(hint);
}

void HomePage::updateStatistics()
{
    const UsageStatistics& statistics = m_store.statistics();
    m_topBar->setCounts(statistics.todayCharacters, statistics.totalCharacters);
    // The pointer is null when no sheet exists. New counts with the same results cost little,
    // since setItems() ignores an equal list.
    if (m_history)
        m_history->setItems(statistics.recentResults);
}

void HomePage::updateState()
{
    const RecordingState& state = m_store.recordingState();
    m_stateTitle->setText(stateTitle(state));
    TWText::setColor(*m_stateTitle, stateColor(state));

    const bool recording = state.kind() == RecordingState::Kind::recording;
    // Recording is taken out of busy, which leaves three cases: recording shows Cancel and Stop,
    // other work shows the spinner and Cancel, and the rest shows Start alone. Either Start or
    // Cancel is therefore shown in each case.
    const bool busy = state.isBusy() && !recording;
    // Where the focused button goes away, the focus moves to the first button that stays.
    const bool hadFocus = m_start->hasFocus() || m_stop->hasFocus() || m_cancel->hasFocus();
    // The focus was read above because hiding a focused widget makes Qt take the focus away from
    // it.
    m_spinner->setVisible(busy);
    m_cancel->setVisible(recording || busy);
    m_stop->setVisible(recording);
    m_start->setVisible(!recording && !busy);
    // The second test leaves the focus alone if Qt has already moved it to another of the three.
    // Otherwise, when a focused Start gives way to recording, Cancel gets it. isVisibleTo() asks
    // about the button within the page, whether or not the page itself is on screen.
    if (hadFocus && !(m_start->hasFocus() || m_stop->hasFocus() || m_cancel->hasFocus()))
        (m_start->isVisibleTo(this) ? m_start : m_cancel)->setFocus(Qt::OtherFocusReason);
}

void HomePage::updateLastResult()
{
    const QString& result = m_store.lastResult();
    m_result->setText(result);
    // An empty result hides the whole card, not just its text.
    m_resultBox->setVisible(!result.isEmpty());
}

// Serves both recorder signals by reading the current values, so it does not matter which signal
// arrives first.
void HomePage::updateMeter()
{
    // The meter follows the recorder itself, not the dictation's state.
    m_meter->setRecording(m_recorder.isRecording());
    if (m_meter->level() != m_recorder.level())
        m_meter->setLevel(m_recorder.level());
}

void HomePage::showHistory()
{
    // A second request brings the open sheet to the front instead of stacking another one.
    if (m_history) {
        m_history->raise();
        m_history->activateWindow();
        return;
    }
    m_history = new HistoryView(m_store.statistics().recentResults, this);
    // Closing deletes the sheet, which clears the guarded pointer, so the next request builds a
    // new one from the current statistics.
    m_history->setAttribute(Qt::WA_DeleteOnClose);
    m_history->setWindowModality(Qt::WindowModal);
    // open() returns at once, unlike exec(), so updateStatistics() can refresh the sheet while it
    // is showing.
    m_history->open();
}

bool HomePage::showingHistory() const
{
    // Both tests are needed: a closed sheet is deleted a little later, and until then the pointer
    // is set though nothing is shown.
    return m_history && m_history->isVisible();
}

void HomePage::prefetchImages()
{
    prefetchLargeAssetImage(wavesImage);
}

// Shared by resizing and painting, so the picture is scaled for the very area it is drawn in. A
// page of 632 × 432 gives a panel of 600 × 400 at (16, 16).
QRect HomePage::panelRect() const
{
    return rect().adjusted(pageMargin, pageMargin, -pageMargin, -pageMargin);
}

void HomePage::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The waves fill the panel, cut to it, centred.
    const QRect panel = panelRect();
    // A page with no room inside its margins has no panel; without a strip, painting leaves the
    // picture out.
    if (panel.isEmpty()) {
        m_scaledWaves = {};
        return;
    }
    const qreal scale = devicePixelRatioF();
    // Counted in device pixels so that the picture is drawn without a second scaling: 600 × 400 at
    // a ratio of 1.5 needs 900 × 600.
    const QSize pixels = panel.size() * scale;
    // Smooth scaling of the large image is the page's costliest step; a page built again finds its size here: the
    // strip in Qt's pixmap cache, where it goes with the application, and where it lies beside it.
    static QHash<QString, std::pair<QSize, int>> placements;
    const QString key = QStringLiteral("zv-home-waves-%1x%2").arg(pixels.width()).arg(pixels.height());
    const auto placed = placements.constFind(key);
    // Both lookups must succeed. The pixmap cache can drop a strip while its placement stays in
    // the hash, and the strip is then made again.
    if (placed != placements.cend() && QPixmapCache::find(key, &m_scaledWaves.strip)) {
        std::tie(m_scaledWaves.fullSize, m_scaledWaves.top) = *placed;
    } else {
        // The decoded image is six times the scaled one: kept only while the size keeps changing (a window
        // resized by hand), let go at once after a single change.
        const bool resizing = m_releaseWaves.isActive();
        // Restarted only after its activity was read above, or each change would look like part of
        // a series. A first change finds it stopped and drops the decoded image below; another new
        // size within two seconds decodes again and keeps the image for the sizes that follow,
        // until the timer runs out.
        m_releaseWaves.start();
        if (m_waves.isNull())
            m_waves = largeAssetImage(wavesImage);
        // Expanding covers the panel in both directions and lets one overflow: for 900 × 600, a
        // picture twice as wide as high becomes 1200 × 600. The clip in paintEvent() cuts the
        // rest.
        m_scaledWaves =
            m_waves.isNull()
                ? ScaledWaves{}
                : ScaledWaves::of(m_waves.scaled(pixels, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation));
        // A failed load is not cached, so the next resize tries again.
        if (!m_scaledWaves.strip.isNull()) {
            QPixmapCache::insert(key, m_scaledWaves.strip);
            placements.insert(key, {m_scaledWaves.fullSize, m_scaledWaves.top});
        }
        if (!resizing)
            m_waves = QImage();
    }
    // The key names device pixels only, so one cached strip can serve different ratios; the ratio
    // is set on this page's pixmap after either branch.
    m_scaledWaves.strip.setDevicePixelRatio(scale);
}

HomePage::ScaledWaves HomePage::ScaledWaves::of(const QImage& scaled)
{
    // The picture's upper part is transparent: only the rows from the first with ink are kept, and drawn where
    // the whole picture would put them.
    const QImage image =
        scaled.hasAlphaChannel() ? scaled.convertToFormat(QImage::Format_ARGB32_Premultiplied) : scaled;
    // Reading a row as QRgb needs 32-bit pixels with alpha, which the conversion above provides;
    // the loop below does not call this for pictures without alpha.
    const auto transparent = [&image](int y) {
        const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        return std::all_of(row, row + image.width(), [](QRgb pixel) { return qAlpha(pixel) == 0; });
    };
    int top = 0;
    // Stops at the last row at the latest, so even a fully transparent picture keeps a strip one
    // row high. With the first ink in row 300 of 600, top is 300 and 300 rows are kept.
    while (image.hasAlphaChannel() && top < image.height() - 1 && transparent(top))
        ++top;
    ScaledWaves waves;
    // The size before cutting, in device pixels: centring needs the whole picture, not just the
    // strip.
    waves.fullSize = image.size();
    waves.top = top;
    // With nothing to cut, the image is used as it is and the copy is spared.
    waves.strip = QPixmap::fromImage(top ? image.copy(0, top, image.width(), image.height() - top) : image);
    return waves;
}

void HomePage::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF panel(panelRect());
    QPainterPath shape;
    shape.addRoundedRect(panel, panelCornerRadius, panelCornerRadius);
    painter.save();
    // Keeps the surface and the overflowing picture inside the rounded corners.
    painter.setClipPath(shape);
    painter.fillRect(panel, TWTokens::surface);
    if (!m_scaledWaves.strip.isNull()) {
        const qreal scale = m_scaledWaves.strip.devicePixelRatio();
        // Back to logical units, in which the painter works: 1200 × 600 at a ratio of 1.5 is 800 ×
        // 400.
        const QSizeF whole = QSizeF(m_scaledWaves.fullSize) / scale;
        painter.setOpacity(0.42);
        // The whole picture is centred, then the strip is moved down by the rows cut off. With
        // that size, a panel of 600 × 400 at (16, 16) and top at 300, the strip starts at x = 316
        // - 400 = -84 and y = 216 - 200 + 200 = 216.
        painter.drawPixmap(QPointF(panel.center().x() - whole.width() / 2,
                                   panel.center().y() - whole.height() / 2 + m_scaledWaves.top / scale),
                           m_scaledWaves.strip);
    }
    // Ends the clip and the opacity before the outline is drawn; the clip would cut off the outer
    // half of the line.
    painter.restore();
    painter.setPen(QPen(TWTokens::withOpacity(TWTokens::divider, 0.8), 1));
    painter.drawPath(shape);
}
