/*
 * Measures a pressure sensor at a series of reference points and records each result. A press of
 * the measure button turns the current row and the fields into a request; once accepted, it opens
 * a measurement that the model's ticks feed with polls while a one-second timer counts down. Time
 * running out or a failed measurement leads to the same finishing step, which fills the row, moves
 * to the next and passes the event on for writing by a worker. The optional measurement is the
 * state they share: the inputs are locked while it is set, and closing the dialog drops it
 * unrecorded.
 */
#include "devices/PointCheckDialog.h"

#include <QButtonGroup>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>
#include <cmath>
#include <variant>

#include "devices/SelectedDeviceModel.h"
#include "dialogs/Prompts.h"
#include "session/WorkerThreads.h"
#include "settings/StoredPointTolerance.h"
#include "texts/EventTexts.h"

namespace {

const QString kCaption = QStringLiteral("Датчик Ворн");

// The usual points, % of the span.
constexpr int kUsualPoints[] = {0, 25, 50, 75, 100};

QString number(double value, int decimals) {
    return QString::number(value, 'f', decimals);
}

// Puts a plus before values that are not negative: 1.234 with two decimals gives "+1.23". Negative
// zero also passes `value >= 0`, so the text is checked for a minus to avoid "+-0.00".
QString signedNumber(double value, int decimals) {
    const QString text = number(value, decimals);
    return value >= 0 && !text.startsWith('-') ? "+" + text : text;
}

// A number as typed: a point or a comma before the decimals.
std::optional<double> parsed(QString text) {
    bool ok = false;
    // " 12,5 " gives 12.5, while "1,234.5" turns into "1.234.5" and is rejected, so thousands
    // separators are not accepted.
    const double value = text.trimmed().replace(',', '.').toDouble(&ok);
    // The conversion also accepts "inf" and "nan"; the finite check keeps them out of the request.
    return ok && std::isfinite(value) ? std::optional<double>(value) : std::nullopt;
}

// Result cells cannot be edited, which leaves the reference column as the only one the user types
// in. The table takes ownership once the item is set.
QTableWidgetItem* resultItem(const QString& text) {
    auto* item = new QTableWidgetItem(text);
    item->setFlags(item->flags() & ~Qt::ItemIsEditable);
    return item;
}

}  // namespace

