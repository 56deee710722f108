/*
 * Shows the device list as a sortable table whose rows can be chosen or copied. The data passes
 * from DeviceList through the StaleGreyed proxy to the view, so sorting and greying leave the list
 * itself unchanged. View rows are therefore proxy rows and have to be mapped back before they
 * leave the window as a device's number. A one-second timer repaints the table so that the age of
 * stale values moves on between polls.
 */
#include "window/AllDevicesWindow.h"

#include <QAction>
#include <QApplication>
#include <QBrush>
#include <QClipboard>
#include <QHeaderView>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <QVBoxLayout>
#include <algorithm>

#include "session/DeviceList.h"

namespace {

// Greys what the list marks stale.
class StaleGreyed : public QSortFilterProxyModel {
  public:
    using QSortFilterProxyModel::QSortFilterProxyModel;
    // Steps in for the foreground role alone; other roles pass through. A source that has nothing
    // under StaleRole yields an invalid variant, which toBool() reads as false, so the cell keeps
    // its usual colour.
    QVariant data(const QModelIndex& index, int role) const override {
        if (role == Qt::ForegroundRole &&
            QSortFilterProxyModel::data(index, DeviceList::StaleRole).toBool()) {
            return QBrush(Qt::gray);
        }
        return QSortFilterProxyModel::data(index, role);
    }
};

}  // namespace

AllDevicesWindow::AllDevicesWindow(DeviceList& devices, QWidget* parent)
    : QWidget(parent, Qt::Window),
      devices_(devices),
      sorted_(new StaleGreyed(this)),
      table_(new QTableView(this)) {
    setObjectName(QStringLiteral("allDevices"));
    setWindowTitle(QStringLiteral("Все датчики"));
    sorted_->setSourceModel(&devices_);
    // Sorting compares the values under SortRole instead of the displayed text; as text, "10"
    // would come before "9".
    sorted_->setSortRole(DeviceList::SortRole);
    table_->setObjectName(QStringLiteral("allDevicesTable"));
    table_->setModel(sorted_);
    // Turning sorting on sorts at once by the header's current column, so the reset to column -1
    // has to come after it.
    table_->setSortingEnabled(true);
    table_->sortByColumn(-1, Qt::AscendingOrder);  // list order until a column is chosen
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->horizontalHeader()->setStretchLastSection(true);
    table_->verticalHeader()->hide();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(table_);
    resize(900, 320);

    connect(table_, &QTableView::doubleClicked, this, [this](const QModelIndex& index) {
        // The index belongs to the sorted view: the top row may be the list's fifth device, and
        // listeners expect the list's row.
        const QModelIndex source = sorted_->mapToSource(index);
        if (source.isValid()) {
            emit deviceChosen(source.row());
        }
    });
    auto* copy = new QAction(QStringLiteral("Копировать"), table_);
    copy->setShortcut(QKeySequence::Copy);
    // The shortcut works while the table or a child of it has the focus, so it does not take
    // Ctrl+C from other widgets.
    copy->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    connect(copy, &QAction::triggered, this, &AllDevicesWindow::copySelectedRows);
    table_->addAction(copy);
    // With this policy the context menu is built from the table's actions, so the one action
    // serves both menu and shortcut.
    table_->setContextMenuPolicy(Qt::ActionsContextMenu);

    // The table paints its cells on the viewport, so that is the widget to update. Repainting asks
    // the model for its data again without a change signal, so the rows are not sorted anew. The
    // empty qOverload picks update() without arguments.
    connect(&ages_, &QTimer::timeout, table_->viewport(), qOverload<>(&QWidget::update));
    ages_.start(1000);
}

QString AllDevicesWindow::selectedRowsText() const {
    QModelIndexList rows = table_->selectionModel()->selectedRows();
    // The selection model gives the rows in no promised order, so they are sorted into the order
    // on screen.
    std::sort(rows.begin(), rows.end(),
              [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    QStringList lines;
    for (const QModelIndex& row : rows) {
        QStringList cells;
        for (int column = 0; column < sorted_->columnCount(); ++column) {
            cells << sorted_->index(row.row(), column).data(Qt::DisplayRole).toString();
        }
        lines << cells.join('\t');
    }
    // Each line ends with a newline, the last one too: two rows of two cells give "a\tb\nc\td\n".
    // No selection gives an empty string and not a lone newline.
    return lines.isEmpty() ? QString() : lines.join('\n') + '\n';
}

void AllDevicesWindow::copySelectedRows() const {
    const QString text = selectedRowsText();
    // With nothing selected the clipboard keeps what it had.
    if (!text.isEmpty()) {
        QApplication::clipboard()->setText(text);
    }
}
