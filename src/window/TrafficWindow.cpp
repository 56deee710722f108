/*
 * Shows traced frames as lines of text in a window that can pause, clear and save them. The
 * recorder registered on show gathers frames under its mutex and posts a queued call; on the main
 * thread that call turns the batch into text and passes it to append(). There the lines go into a
 * bounded deque and, unless paused, into the text view too. The deque is the full record: resuming
 * redraws the view from it and saving writes it out, so a pause loses nothing within the limit.
 */
#include "window/TrafficWindow.h"

#include <QFile>
#include <QHBoxLayout>
#include <QMetaObject>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <mutex>
#include <vector>

#include "dialogs/Prompts.h"
#include "link/FrameTrace.h"
#include "texts/FrameText.h"

// Takes the frames on the transactions' threads and hands them to the
// window in batches: one queued call for whatever has gathered since the
// last one was taken. The text is made on the main thread, off the line.
class TrafficRecorder : public FrameTracer, public std::enable_shared_from_this<TrafficRecorder> {
  public:
    explicit TrafficRecorder(TrafficWindow* window) : window_(window) {}

    void frame(TracedFrame&& frame) override {
        std::lock_guard lock(mutex_);
        if (!window_) {
            return;
        }
        pending_.push_back(std::move(frame));
        // Only the frame that makes the batch non-empty posts a call; later ones arriving before
        // delivery join that batch. Posting under the lock keeps detach(), and with it the
        // window's destruction, from slipping in after the null check. The captured shared pointer
        // keeps the recorder alive until the call has run or been dropped.
        if (pending_.size() == 1) {
            QMetaObject::invokeMethod(
                window_, [self = shared_from_this()] { self->deliver(); }, Qt::QueuedConnection);
        }
    }

    // The window no longer takes frames.
    void detach() {
        std::lock_guard lock(mutex_);
        window_ = nullptr;
        pending_.clear();
    }

  private:
    // Main thread; runs only while the window lives (a queued call to a
    // deleted object is dropped with it).
    void deliver() {
        std::vector<TracedFrame> frames;
        TrafficWindow* window = nullptr;
        {
            std::lock_guard lock(mutex_);
            // The swap leaves pending_ empty, so the next frame posts a new call, and the lock is
            // released before the text is made.
            frames.swap(pending_);
            window = window_;
        }
        // A call queued before stopTrace() can still arrive while the hidden window lives on.
        if (!window) {
            return;
        }
        QStringList lines;
        lines.reserve(static_cast<qsizetype>(frames.size()));
        for (const TracedFrame& frame : frames) {
            lines << QString::fromStdString(TraceLine(frame));
        }
        window->append(lines);
    }

    std::mutex mutex_;
    TrafficWindow* window_;
    std::vector<TracedFrame> pending_;
};

TrafficWindow::TrafficWindow(QWidget* parent) : QWidget(parent, Qt::Window) {
    setObjectName("trafficWindow");
    setWindowTitle("Обмен");
    resize(760, 420);
    view_ = new QPlainTextEdit(this);
    view_->setObjectName("trafficLines");
    view_->setReadOnly(true);
    view_->setLineWrapMode(QPlainTextEdit::NoWrap);
    // Each line is one block, so the view drops its oldest lines at the same bound as lines_.
    view_->setMaximumBlockCount(static_cast<int>(kMaxLines));
    QFont mono(QStringLiteral("DejaVu Sans Mono"));
    mono.setStyleHint(QFont::Monospace);
    view_->setFont(mono);

    pauseButton_ = new QPushButton("Пауза", this);
    pauseButton_->setObjectName("trafficPause");
    pauseButton_->setCheckable(true);
    auto* clearButton = new QPushButton("Очистить", this);
    clearButton->setObjectName("trafficClear");
    auto* saveButton = new QPushButton("Сохранить…", this);
    saveButton->setObjectName("trafficSave");
    connect(pauseButton_, &QPushButton::toggled, this, &TrafficWindow::setPaused);
    connect(clearButton, &QPushButton::clicked, this, &TrafficWindow::clear);
    connect(saveButton, &QPushButton::clicked, this, [this] { save(); });

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(pauseButton_);
    buttons->addWidget(clearButton);
    buttons->addWidget(saveButton);
    buttons->addStretch();
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(view_);
    layout->addLayout(buttons);
}

TrafficWindow::~TrafficWindow() {
    // The base destructor no longer reaches this class's hideEvent(), so the trace is ended here.
    stopTrace();
}

void TrafficWindow::startTrace() {
    if (recorder_) {
        return;
    }
    recorder_ = std::make_shared<TrafficRecorder>(this);
    SetFrameTracer(recorder_);
}

void TrafficWindow::stopTrace() {
    if (!recorder_) {
        return;
    }
    // Unregistering comes first so that new frames stop being routed here; detach() then turns
    // away one already on its way into frame().
    SetFrameTracer(nullptr);
    recorder_->detach();
    recorder_.reset();
}

void TrafficWindow::showEvent(QShowEvent* event) {
    startTrace();
    QWidget::showEvent(event);
}

void TrafficWindow::hideEvent(QHideEvent* event) {
    stopTrace();
    QWidget::hideEvent(event);
}

QStringList TrafficWindow::lines() const {
    return QStringList(lines_.begin(), lines_.end());
}

void TrafficWindow::append(const QStringList& lines) {
    for (const QString& line : lines) {
        lines_.push_back(line);
    }
    while (lines_.size() > kMaxLines) {
        lines_.pop_front();
    }
    if (paused_) {
        return;
    }
    // A batch larger than the window keeps only its last lines anyway.
    const qsizetype from = std::max<qsizetype>(0, lines.size() - static_cast<qsizetype>(kMaxLines));
    // With a batch of 10,500 lines, from is 500 and the last 10,000 are added.
    view_->appendPlainText(lines.mid(from).join('\n'));
}

void TrafficWindow::setPaused(bool paused) {
    if (paused == paused_) {
        return;
    }
    // Set before the button is touched: setChecked() emits toggled, which calls back in here and
    // must meet the early return.
    paused_ = paused;
    if (pauseButton_->isChecked() != paused) {
        pauseButton_->setChecked(paused);
    }
    pauseButton_->setText(paused ? "Продолжить" : "Пауза");
    if (!paused) {
        view_->setPlainText(lines().join('\n'));
    }
}

void TrafficWindow::clear() {
    // Frames still waiting in the recorder are not dropped; they appear with the next batch.
    lines_.clear();
    view_->clear();
}

bool TrafficWindow::save() {
    const QString path =
        prompts().saveFileName("Сохранить обмен", "obmen.txt", "Текстовые файлы (*.txt)");
    if (path.isEmpty()) {
        return false;
    }
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        prompts().message("Не удалось записать файл", "Обмен", PromptIcon::Warning);
        return false;
    }
    for (const QString& line : lines_) {
        file.write(line.toUtf8());
        file.write("\n");
    }
    return file.error() == QFileDevice::NoError;
}
