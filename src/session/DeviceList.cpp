/*
 * Keeps the listed devices as rows of a Qt table model and writes the results of polling into
 * them. Changes to the list are wrapped in the model's begin and end calls, and polledChanged
 * follows once the model is consistent again; poll results alter fields in place and are announced
 * through rowChanged. A device is known by address and rate together. The same pair may be listed
 * twice, so polledDevices merges duplicates, while notePoll and noteIdentity update every matching
 * row. Texts, sort values and the stale flag are worked out in data() when a view asks.
 */
#include "session/DeviceList.h"

#include <QDateTime>
#include <algorithm>

#include "texts/LinkTexts.h"

// Keeps the first of each pair in list order: 5 at rate 0, 7 at 0, 5 at 0 and 5 at 9600 give three
// devices, as another rate makes another device.
std::vector<PolledDevice> DeviceList::polledDevices() const {
    std::vector<PolledDevice> devices;
    for (const Entry& entry : entries_) {
        const PolledDevice device{entry.address, entry.rate};
        if (std::find(devices.begin(), devices.end(), device) == devices.end()) {
            devices.push_back(device);
        }
    }
    return devices;
}

void DeviceList::append(const QString& line, uint8_t address, uint32_t rate) {
    insert(entries_.size(), line, address, rate);
}

void DeviceList::insert(size_t i, const QString& line, uint8_t address, uint32_t rate) {
    // A position past the end means the end: with three entries, 10 becomes 3. This precedes
    // beginInsertRows, which must be told the row really used.
    i = std::min(i, entries_.size());
    beginInsertRows({}, static_cast<int>(i), static_cast<int>(i));
    Entry entry;
    entry.line = line;
    entry.address = address;
    entry.rate = rate;
    entries_.insert(entries_.begin() + static_cast<std::ptrdiff_t>(i), entry);
    endInsertRows();
    emit polledChanged();
}

void DeviceList::removeAt(size_t i) {
    // A position that is not in the list changes nothing and sends no signal.
    if (i >= entries_.size()) {
        return;
    }
    beginRemoveRows({}, static_cast<int>(i), static_cast<int>(i));
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(i));
    endRemoveRows();
    emit polledChanged();
}

void DeviceList::clear() {
    // Clearing an empty list neither resets the views nor reports a change in what is polled.
    if (entries_.empty()) {
        return;
    }
    beginResetModel();
    entries_.clear();
    endResetModel();
    emit polledChanged();
}

void DeviceList::notePoll(const PollReport& report, int64_t sampleUtc,
                          std::optional<float> pressure, std::optional<float> temperature) {
    for (size_t i = 0; i < entries_.size(); ++i) {
        Entry& entry = entries_[i];
        if (entry.address != report.device.address || entry.rate != report.device.rate) {
            // The search goes on after a match too, since a device may have several rows.
            continue;
        }
        entry.state = report.state;
        // The counts are taken over from the report as they stand, not added to those here.
        entry.answers = report.answers;
        entry.misses = report.misses;
        // The values are taken as a pair. If either is missing, the earlier pair and its time stay
        // and the row turns stale, so a row does not mix readings of two polls.
        if (pressure && temperature) {
            entry.pressure = pressure;
            entry.temperature = temperature;
            entry.lastAnswerUtc = sampleUtc;
            entry.stale = false;
        } else {
            entry.stale = true;
        }
        rowChanged(i);
    }
}

void DeviceList::noteIdentity(PolledDevice device, std::optional<uint16_t> model,
                              std::optional<uint16_t> serialNumber) {
    for (size_t i = 0; i < entries_.size(); ++i) {
        Entry& entry = entries_[i];
        if (entry.address != device.address || entry.rate != device.rate) {
            continue;
        }
        // What was not read this time leaves an earlier value as it was.
        if (model) {
            entry.model = model;
        }
        if (serialNumber) {
            entry.serialNumber = serialNumber;
        }
        // Set even if neither number came, which tells "asked, none known" from "not asked yet".
        entry.identityRead = true;
        rowChanged(i);
    }
}

// Readings, their time and the identity are kept, so the table can still show the last values with
// their age.
void DeviceList::markAllStale() {
    for (size_t i = 0; i < entries_.size(); ++i) {
        entries_[i].stale = true;
        entries_[i].answers = 0;
        entries_[i].misses = 0;
        entries_[i].state.reset();
        rowChanged(i);
    }
}

void DeviceList::rowChanged(size_t i) {
    // No roles are named, which in Qt means all of them, so sort values and the stale flag are
    // refreshed along with the text.
    emit dataChanged(index(static_cast<int>(i), 0), index(static_cast<int>(i), ColumnCount - 1));
}

int64_t DeviceList::nowUtc() const {
    return now_ ? *now_ : QDateTime::currentSecsSinceEpoch();
}

