#pragma once

#include <QString>
#include <QTimer>
#include <QWidget>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "recording/DeviceEvents.h"

class CallQueue;
class QLabel;
class QPushButton;
class QTableWidget;

// "Датчик" > "Журнал событий": the selected device's audit trail, newest
// first. It follows the selection and shows what is appended meanwhile, by
// this window or another program writing the same folder: the trail is read
// again whenever its size changes, on a thread of the window's own, so the
// window never waits on the file. Rows copy as tab-separated text with a
// header line (Ctrl+C, "Копировать").
class EventListWindow : public QWidget {
    Q_OBJECT
  public:
    // Where the selected device's trail is: a folder and a key.
    struct Place {
        std::string folder;
        std::string key;
        bool operator==(const Place&) const = default;
    };
    // Nothing when no device is selected (or the window keeps no journals).
    using Locate = std::function<std::optional<Place>()>;

    enum Column {
        TimeColumn,
        KindColumn,
        OutcomeColumn,
        DetailsColumn,
        UserColumn,
        ComputerColumn,
        ProgramColumn,
        ColumnCount
    };

    explicit EventListWindow(Locate locate, QWidget* parent = nullptr);
    ~EventListWindow() override;

    QTableWidget* table() const { return table_; }
    // "Датчик не выбран", "Событий нет", or how many there are.
    QString noteText() const;
    // The header and the selected rows (every row when none is selected), a
    // line each in the order shown, the cells separated by tabs.
    QString rowsText() const;
    void copyRows() const;
    // Looks at the selection now, and has the trail's size looked at, as
    // the timer does.
    void refresh();

  protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    void fill(const std::vector<DeviceEvent>& events);
    void read();  // the reader's thread
    void readDone(const Place& place, const Failable<EventTrail>& trail);

    Locate locate_;
    QLabel* note_;
    QTableWidget* table_;
    QPushButton* copy_;
    QTimer watch_;
    std::optional<Place> wanted_;  // the selected device's, as last located
    bool noneTold_ = false;        // "Датчик не выбран" is shown

    CallQueue* handOver_;  // from the reader's thread to this one
    std::mutex mutex_;
    std::condition_variable asked_;
    std::optional<Place> look_;  // under mutex_: a look asked for
    bool ending_ = false;        // under mutex_
    std::thread reader_;
};

// The details cell of an event: from → to, the readings before and after,
// a point check's result.
QString eventDetailsText(const DeviceEvent& event);
