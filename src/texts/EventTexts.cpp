/*
 * Gives the Russian wording for the audit trail's event kinds, outcomes, check runs and verdicts.
 * Kinds and runs are enumerations, while outcomes are words held as strings and looked up in a
 * table. A kind or outcome without a wording still yields readable text instead of an error.
 */
#include "texts/EventTexts.h"

std::string EventKindText(DeviceEventKind kind) {
    switch (kind) {
        case DeviceEventKind::AddressChange:
            return "Изменение адреса";
        case DeviceEventKind::BaudChange:
            return "Изменение скорости передачи";
        case DeviceEventKind::ZeroCalibration:
            return "Калибровка нуля";
        case DeviceEventKind::RangeCalibration:
            return "Калибровка диапазона";
        case DeviceEventKind::FactoryCalibration:
            return "Заводская калибровка";
        case DeviceEventKind::PointCheck:
            return "Проверка по точке";
    }
    // Reached for a value outside the cases above; a kind of 42 would read "Событие 42".
    return "Событие " + std::to_string(static_cast<int>(kind));
}

std::string EventOutcomeText(const std::string& outcome) {
    static const struct {
        const char* word;
        const char* text;
    } kTexts[] = {
        {EventOutcome::Ok, "выполнено"},
        {EventOutcome::NoAnswer, "нет ответа"},
        {EventOutcome::Damaged, "ошибка CRC"},
        {EventOutcome::Refused, "отказ датчика"},
        {EventOutcome::PortLost, "порт потерян"},
        {EventOutcome::AddressTaken, "адрес занят другим датчиком"},
        {EventOutcome::AfterRestart, "после повторного включения"},
        {EventOutcome::NotSupported, "не предусмотрено для модели"},
    };
    for (const auto& entry : kTexts) {
        // Compares the characters, not the pointers, so a word built at run time matches too. The
        // match is exact, including case.
        if (outcome == entry.word) {
            return entry.text;
        }
    }
    return outcome;
}

std::string PointRunText(PointCheckResult::Run run) {
    // Whatever is not AsLeft reads as found.
    return run == PointCheckResult::Run::AsLeft ? "как оставлено" : "как найдено";
}

std::string PointVerdictText(bool passed) {
    return passed ? "годен" : "не годен";
}
