/*
 * Shows one device's event trail as a table and keeps it up to date, with the file read on a
 * second thread. The timer, showEvent() and the constructor call refresh(), which puts the located
 * place in look_ and wakes read(). That thread reads the trail when place or size differs from its
 * last reading and queues readDone() through handOver_, which drops results no longer wanted and
 * passes the others to fill(). Only look_ and ending_ are shared between the threads, both under
 * mutex_; wanted_, noneTold_ and the widgets belong to the window's thread.
 */
#include "window/EventListWindow.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cstring>

#include "session/CallQueue.h"
#include "texts/EventTexts.h"

namespace {

QString text(const std::string& s) {
    return QString::fromStdString(s);
}

QString kpa(float value) {
    return QString::asprintf("%.3f кПа", static_cast<double>(value));
}

QString meanText(const char* when, const ReadingMean& mean) {
    return QStringLiteral("%1: %2, %3 °C, опросов: %4")
        .arg(QString::fromUtf8(when), kpa(mean.pressure),
             QString::asprintf("%.2f", static_cast<double>(mean.temperature)))
        .arg(mean.count);
}

// The error is given in pressure and as a share of the point's span. With limits 0 and 100,
// reference 50 and reading 50.5, the error is 0.5 and the percentage " (0.50 %)". A zero span
// leaves the percentage empty instead of dividing by it.
QString pointText(const PointCheckResult& point) {
    const float error = point.reading - point.reference;
    const float span = point.upper - point.lower;
    QString percent;
    if (span != 0) {
        percent = QString::asprintf(" (%.2f %%)", static_cast<double>(error / span * 100.0f));
    }
    // Each arg() call fills the lowest-numbered markers still left, so the calls must stay in this
    // order: four texts for %1 to %4, the count for %5, four texts for %6 to %9.
    return QStringLiteral(
               "%1: эталон %2, показание %3, разброс %4, опросов: %5, "
               "погрешность %6%7, допуск %8 %, %9")
        .arg(text(PointRunText(point.run)), kpa(point.reference), kpa(point.reading),
             kpa(point.spread))
        .arg(point.count)
        .arg(kpa(error), percent,
             QString::asprintf("%.2f", static_cast<double>(point.tolerancePercent)),
             text(PointVerdictText(point.passed)));
}

// In the order of the Column enum: a header and the cells that fill() writes under it share one
// index.
const char* const kHeaders[EventListWindow::ColumnCount] = {
    "Время", "Событие", "Результат", "Подробности", "Пользователь", "Компьютер", "Программа"};

// Looked at this often while shown: a stat of one small file, off this thread.
constexpr int kWatchMs = 500;

}  // namespace

// Only what the event holds gets a part, and an event with none gives an empty text. One known end
// is enough for the arrow: an address change with only `to` = 5 reads "адрес ? → 5".
QString eventDetailsText(const DeviceEvent& event) {
    QStringList parts;
    if (event.from || event.to) {
        const QString from = event.from ? QString::number(*event.from) : QStringLiteral("?");
        const QString to = event.to ? QString::number(*event.to) : QStringLiteral("?");
        switch (event.kind) {
            case DeviceEventKind::AddressChange:
                parts << QStringLiteral("адрес %1 → %2").arg(from, to);
                break;
            case DeviceEventKind::BaudChange:
                parts << QStringLiteral("%1 → %2 бит/с").arg(from, to);
                break;
            default:
                parts << QStringLiteral("%1 → %2").arg(from, to);
                break;
        }
    }
    if (event.before) {
        parts << meanText("до", *event.before);
    }
    if (event.after) {
        parts << meanText("после", *event.after);
    }
    if (event.point) {
        parts << pointText(*event.point);
    }
    return parts.join(QStringLiteral("; "));
}

