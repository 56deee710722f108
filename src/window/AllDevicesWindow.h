#pragma once

#include <QTimer>
#include <QWidget>

class DeviceList;
class QSortFilterProxyModel;
class QTableView;

// "Датчик" > "Все датчики": every listed device in a row of its own, with
// its latest values and link state, sortable by any column. A value whose
// device has not answered since is greyed and says how old it is.
// Double-click chooses a device; the selected rows copy to the clipboard as
// tab-separated text (Ctrl+C, or the context menu).
class AllDevicesWindow : public QWidget {
    Q_OBJECT
  public:
    explicit AllDevicesWindow(DeviceList& devices, QWidget* parent = nullptr);

    QTableView* table() const { return table_; }
    // The selected rows as the clipboard gets them: a line each, in the
    // order shown, the cells separated by tabs.
    QString selectedRowsText() const;
    void copySelectedRows() const;

  signals:
    // A row was double-clicked: `row` is its line in the device list.
    void deviceChosen(int row);

  private:
    DeviceList& devices_;
    QSortFilterProxyModel* sorted_;
    QTableView* table_;
    QTimer ages_;  // stale values grow older without a poll
};
