/*
 * Turns a link state into the status pane's words by testing the variant one alternative at a
 * time; a search report goes on to a helper that formats address and result.
 */
#include "devices/LinkState.h"

#include "texts/LinkTexts.h"

namespace {

QString searchReportText(const SearchReport& report) {
    // Tested before the outcome, because a refusal arrives with the outcome Identified and would
    // otherwise read as no error.
    if (report.refusal) {
        return QStringLiteral("%1 : %2")
            .arg(report.address)
            .arg(QString::fromStdString(ProbeRefusalText(*report.refusal)));
    }
    switch (report.outcome) {
        case ProbeResult::Outcome::Identified:
            return QStringLiteral("%1 : Нет ошибок").arg(report.address);
        case ProbeResult::Outcome::NoAnswer:
            return QStringLiteral("%1 : Нет ответа").arg(report.address);
        case ProbeResult::Outcome::Damaged:
            // Leaves the switch for the return below, so every path yields a text.
            break;
    }
    return QStringLiteral("%1 : Ошибка CRC").arg(report.address);
}

}  // namespace

QString linkStateText(const LinkState& state) {
    if (const auto* event = std::get_if<LineEvent>(&state.is)) {
        return QString::fromStdString(LineOutcomeText(event->outcome));
    }
    if (std::holds_alternative<PortNotOpen>(state.is)) {
        return QStringLiteral("Порт не открыт");
    }
    if (const auto* report = std::get_if<SearchReport>(&state.is)) {
        return searchReportText(*report);
    }
    return {};
}