EventListWindow::EventListWindow(Locate locate, QWidget* parent)
    : QWidget(parent, Qt::Window),
      locate_(std::move(locate)),
      note_(new QLabel(this)),
      table_(new QTableWidget(0, ColumnCount, this)),
      copy_(new QPushButton(QStringLiteral("Копировать"), this)),
      handOver_(new CallQueue(this)) {
    setObjectName(QStringLiteral("eventList"));
    setWindowTitle(QStringLiteral("Журнал событий"));
    note_->setObjectName(QStringLiteral("eventListNote"));
    table_->setObjectName(QStringLiteral("eventListTable"));
    copy_->setObjectName(QStringLiteral("eventListCopy"));
    QStringList headers;
    for (const char* header : kHeaders) {
        headers << QString::fromUtf8(header);
    }
    table_->setHorizontalHeaderLabels(headers);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->horizontalHeader()->setStretchLastSection(true);
    table_->verticalHeader()->hide();

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(note_, 1);
    buttons->addWidget(copy_);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(buttons);
    layout->addWidget(table_);
    resize(1000, 360);

    auto* copy = new QAction(QStringLiteral("Копировать"), table_);
    copy->setShortcut(QKeySequence::Copy);
    // Limits Ctrl+C to when the table or a child of it has the focus; the default context would
    // take the key in the whole window.
    copy->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    connect(copy, &QAction::triggered, this, &EventListWindow::copyRows);
    table_->addAction(copy);
    // The table's own actions become its context menu, so one QAction serves both the menu and the
    // shortcut.
    table_->setContextMenuPolicy(Qt::ActionsContextMenu);
    connect(copy_, &QPushButton::clicked, this, &EventListWindow::copyRows);

    connect(&watch_, &QTimer::timeout, this, &EventListWindow::refresh);
    watch_.setInterval(kWatchMs);
    // Started after the members and handOver_ exist, since read() uses them from its own thread.
    // It sleeps until the refresh() below asks for the first look.
    reader_ = std::thread([this] { read(); });
    refresh();
}

// Looks at once, so that a window just shown does not wait out the first timer interval.
void EventListWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    refresh();
    watch_.start();
}

// A hidden window asks for no more looks; one already asked for still runs and is delivered.
void EventListWindow::hideEvent(QHideEvent* event) {
    watch_.stop();
    QWidget::hideEvent(event);
}

EventListWindow::~EventListWindow() {
    {
        // Set under the mutex, or the reader could test ending_, miss the wake-up and then sleep
        // for good while join() waits.
        std::lock_guard lock(mutex_);
        ending_ = true;
    }
    asked_.notify_all();
    // Waits for a reading under way. The child widgets and handOver_ go later, in QWidget's
    // destructor, so the reader can use the queue until it ends.
    reader_.join();
}

void EventListWindow::refresh() {
    const std::optional<Place> place = locate_ ? locate_() : std::nullopt;
    if (!place) {
        // An empty wanted_ differs from every place, so a reading still on its way is dropped by
        // readDone().
        wanted_.reset();
        // Empties the table and sets the note once, not at every tick of the timer.
        if (!noneTold_) {
            noneTold_ = true;
            table_->setRowCount(0);
            note_->setText(QStringLiteral("Датчик не выбран"));
        }
        return;
    }
    noneTold_ = false;
    wanted_ = place;
    {
        // There is room for one look only: a newer place overwrites one not yet taken, so a slow
        // reading builds up no backlog.
        std::lock_guard lock(mutex_);
        look_ = place;
    }
    asked_.notify_all();
}

