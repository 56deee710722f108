// The window's and vornctl's words for the link's failures and questions.

#include <gtest/gtest.h>

#include "texts/LinkTexts.h"

namespace {

// Each step at which opening can stop has its own text, so the message tells how far the opening
// got.
TEST(LinkTexts, EachStepOfOpeningHasItsFailureText) {
    const std::pair<PortStep, const char*> rows[] = {
        {PortStep::Open, "Ошибка открытия порта!"},
        {PortStep::Settings, "Ошибка заполнения структуры DCB"},
        {PortStep::Timeouts, "Ошибка настройки таймаутов"},
        {PortStep::Purge, "Ошибка очистки очереди порта"},
    };
    for (const auto& [step, text] : rows) {
        EXPECT_EQ(PortStepText(step), text);
    }
}

// Several outcomes share words on purpose of the table: an exception and a foreign reply both read
// "Нет ответа", just like silence, while a damaged reply keeps its own text. The two gateway
// outcomes are told apart from each other and from plain silence.
TEST(LinkTexts, EachOutcomeHasItsWords) {
    const std::pair<LineOutcome, const char*> rows[] = {
        {LineOutcome::Answered, "Нет ошибок"},
        {LineOutcome::NoAnswer, "Нет ответа"},
        {LineOutcome::DamagedReply, "Ошибка CRC"},
        {LineOutcome::Exception, "Нет ответа"},
        {LineOutcome::ForeignReply, "Нет ответа"},
        {LineOutcome::BackedOff, "опрос реже"},
        {LineOutcome::PortLost, "Порт потерян"},
        {LineOutcome::GatewayNoPath, "Шлюз: нет пути к датчику"},
        {LineOutcome::GatewayNoAnswer, "Шлюз: датчик не ответил"},
    };
    for (const auto& [outcome, text] : rows) {
        // The number of the outcome is added on failure, because the shared texts alone would not
        // tell which row broke.
        EXPECT_EQ(LineOutcomeText(outcome), text) << static_cast<int>(outcome);
    }
}

// Exception 1, an illegal function in Modbus, gets a sentence saying the request is not supported.
// Code 4 gets the general sentence with its number in it.
TEST(LinkTexts, ARefusedIdentificationSaysWhy) {
    EXPECT_EQ(ProbeRefusalText(0x01),
              "Запрос идентификации (функция 17) не принят: шлюз или датчик его не поддерживает");
    EXPECT_EQ(ProbeRefusalText(0x04), "Запрос идентификации (функция 17) отклонён: исключение 4");
}

// None gives an empty text. Other has only a general line, without an error number.
TEST(LinkTexts, EachReasonHasItsLine) {
    const std::pair<OpenFailure, const char*> rows[] = {
        {OpenFailure::None, ""},
        {OpenFailure::NoAccess, "Нет доступа к порту: добавьте пользователя в группу dialout"},
        {OpenFailure::Busy, "Порт занят другой программой"},
        {OpenFailure::NoSuchPort, "Такого порта нет"},
        {OpenFailure::NotAPort, "Это не последовательный порт"},
        {OpenFailure::Other, "Системная ошибка"},
    };
    for (const auto& [reason, text] : rows) {
        EXPECT_EQ(OpenFailureText(reason), text);
    }
}

// The first text lists the accepted schemes and the last one the port range, so a change to either
// in the address rules has to be made here too.
TEST(LinkTexts, EachAddressFaultHasItsLine) {
    const std::pair<AddressFault, const char*> rows[] = {
        {AddressFault::UnknownScheme,
         "Неизвестный вид адреса: нужен socket://, rfc2217:// или modbus-tcp://"},
        {AddressFault::NoHost, "В адресе нет имени узла"},
        {AddressFault::BadPort, "В адресе нет номера порта от 1 до 65535"},
    };
    for (const auto& [fault, text] : rows) {
        EXPECT_EQ(AddressFaultText(fault), text);
    }
}

// The value 3 lies outside the named kinds and must give an empty question rather than one that
// belongs to another calibration.
TEST(LinkTexts, EachCalibrationHasItsQuestion) {
    const std::pair<CalibrationKind, const char*> rows[] = {
        {CalibrationKind::Zero, "Вы точно хотите произвести калибровку нуля?"},
        {CalibrationKind::Range, "Вы точно хотите произвести калибровку диапазона?"},
        {CalibrationKind::Factory, "Вы точно хотите восстановить заводскую калибровку?"},
        {static_cast<CalibrationKind>(3), ""},
    };
    for (const auto& [kind, text] : rows) {
        EXPECT_EQ(CalibrationQuestion(kind), text);
    }
}

}  // namespace
