#pragma once

#include <QAbstractTableModel>
#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

#include "line/LineOwner.h"

// The devices of the line, once: the connection list shows its line texts,
// the all-devices table every column, and the owner of the line polls what
// it lists. Line i of the connection list is entry i. Besides the address
// behind a line, an entry keeps the rate it answers at (0: the port's own)
// and what the polling last learnt of it.
//
// Main thread only.
class DeviceList : public QAbstractTableModel {
    Q_OBJECT
  public:
    enum Column {
        AddressColumn,
        LineColumn,  // the line's text: "12 (ABCD)", or the typed address
        SerialColumn,
        ModelColumn,
        PressureColumn,
        TemperatureColumn,
        StateColumn,
        LastAnswerColumn,
        CountsColumn,
        ColumnCount
    };
    // The value behind a cell for sorting (numbers as numbers, times as
    // seconds); DisplayRole is what the user reads.
    static constexpr int SortRole = Qt::UserRole;
    // True for a value whose device has not answered since it was read.
    static constexpr int StaleRole = Qt::UserRole + 1;

    struct Entry {
        QString line;
        uint8_t address = 0;
        uint32_t rate = 0;
        std::optional<uint16_t> model;
        std::optional<uint16_t> serialNumber;
        bool identityRead = false;      // asked once since listed: a serial number is known or none
        std::optional<float> pressure;  // truncated, as the form shows them
        std::optional<float> temperature;
        std::optional<LineOutcome> state;  // none before its first poll
        std::optional<int64_t> lastAnswerUtc;
        bool stale = false;  // the last poll gave no value
        uint64_t answers = 0;
        uint64_t misses = 0;
    };

    explicit DeviceList(QObject* parent = nullptr) : QAbstractTableModel(parent) {}

    size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    uint8_t at(size_t i) const { return entries_.at(i).address; }
    uint32_t rateAt(size_t i) const { return entries_.at(i).rate; }
    const Entry& entry(size_t i) const { return entries_.at(i); }
    QString lineText(size_t i) const { return entries_.at(i).line; }
    PolledDevice device(size_t i) const { return {at(i), rateAt(i)}; }
    // The first entry of a device; null when it is not listed.
    const Entry* find(PolledDevice device) const {
        for (const Entry& entry : entries_) {
            if (entry.address == device.address && entry.rate == device.rate) {
                return &entry;
            }
        }
        return nullptr;
    }
    std::vector<uint8_t> addresses() const {
        std::vector<uint8_t> all;
        for (const Entry& entry : entries_) {
            all.push_back(entry.address);
        }
        return all;
    }
    // What the owner of the line polls, in list order; an address listed
    // twice at the same rate is polled once.
    std::vector<PolledDevice> polledDevices() const;

    void append(const QString& line, uint8_t address, uint32_t rate = 0);
    void insert(size_t i, const QString& line, uint8_t address, uint32_t rate = 0);
    void removeAt(size_t i);
    void clear();

    // A poll's outcome for every entry of its device. `sampleUtc` is the
    // sample's time; values are the truncated ones.
    void notePoll(const PollReport& report, int64_t sampleUtc, std::optional<float> pressure,
                  std::optional<float> temperature);
    void noteIdentity(PolledDevice device, std::optional<uint16_t> model,
                      std::optional<uint16_t> serialNumber);
    // The port has gone or changed: no value is live any more, counts start again.
    void markAllStale();

    // The clock the ages of stale values are counted against (tests set it).
    void setNow(std::optional<int64_t> utc) { now_ = utc; }

    // The text of a state as the table shows it.
    static QString stateText(std::optional<LineOutcome> state);
    // A value as the table shows it ("%.6g"), and one read `ageSeconds` ago
    // whose device has not answered since: "101.32 (12 с назад)".
    static QString valueText(float value);
    static QString staleValueText(float value, int64_t ageSeconds);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

  signals:
    // What is polled has changed (an entry added or removed, or its rate).
    void polledChanged();

  private:
    void rowChanged(size_t i);
    int64_t nowUtc() const;

    std::vector<Entry> entries_;
    std::optional<int64_t> now_;
};