// Reads a trail when it is another one than last read, or its size changed.
void EventListWindow::read() {
    // Empty at first, which equals no place, so the first look always reads.
    std::optional<Place> read;
    std::optional<int64_t> readSize;  // nothing: read again at the next look
    for (;;) {
        Place place;
        {
            std::unique_lock lock(mutex_);
            // The condition covers both a wake-up without cause and a look asked for while the
            // thread was busy reading. ending_ is tested first below, so a look still pending does
            // not delay closing.
            asked_.wait(lock, [this] { return ending_ || look_; });
            if (ending_) {
                return;
            }
            place = *look_;
            look_.reset();
        }
        // The lock is released by now, so refresh() does not wait for the file.
        const QFileInfo file(text(eventTrailPath(place.folder, place.key)));
        // A missing file counts as -1, apart from an empty one's 0. The size is taken before the
        // reading: an append that lands in between makes the next look differ and read again,
        // where a size taken afterwards could hide it.
        const int64_t size = file.exists() ? file.size() : -1;
        if (place == read && size == readSize) {
            continue;
        }
        Failable<EventTrail> trail = readDeviceEvents(place.folder, place.key);
        // A failed reading leaves readSize empty too, so it is tried again at each look.
        read = place;
        // A torn tail is an append under way: read again once it is whole.
        readSize = trail && !trail->tornTail ? std::optional(size) : std::nullopt;
        // The call owns its copy of the place and the moved trail, as it runs after this pass of
        // the loop is over. The move must follow the use of trail for readSize.
        handOver_->push([this, place, trail = std::move(trail)] { readDone(place, trail); });
    }
}

void EventListWindow::readDone(const Place& place, const Failable<EventTrail>& trail) {
    if (place != wanted_) {
        return;  // the selection has moved on meanwhile
    }
    // The error is an errno value, put into words by strerror(). The rows of an earlier reading
    // go, so the note does not stand over old events.
    if (!trail) {
        table_->setRowCount(0);
        note_->setText(QStringLiteral("Журнал событий не читается: %1")
                           .arg(QString::fromLocal8Bit(std::strerror(trail.error()))));
        return;
    }
    fill(trail->events);
}

void EventListWindow::fill(const std::vector<DeviceEvent>& events) {
    // With sorting on, setItem() could move a row while its other cells are still being filled.
    table_->setSortingEnabled(false);
    // The selection is by row number, and after an append the same number would stand for another
    // event.
    table_->clearSelection();
    table_->setRowCount(static_cast<int>(events.size()));
    int row = 0;
    // Walks from the back, so the last event of the trail lands in row 0.
    for (auto e = events.rbegin(); e != events.rend(); ++e, ++row) {
        const QString cells[ColumnCount] = {
            QDateTime::fromMSecsSinceEpoch(e->utcMilliseconds)
                .toLocalTime()
                .toString(QStringLiteral("dd.MM.yyyy HH:mm:ss")),
            text(EventKindText(e->kind)),
            text(EventOutcomeText(e->outcome)),
            eventDetailsText(*e),
            text(e->user),
            text(e->computer),
            text(e->program),
        };
        for (int column = 0; column < ColumnCount; ++column) {
            // The table takes ownership of the item and deletes the one it replaces.
            table_->setItem(row, column, new QTableWidgetItem(cells[column]));
        }
    }
    table_->resizeColumnsToContents();
    note_->setText(events.empty() ? QStringLiteral("Событий нет")
                                  : QStringLiteral("Событий: %1").arg(events.size()));
}

QString EventListWindow::noteText() const {
    return note_->text();
}

// An empty table still gives the header line.
QString EventListWindow::rowsText() const {
    std::vector<int> rows;
    for (const QModelIndex& index : table_->selectionModel()->selectedRows()) {
        rows.push_back(index.row());
    }
    if (rows.empty()) {
        for (int row = 0; row < table_->rowCount(); ++row) {
            rows.push_back(row);
        }
    }
    // The selection comes in no promised order: rows picked as 4, then 1 are copied as 1, 4.
    std::sort(rows.begin(), rows.end());
    QStringList lines;
    QStringList header;
    for (const char* h : kHeaders) {
        header << QString::fromUtf8(h);
    }
    lines << header.join(QLatin1Char('\t'));
    for (int row : rows) {
        QStringList cells;
        for (int column = 0; column < ColumnCount; ++column) {
            const QTableWidgetItem* item = table_->item(row, column);
            // A cell without an item becomes an empty text, which keeps the later columns in
            // place.
            cells << (item ? item->text() : QString());
        }
        lines << cells.join(QLatin1Char('\t'));
    }
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

void EventListWindow::copyRows() const {
    QApplication::clipboard()->setText(rowsText());
}
