/*
 * Maps the codes that the link reports to the Russian texts shown to the user. Each function
 * depends on its argument alone. The switches over enumerations have no default branch, which lets
 * a compiler warn when a new value is not handled; a value outside the enumeration falls through
 * to the return after the switch.
 */
#include "texts/LinkTexts.h"

std::string LineOutcomeText(LineOutcome outcome) {
    switch (outcome) {
        case LineOutcome::Answered:
            return "Нет ошибок";
        case LineOutcome::DamagedReply:
            return "Ошибка CRC";
        // These three share the closing text, so a device that answered with an exception reads
        // the same as a silent one.
        case LineOutcome::NoAnswer:
        case LineOutcome::Exception:
        case LineOutcome::ForeignReply:
            break;
        case LineOutcome::BackedOff:
            return "опрос реже";
        case LineOutcome::PortLost:
            return "Порт потерян";
        case LineOutcome::GatewayNoPath:
            return "Шлюз: нет пути к датчику";
        case LineOutcome::GatewayNoAnswer:
            return "Шлюз: датчик не ответил";
    }
    return "Нет ответа";
}

// Exception 1 is Modbus's "illegal function", so it is worded as lack of support and not as a
// failure. Other codes are shown in decimal: 0x0B gives "исключение 11".
std::string ProbeRefusalText(uint8_t code) {
    if (code == 0x01) {
        return "Запрос идентификации (функция 17) не принят: шлюз или датчик его не поддерживает";
    }
    return "Запрос идентификации (функция 17) отклонён: исключение " + std::to_string(code);
}

std::string PortStepText(PortStep step) {
    switch (step) {
        case PortStep::Open:
            return "Ошибка открытия порта!";
        case PortStep::Settings:
            return "Ошибка заполнения структуры DCB";
        case PortStep::Timeouts:
            return "Ошибка настройки таймаутов";
        case PortStep::Purge:
            return "Ошибка очистки очереди порта";
    }
    // A step outside the enumeration gets the same words as a failed open, so the caller never
    // receives an empty text.
    return "Ошибка открытия порта!";
}

std::string OpenFailureText(OpenFailure reason) {
    switch (reason) {
        case OpenFailure::None:
            // Empty means that there is nothing to report, while Other breaks out to the general
            // text; a caller can thus tell success from an unknown cause.
            return {};
        case OpenFailure::NoAccess:
            return "Нет доступа к порту: добавьте пользователя в группу dialout";
        case OpenFailure::Busy:
            return "Порт занят другой программой";
        case OpenFailure::NoSuchPort:
            return "Такого порта нет";
        case OpenFailure::NotAPort:
            return "Это не последовательный порт";
        case OpenFailure::Other:
            break;
    }
    return "Системная ошибка";
}

std::string AddressFaultText(AddressFault fault) {
    switch (fault) {
        case AddressFault::UnknownScheme:
            return "Неизвестный вид адреса: нужен socket://, rfc2217:// или modbus-tcp://";
        case AddressFault::NoHost:
            return "В адресе нет имени узла";
        case AddressFault::BadPort:
            return "В адресе нет номера порта от 1 до 65535";
    }
    // An unknown fault gives an empty text, not a general one as in PortStepText().
    return {};
}

std::string CalibrationQuestion(CalibrationKind kind) {
    switch (kind) {
        case CalibrationKind::Zero:
            return "Вы точно хотите произвести калибровку нуля?";
        case CalibrationKind::Range:
            return "Вы точно хотите произвести калибровку диапазона?";
        case CalibrationKind::Factory:
            return "Вы точно хотите восстановить заводскую калибровку?";
    }
    return {};
}
