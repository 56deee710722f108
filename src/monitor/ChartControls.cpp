#include "monitor/ChartControls.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <algorithm>
#include <charconv>
#include <limits>
#include <optional>
#include <string>

#include "app/CTolmexView.h"
#include "monitor/Graphic.h"
#include "network/PollingCycle.h"

namespace chart_controls {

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

QString valueLabelText(double value) {
    return QString::asprintf("%g", static_cast<double>(static_cast<float>(value)));
}

}  // namespace chart_controls

using namespace chart_controls;

void CTolmexView::OnLightPen() {
    const bool on = lightPenBox->isChecked();
    backButton->setEnabled(on);
    forwardButton->setEnabled(on);
    if (on) {
        chart->freeze();
    } else {
        chart->unfreeze();
    }
    // The picture changes at the next click, scroll, scale change or tick.
    penReadout->hide();
}

void CTolmexView::OnLButtonDown(const QPoint& pos) {
    if (!lightPenBox->isChecked() || !inLightPenArea(pos)) {
        return;
    }
    chart->penSample = penSampleAt(pos.x(), chart->frozenOffset, chart->timeScale);
    // A number beyond the samples of the switch, or one the ring has
    // overwritten since, has no reading.
    const std::optional<size_t> index = chart->frozenSampleIndex(chart->penSample);
    if (index) {
        penReadout->setGeometry(pos.x() - 60, 5, 170, 15);
        penReadout->show();
        // A gap shows its stored value as it is.
        const double pressure = chart->history().pressure(*index);
        penReadout->setText(QStringLiteral("Давление: ") + QString::asprintf("%g", pressure));
    } else {
        penReadout->clear();
    }
    chart->repaint();
}

namespace {

// Scrolls the frozen picture ten samples: +1 back in time (the trace moves
// right), -1 forward.
void scrollFrozenPicture(CTolmexView& view, int direction) {
    Graphic& chart = *view.chart;
    // The time axis as the polling writes it, from the moved right edge.
    view.rightEdgeTime = view.rightEdgeTime.addSeconds(-10 * direction);
    const int labels = static_cast<int>(view.timeLabels.size());
    for (int j = 0; j < labels; ++j) {
        const COleDateTime shown =
            view.rightEdgeTime.addSeconds(-timeLabelOffset(chart.timeScale, j));
        view.timeLabels[static_cast<size_t>(labels - 1 - j)]->setText(
            QString::fromStdString(shown.Format("%H:%M:%S")));
    }
    chart.scroll(10 * direction, 0);
    chart.scrollFrozen(direction);

    // The readout follows the cursor by ten samples' worth of columns.
    QLabel& readout = *view.penReadout;
    const int step = 3000 / std::max(chart.timeScale, 1);
    readout.setGeometry(readout.x() + direction * step, 5, 120, 15);
    readout.show();
    const int left = readout.x();
    const int right = left + readout.width();
    readout.setVisible(left > kReadoutLeftLimit && right < kReadoutRightLimit);

    view.repaint(kChartArea);
}

}  // namespace

void CTolmexView::OnBack() {
    scrollFrozenPicture(*this, +1);
}

void CTolmexView::OnForward() {
    scrollFrozenPicture(*this, -1);
}

namespace {

// The labels beside the grid lines at three quarters, half and a quarter of
// the height, top to bottom.
void showScaleLabels(CTolmexView& view) {
    const float bottom = view.chart->scaleBottom;
    const float span = view.chart->scaleTop - bottom;
    view.valueLabels[0]->setText(valueLabelText(bottom + double{span * 3} * 0.25));
    view.valueLabels[1]->setText(valueLabelText(bottom + double{span} * 0.5));
    view.valueLabels[2]->setText(valueLabelText(bottom + double{span} * 0.25));
}

}  // namespace

void CTolmexView::OnScaleTopChanged() {
    chart->scaleTop = static_cast<float>(scaleEditValue(scaleTopEdit->text()));
    showScaleLabels(*this);
    chart->repaint();
}

void CTolmexView::OnScaleBottomChanged() {
    chart->scaleBottom = static_cast<float>(scaleEditValue(scaleBottomEdit->text()));
    showScaleLabels(*this);
    chart->repaint();
}

void CTolmexView::OnTimeScaleChanged() {
    // A refused text leaves timeScaleValue as it was, and the scale follows it.
    updateData(true);
    chart->timeScale = timeScaleValue > 0 ? timeScaleValue : 1;
    chart->repaint();
}
