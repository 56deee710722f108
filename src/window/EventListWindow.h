#pragma once

#include <QString>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "recording/DeviceEvents.h"

class QLabel;
class QPushButton;
class QTableWidget;

// "Датчик" > "Журнал событий": the selected device's audit trail, newest
// first. It follows the selection and shows what is appended meanwhile, by
// this window or another program writing the same folder: the trail is read
// again whenever its size changes. Rows copy as tab-separated text with a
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

    QTableWidget* table() const { return table_; }
    // "Датчик не выбран", "Событий нет", or how many there are.
    QString noteText() const;
    // The header and the selected rows (every row when none is selected), a
    // line each in the order shown, the cells separated by tabs.
    QString rowsText() const;
    void copyRows() const;
    // Looks at the selection and the trail's size now, as the timer does.
    void refresh();

  protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    void fill(const std::vector<DeviceEvent>& events);

    Locate locate_;
    QLabel* note_;
    QTableWidget* table_;
    QPushButton* copy_;
    QTimer watch_;
    std::optional<Place> shown_;
    std::optional<int64_t> shownSize_;  // of the trail as read; -1: not there
};

// The details cell of an event: from → to, the readings before and after,
// a point check's result.
QString eventDetailsText(const DeviceEvent& event);