PointCheckDialog::PointCheckDialog(SelectedDeviceModel& model, WorkerThreads& workers,
                                   const Device& device, PointCheckResult::Run run, QWidget* parent)
    : QDialog(parent), model_(model), workers_(workers), device_(device) {
    setObjectName(QStringLiteral("pointCheckDialog"));
    setWindowTitle(QStringLiteral("Проверка по точкам"));

    QString deviceText = QStringLiteral("Датчик: адрес %1").arg(device_.address);
    if (device_.serial) {
        deviceText += QStringLiteral(", заводской номер %1").arg(*device_.serial);
    }
    deviceText += QStringLiteral(", диапазон %1…%2 кПа")
                      .arg(number(device_.lower, 0), number(device_.upper, 0));
    deviceLabel_ = new QLabel(deviceText, this);

    table_ = new QTableWidget(static_cast<int>(std::size(kUsualPoints)), kColumns, this);
    table_->setObjectName(QStringLiteral("pointTable"));
    table_->setHorizontalHeaderLabels({"Эталон, кПа", "Показание, кПа", "Разброс, кПа",
                                       "Погрешность, кПа", "Погрешность, %", "Результат"});
    table_->verticalHeader()->setVisible(false);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    // Widened before subtracting, so the points are worked out in double. A range of 0 to 250
    // gives 0.00, 62.50, 125.00, 187.50 and 250.00.
    const double span = static_cast<double>(device_.upper) - device_.lower;
    for (int row = 0; row < table_->rowCount(); ++row) {
        table_->setItem(
            row, kReference,
            new QTableWidgetItem(number(device_.lower + span * kUsualPoints[row] / 100, 2)));
        // Every result cell gets its item here, because later code calls setText on these items
        // without testing for null.
        for (int column = kReading; column < kColumns; ++column) {
            table_->setItem(row, column, resultItem({}));
        }
    }
    table_->resizeColumnsToContents();
    table_->setCurrentCell(0, kReference);

    toleranceEdit_ = new QLineEdit(
        QString::number(storedPointTolerance(kDefaultTolerancePercent), 'g', 6), this);
    toleranceEdit_->setObjectName(QStringLiteral("toleranceEdit"));
    secondsBox_ = new QSpinBox(this);
    secondsBox_->setObjectName(QStringLiteral("secondsBox"));
    secondsBox_->setRange(kPointSecondsMin, kPointSecondsMax);
    secondsBox_->setValue(kDefaultPointSeconds);
    asFoundButton_ = new QRadioButton(
        QString::fromStdString(PointRunText(PointCheckResult::Run::AsFound)), this);
    asFoundButton_->setObjectName(QStringLiteral("asFoundButton"));
    asLeftButton_ =
        new QRadioButton(QString::fromStdString(PointRunText(PointCheckResult::Run::AsLeft)), this);
    asLeftButton_->setObjectName(QStringLiteral("asLeftButton"));
    // The group is exclusive, so any change of run toggles the as-left button and one connection
    // on it covers both directions. That connection is made after the initial choice, which
    // therefore clears nothing.
    auto* runs = new QButtonGroup(this);
    runs->addButton(asFoundButton_);
    runs->addButton(asLeftButton_);
    (run == PointCheckResult::Run::AsLeft ? asLeftButton_ : asFoundButton_)->setChecked(true);
    // The table shows one run at a time.
    connect(asLeftButton_, &QRadioButton::toggled, this, [this] { clearResults(); });

    auto* runRow = new QHBoxLayout;
    runRow->addWidget(asFoundButton_);
    runRow->addWidget(asLeftButton_);
    runRow->addStretch();
    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Допуск, % диапазона:"), toleranceEdit_);
    form->addRow(QStringLiteral("Время усреднения, с:"), secondsBox_);
    form->addRow(QStringLiteral("Проверка:"), runRow);

    measureButton_ = new QPushButton(QStringLiteral("Измерить"), this);
    measureButton_->setObjectName(QStringLiteral("measureButton"));
    closeButton_ = new QPushButton(QStringLiteral("Закрыть"), this);
    closeButton_->setObjectName(QStringLiteral("closeButton"));
    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("pointStatus"));
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(status_, 1);
    buttons->addWidget(measureButton_);
    buttons->addWidget(closeButton_);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(deviceLabel_);
    layout->addWidget(table_);
    layout->addLayout(form);
    layout->addLayout(buttons);
    resize(720, 360);

    connect(measureButton_, &QPushButton::clicked, this, &PointCheckDialog::measure);
    connect(closeButton_, &QPushButton::clicked, this, &QDialog::reject);
    // Ticks keep coming for as long as the dialog exists; onTick ignores them unless a point is
    // being measured.
    connect(&model_, &SelectedDeviceModel::ticked, this, [this](const TickValues& values, int64_t) {
        onTick(values.answered, values.pressure, values.temperature);
    });
    second_.setInterval(1000);
    connect(&second_, &QTimer::timeout, this, &PointCheckDialog::onSecond);
}

PointCheckDialog::~PointCheckDialog() = default;

PointCheckResult::Run PointCheckDialog::run() const {
    return asLeftButton_->isChecked() ? PointCheckResult::Run::AsLeft
                                      : PointCheckResult::Run::AsFound;
}

// Goes through the button's toggled signal, so switching from as found also empties the results.
// If as left is already chosen nothing toggles and the results stay.
void PointCheckDialog::deviceCalibrated() {
    asLeftButton_->setChecked(true);
}

void PointCheckDialog::deviceGone() {
    reject();
}

// The close button, Esc and deviceGone all end here. Dropping the measurement without going
// through finish() is what keeps the point out of the trail, and unlocking the fields leaves the
// dialog usable if it is shown again.
void PointCheckDialog::reject() {
    second_.stop();
    measurement_.reset();
    setEditable(true);
    status_->clear();
    QDialog::reject();
}

void PointCheckDialog::warn(const QString& text) {
    prompts().message(text, kCaption, PromptIcon::Warning, PromptButtons::Ok);
}

