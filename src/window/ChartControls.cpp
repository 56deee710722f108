#include "window/ChartControls.h"

#include "recording/MeasurementHistory.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <optional>
#include <string>

namespace chart_controls {

int timeLabelOffset(int timeScale, int j) {
    const float secondsPerColumn = static_cast<float>(timeScale) / 300.0f;
    return static_cast<int>(static_cast<float>(75 * j) * secondsPerColumn);
}

bool inLightPenArea(const QPoint& point) {
    // QRect::contains() would do, but the bounds are spelled out: the right
    // and bottom edges are outside.
    return point.x() >= kLightPenArea.left() &&
           point.x() < kLightPenArea.left() + kLightPenArea.width() &&
           point.y() >= kLightPenArea.top() &&
           point.y() < kLightPenArea.top() + kLightPenArea.height();
}

int penSampleAt(int x, int frozenOffset, int timeScale) {
    const float secondsPerColumn = static_cast<float>(timeScale) / 300.0f;
    const float sample =
        static_cast<float>(300 - frozenOffset) - secondsPerColumn * static_cast<float>(760 - x);
    return static_cast<int>(sample);
}

namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Length of the run of digits at `pos`.
size_t digitsAt(const std::string& s, size_t pos) {
    size_t n = 0;
    while (pos + n < s.size() && isDigit(s[pos + n])) {
        ++n;
    }
    return n;
}

// The longest decimal number at the start of `s` (after white space),
// without its sign; nullopt when there is none. `negative` tells the sign.
std::optional<std::string> leadingNumber(const std::string& s, bool& negative) {
    size_t pos = 0;
    while (pos < s.size() && (s[pos] == ' ' || (s[pos] >= '\t' && s[pos] <= '\r'))) {
        ++pos;
    }
    negative = false;
    if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
        negative = s[pos] == '-';
        ++pos;
    }
    const size_t start = pos;
    const size_t whole = digitsAt(s, pos);
    pos += whole;
    size_t fraction = 0;
    if (pos < s.size() && s[pos] == '.') {
        fraction = digitsAt(s, pos + 1);
        if (whole + fraction > 0) {
            pos += 1 + fraction;
        }
    }
    if (whole + fraction == 0) {
        return std::nullopt;
    }
    // An exponent counts only with at least one digit.
    if (pos < s.size() && (s[pos] == 'e' || s[pos] == 'E')) {
        size_t e = pos + 1;
        if (e < s.size() && (s[e] == '+' || s[e] == '-')) {
            ++e;
        }
        const size_t exponent = digitsAt(s, e);
        if (exponent > 0) {
            pos = e + exponent;
        }
    }
    return s.substr(start, pos - start);
}

}  // namespace

double scaleEditValue(const QString& text) {
    // Characters beyond the first seven are not read; the rest is plain
    // ASCII or no number at all.
    const std::string head = text.left(7).toStdString();
    bool negative = false;
    const std::optional<std::string> number = leadingNumber(head, negative);
    if (!number) {
        return 0.0;
    }
    double value = 0.0;
    const std::errc error =
        std::from_chars(number->data(), number->data() + number->size(), value).ec;
    if (error == std::errc::result_out_of_range) {
        // Too large is infinite, too small is zero, as the C library has it.
        const bool tiny =
            number->find("e-") != std::string::npos || number->find("E-") != std::string::npos;
        value = tiny ? 0.0 : std::numeric_limits<double>::infinity();
    } else if (error != std::errc()) {
        return 0.0;
    }
    return negative ? -value : value;
}

QString penReadoutText(const COleDateTime& time, float pressure, float temperature) {
    QString text = QString::fromStdString(time.Format("%H:%M:%S")) + QStringLiteral("  ");
    // A gap stores no value in either field.
    if (isNoValue(pressure)) {
        return text + QStringLiteral("нет ответа");
    }
    return text + QString::asprintf("%.6g", static_cast<double>(pressure)) +
           QStringLiteral(" кПа  ") + QString::asprintf("%.6g", static_cast<double>(temperature)) +
           QStringLiteral(" °C");
}

QString valueLabelText(double value) {
    return QString::asprintf("%g", static_cast<double>(static_cast<float>(value)));
}

}  // namespace chart_controls
