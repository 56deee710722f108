#pragma once

#include <QString>
#include <cstdint>
#include <optional>
#include <variant>

#include "link/LineOutcome.h"
#include "link/Transactions.h"

// The port is closed: there is no line to search.
struct PortNotOpen {
    bool operator==(const PortNotOpen&) const = default;
};

// One address of a search probed, and how.
struct SearchReport {
    uint8_t address = 0;
    ProbeResult::Outcome outcome = ProbeResult::Outcome::NoAnswer;
    // The identification request was refused with this exception code:
    // something answers there, but it says nothing of what it is.
    std::optional<uint8_t> refusal;

    bool operator==(const SearchReport&) const = default;
};

// What the status bar's link pane says of the line: nothing, how the
// selected device's last exchange went (PortLost once the port has gone),
// a closed port, or a search's latest step.
struct LinkState {
    std::variant<std::monostate, LineEvent, PortNotOpen, SearchReport> is;

    bool portLost() const {
        const LineEvent* event = std::get_if<LineEvent>(&is);
        return event && event->outcome == LineOutcome::PortLost;
    }
    bool operator==(const LinkState&) const = default;
};

// The pane's text: empty for nothing, the outcome's words, "Порт не
// открыт", or "%i : Нет ошибок", "%i : Нет ответа", "%i : Ошибка CRC".
QString linkStateText(const LinkState& state);