QString DeviceList::stateText(std::optional<LineOutcome> state) {
    return state ? QString::fromStdString(LineOutcomeText(*state)) : QString();
}

int DeviceList::rowCount(const QModelIndex& parent) const {
    // A valid parent is a cell, and cells of a flat table have no children.
    return parent.isValid() ? 0 : static_cast<int>(entries_.size());
}

int DeviceList::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

namespace {

// "12 с", "3 мин", "2 ч": how long ago a stale value was read.
QString ageText(int64_t seconds) {
    if (seconds < 60) {
        // A sample time ahead of the clock gives a negative age, shown as 0. Larger units are
        // rounded down: 150 s read as 2 minutes, 7199 s as 1 hour.
        return QStringLiteral("%1 с").arg(std::max<int64_t>(seconds, 0));
    }
    if (seconds < 3600) {
        return QStringLiteral("%1 мин").arg(seconds / 60);
    }
    return QStringLiteral("%1 ч").arg(seconds / 3600);
}

}  // namespace

QString DeviceList::valueText(float value) {
    // Six significant digits without trailing zeros: 101.5 stays "101.5", and 1234567 becomes
    // "1.23457e+06".
    return QString::asprintf("%.6g", static_cast<double>(value));
}

QString DeviceList::staleValueText(float value, int64_t ageSeconds) {
    return QStringLiteral("%1 (%2 назад)").arg(valueText(value), ageText(ageSeconds));
}

QVariant DeviceList::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= static_cast<int>(entries_.size())) {
        return {};
    }
    const Entry& e = entries_[static_cast<size_t>(index.row())];
    const bool valueColumn =
        index.column() == PressureColumn || index.column() == TemperatureColumn;
    // Needs a reading to be stale: a device that has not answered yet has empty cells and no age
    // to count from.
    const bool staleValue = valueColumn && e.stale && e.lastAnswerUtc.has_value();
    if (role == StaleRole) {
        return staleValue;
    }
    // Shared by the pressure and temperature columns. Sorting gets the bare number even for a
    // stale value, as the text with its age would not sort by size. The age is counted anew at
    // each call.
    auto value = [&](const std::optional<float>& v) -> QVariant {
        if (!v) {
            return {};
        }
        if (role == SortRole) {
            return static_cast<double>(*v);
        }
        if (staleValue) {
            return staleValueText(*v, nowUtc() - *e.lastAnswerUtc);
        }
        return valueText(*v);
    };
    if (role != Qt::DisplayRole && role != SortRole) {
        return {};
    }
    switch (index.column()) {
        case AddressColumn:
            // Sorted as a number, because as text "10" would come before "9".
            return role == SortRole ? QVariant(e.address) : QVariant(QString::number(e.address));
        case LineColumn:
            return e.line;
        case SerialColumn:
            return e.serialNumber ? QVariant(*e.serialNumber) : QVariant();
        case ModelColumn:
            return e.model ? QVariant(*e.model) : QVariant();
        case PressureColumn:
            return value(e.pressure);
        case TemperatureColumn:
            return value(e.temperature);
        case StateColumn:
            return stateText(e.state);
        case LastAnswerColumn:
            if (!e.lastAnswerUtc) {
                return {};
            }
            if (role == SortRole) {
                // Seconds sort by time, whereas the text shown begins with the day and would put
                // 02.01.2024 after 01.02.2024.
                return static_cast<qlonglong>(*e.lastAnswerUtc);
            }
            return QDateTime::fromSecsSinceEpoch(*e.lastAnswerUtc).toString("dd.MM.yyyy HH:mm:ss");
        case CountsColumn:
            if (role == SortRole) {
                // Sorting goes by the answers alone; the misses do not count.
                return static_cast<qulonglong>(e.answers);
            }
            return QStringLiteral("%1 / %2").arg(e.answers).arg(e.misses);
        default:
            return {};
    }
}

QVariant DeviceList::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) {
        // Row headers and other roles are left to Qt's defaults, which number the rows from 1.
        return QAbstractTableModel::headerData(section, orientation, role);
    }
    switch (section) {
        case AddressColumn:
            return QStringLiteral("Адрес");
        case LineColumn:
            return QStringLiteral("Идентификация");
        case SerialColumn:
            return QStringLiteral("Серийный номер");
        case ModelColumn:
            return QStringLiteral("Модель");
        case PressureColumn:
            return QStringLiteral("Давление (кПа)");
        case TemperatureColumn:
            return QStringLiteral("Температура ('С)");
        case StateColumn:
            return QStringLiteral("Состояние");
        case LastAnswerColumn:
            return QStringLiteral("Последний ответ");
        case CountsColumn:
            return QStringLiteral("Ответы / пропуски");
        default:
            return {};
    }
}