void PointCheckDialog::measure() {
    // A second start would replace the running measurement and lose the polls it has gathered.
    if (measurement_) {
        return;
    }
    // With no current cell the row is -1, and the first row is taken instead.
    int row = table_->currentRow();
    if (row < 0) {
        row = 0;
    }
    const QTableWidgetItem* item = table_->item(row, kReference);
    const std::optional<double> reference = parsed(item ? item->text() : QString());
    if (!reference) {
        warn(QStringLiteral("Введите эталонное давление числом, в кПа"));
        return;
    }
    const std::optional<double> tolerance = parsed(toleranceEdit_->text());
    PointCheckRequest request;
    request.reference = static_cast<float>(*reference);
    request.lower = device_.lower;
    request.upper = device_.upper;
    // Text that is not a number goes in as 0, so it is turned down by the same check, with the
    // same message, as a tolerance not above zero. An accepted request therefore means that
    // `tolerance` holds a value, which the dereference further down relies on.
    request.tolerancePercent = tolerance ? static_cast<float>(*tolerance) : 0.0f;
    request.seconds = secondsBox_->value();
    request.run = run();
    if (const std::optional<PointRefusal> refusal = refusalOf(request)) {
        switch (*refusal) {
            case PointRefusal::NoSpan:
                warn(QStringLiteral("Диапазон датчика не прочитан"));
                break;
            case PointRefusal::ReferenceOutside:
                warn(QStringLiteral("Эталонное давление вне диапазона датчика (%1…%2 кПа)")
                         .arg(number(device_.lower, 0), number(device_.upper, 0)));
                break;
            case PointRefusal::ToleranceNotAbove:
                warn(QStringLiteral("Допуск должен быть больше нуля"));
                break;
            case PointRefusal::SecondsOutside:
                warn(QStringLiteral("Время усреднения: от %1 до %2 с")
                         .arg(kPointSecondsMin)
                         .arg(kPointSecondsMax));
                break;
        }
        return;
    }
    // Stored only after the request is accepted, so a refused value does not become the next
    // dialog's starting one.
    storePointTolerance(*tolerance);
    // Remembered because the result belongs to the row measured, wherever the current cell is by
    // the time the point ends.
    row_ = row;
    // Old figures must go before the new point starts: a failed point writes only its verdict, and
    // would otherwise stand beside the previous reading.
    for (int column = kReading; column < kColumns; ++column) {
        table_->item(row_, column)->setText({});
    }
    // Must come before showProgress(), which dereferences the measurement without a test.
    measurement_.emplace(request);
    secondsLeft_ = request.seconds;
    setEditable(false);
    showProgress();
    second_.start();
}

void PointCheckDialog::onTick(bool answered, float pressure, float temperature) {
    if (!measurement_) {
        return;
    }
    if (answered) {
        measurement_->poll(LineOutcome::Answered, pressure, temperature);
    } else {
        // The link state is set before each tick: how this poll went.
        const LineEvent* event = std::get_if<LineEvent>(&model_.linkState().is);
        // When the link state holds something other than a line event, such as a closed port, the
        // poll counts as unanswered.
        measurement_->poll(event ? event->outcome : LineOutcome::NoAnswer);
    }
    // A failed measurement ends the point without waiting for the remaining seconds. finish()
    // empties `measurement_`, so the return is needed before showProgress() would read it.
    if (measurement_->failed()) {
        finish();
        return;
    }
    showProgress();
}

void PointCheckDialog::onSecond() {
    if (!measurement_) {
        return;
    }
    // Time is counted by the timer and not by polls, so the point ends even if no tick arrives.
    // With 10 seconds the first timeout shows 9 and the tenth finishes, so 0 is never displayed.
    if (--secondsLeft_ <= 0) {
        finish();
        return;
    }
    showProgress();
}

void PointCheckDialog::showProgress() {
    const ReadingAverage& average = measurement_->average();
    status_->setText(QStringLiteral("Осталось %1 с, опросов %2, разброс %3 кПа")
                         .arg(secondsLeft_)
                         .arg(average.count())
                         .arg(number(average.pressureSpread(), 2)));
}

