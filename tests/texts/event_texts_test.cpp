// The audit trail's words as the window and the report show them.
#include <gtest/gtest.h>

#include "texts/EventTexts.h"

namespace {

// Pairs each outcome word with its exact Russian text. The last row pins the fallback: a word
// without a translation comes back unchanged rather than empty, so records with new words still
// read.
TEST(EventTexts, EveryOutcomeWordHasItsRussianText) {
    const std::pair<const char*, const char*> cases[] = {
        {EventOutcome::Ok, "выполнено"},
        {EventOutcome::NoAnswer, "нет ответа"},
        {EventOutcome::Damaged, "ошибка CRC"},
        {EventOutcome::Refused, "отказ датчика"},
        {EventOutcome::PortLost, "порт потерян"},
        {EventOutcome::AddressTaken, "адрес занят другим датчиком"},
        {EventOutcome::AfterRestart, "после повторного включения"},
        {EventOutcome::NotSupported, "не предусмотрено для модели"},
        // A word of a newer program stays readable as it is.
        {"overheated", "overheated"},
    };
    // The word is added to the failure message, which tells which row of the table broke.
    for (const auto& [word, text] : cases) {
        EXPECT_EQ(EventOutcomeText(word), text) << word;
    }
}

// Covers two enumerations and the yes-or-no verdict.
TEST(EventTexts, KindsRunsAndVerdicts) {
    EXPECT_EQ(EventKindText(DeviceEventKind::AddressChange), "Изменение адреса");
    EXPECT_EQ(EventKindText(DeviceEventKind::ZeroCalibration), "Калибровка нуля");
    EXPECT_EQ(EventKindText(DeviceEventKind::PointCheck), "Проверка по точке");
    // 42 has no name in the enumeration, so the number itself must appear in the text, where a
    // blank would hide the event.
    EXPECT_EQ(EventKindText(static_cast<DeviceEventKind>(42)), "Событие 42");
    EXPECT_EQ(PointRunText(PointCheckResult::Run::AsFound), "как найдено");
    EXPECT_EQ(PointRunText(PointCheckResult::Run::AsLeft), "как оставлено");
    EXPECT_EQ(PointVerdictText(true), "годен");
    EXPECT_EQ(PointVerdictText(false), "не годен");
}

}  // namespace
