/*
 * Turns the outcome of a device command into the sentence shown to the user, and builds the
 * questions asked before a change. The address and rate texts have their own wording, with one
 * general failure sentence for the outcomes that break out of the switch. Calibration borrows its
 * failure wording from the line's texts. Nothing here keeps state, so each result depends on the
 * arguments alone.
 */
#include "texts/ConfigurationTexts.h"

#include "texts/LinkTexts.h"

std::string AddressChangeText(CommandOutcome outcome) {
    switch (outcome) {
        case CommandOutcome::Done:
            return "Адрес устройства изменен.";
        case CommandOutcome::AfterRestart:
            return "Изменения вступят в силу после повторного включения датчика";
        case CommandOutcome::AddressTaken:
            return "Устройство с таким номером уже есть в сети";
        // An empty string means there is nothing to say, so a caller must check for it before
        // showing the text.
        case CommandOutcome::Damaged:
            return {};
        case CommandOutcome::NoAnswer:
        case CommandOutcome::NotSupported:
        case CommandOutcome::PortLost:
            break;
    }
    return "Программе не удалось изменить адрес устройства. Убедитесь в надежности аппаратуры и "
           "попробуйте еще раз";
}

std::string BaudChangeText(CommandOutcome outcome) {
    switch (outcome) {
        // Both outcomes get the same sentence, which already says that the new rate takes effect
        // after the sensor is switched on again.
        case CommandOutcome::Done:
        case CommandOutcome::AfterRestart:
            return "Скорость установлена. Изменения вступять в силу после повторного включения "
                   "датчика";
        case CommandOutcome::NotSupported:
            return "Для этой модели изменение скорости передачи не предусмотрено";
        case CommandOutcome::AddressTaken:
        case CommandOutcome::NoAnswer:
        case CommandOutcome::Damaged:
        case CommandOutcome::PortLost:
            break;
    }
    return "Неудалось установить выбранную скорость";
}

std::string CalibrationOutcomeText(CalibrationKind kind, CommandOutcome outcome) {
    if (outcome == CommandOutcome::PortLost) {
        return LineOutcomeText(LineOutcome::PortLost);
    }
    // Every failure but a lost port reads as no answer here, damaged replies and unsupported
    // commands included. Past this point the outcome is Done, so only the kind is left to choose
    // by.
    if (outcome != CommandOutcome::Done) {
        return LineOutcomeText(LineOutcome::NoAnswer);
    }
    switch (kind) {
        case CalibrationKind::Zero:
            return "Калибровка нуля выполнена";
        case CalibrationKind::Range:
            return "Калибровка диапазона выполнена";
        case CalibrationKind::Factory:
            return "Заводская калибровка восстановлена";
    }
    return {};
}

// std::to_string promotes the uint8_t to int, so address 5 appears as the digit 5 and not as a
// character code.
std::string AddressChangeQuestion(uint8_t address, uint8_t newAddress) {
    return "Вы точно хотите изменить адрес датчика " + std::to_string(address) + " на " +
           std::to_string(newAddress) + "?";
}

std::string BaudChangeQuestion(uint8_t address, uint32_t rate) {
    return "Вы точно хотите установить датчику " + std::to_string(address) + " скорость передачи " +
           std::to_string(rate) + "?";
}