// Needs a measurement under way; both callers check for one first.
void PointCheckDialog::finish() {
    second_.stop();
    // Copied out because the result, the outcome and the event below are still taken from it after
    // the reset. The reset comes first so that measuring() is already false when pointRecorded is
    // emitted.
    const PointMeasurement measurement = *measurement_;
    measurement_.reset();
    setEditable(true);

    const PointCheckResult result = measurement.result();
    const std::string outcome = measurement.outcome();
    // Only a successful outcome has figures to show. Otherwise the verdict cell gets the failing
    // verdict and the reason, and the other cells stay blank as measure() left them.
    if (outcome == EventOutcome::Ok) {
        const PointError error = pointErrorOf(measurement.request(), result.reading);
        table_->item(row_, kReading)->setText(number(result.reading, 2));
        table_->item(row_, kSpread)->setText(number(result.spread, 2));
        table_->item(row_, kErrorKpa)->setText(signedNumber(error.kPa, 2));
        table_->item(row_, kErrorPercent)->setText(signedNumber(error.percentOfSpan, 3));
        table_->item(row_, kVerdict)
            ->setText(QString::fromStdString(PointVerdictText(result.passed)));
    } else {
        table_->item(row_, kVerdict)
            ->setText(
                QString::fromStdString(PointVerdictText(false) + ": " + EventOutcomeText(outcome)));
    }
    // Cleared before record(), which may put its own note in the status at once when no trail is
    // kept.
    status_->clear();
    // Moves on to the next reference, ready for another press of the button; after the last row
    // the current cell stays where it is.
    if (row_ + 1 < table_->rowCount()) {
        table_->setCurrentCell(row_ + 1, kReference);
    }
    // Failed points are recorded as well, with the outcome the measurement ended with.
    record(pointCheckEvent(measurement, "vorn", device_.address, device_.serial));
}

void PointCheckDialog::record(const DeviceEvent& event) {
    // With no folder there is nothing to write, but the point is still counted and signalled, as
    // not written, so whoever waits for the signal gets it in this case too.
    if (device_.folder.empty()) {
        status_->setText(QStringLiteral("Журналы отключены: точка не записана"));
        ++recorded_;
        emit pointRecorded(false);
        return;
    }
    // A trail is synced to the disk: not on the window's thread.
    QPointer<PointCheckDialog> self(this);
    WorkerThreads* workers = &workers_;
    // The task holds copies and the workers' pointer, not `this`, because the dialog may be
    // destroyed before the write is done. The write then still completes.
    workers_.start([workers, self, event, folder = device_.folder, key = device_.key] {
        const bool written = static_cast<bool>(appendDeviceEvent(folder, key, event));
        workers->postToMain([self, written] {
            // Tested here on the main thread, where the dialog lives, and not in the worker, where
            // it could vanish between the test and the use.
            if (!self) {
                return;
            }
            // Counts finished attempts, failed writes included.
            ++self->recorded_;
            if (written) {
                self->status_->setText(QStringLiteral("Точка записана в журнал событий датчика"));
            } else {
                self->warn(QStringLiteral("Точку не удалось записать в журнал событий датчика"));
            }
            emit self->pointRecorded(written);
        });
    });
}

// Locks everything the request was built from while a point is measured, so the fields on screen
// keep matching it. The close button is left out, so that a point can be abandoned at any time.
void PointCheckDialog::setEditable(bool editable) {
    table_->setEditTriggers(editable ? QAbstractItemView::DoubleClicked |
                                           QAbstractItemView::EditKeyPressed |
                                           QAbstractItemView::AnyKeyPressed
                                     : QAbstractItemView::NoEditTriggers);
    table_->setSelectionMode(editable ? QAbstractItemView::SingleSelection
                                      : QAbstractItemView::NoSelection);
    toleranceEdit_->setEnabled(editable);
    secondsBox_->setEnabled(editable);
    asFoundButton_->setEnabled(editable);
    asLeftButton_->setEnabled(editable);
    measureButton_->setEnabled(editable);
}

// Starts after the reference column, so pressures the user has typed in survive a change of run.
void PointCheckDialog::clearResults() {
    for (int row = 0; row < table_->rowCount(); ++row) {
        for (int column = kReading; column < kColumns; ++column) {
            table_->item(row, column)->setText({});
        }
    }
}
