/*
 * Lays a report out on A4 pages with QPainter and does so twice: once into a PDF writer whose
 * bytes go unused, to learn the page count, then on the real device with that count in its
 * footers. Both passes run through paintPages, which hands one PageFlow to the painters of
 * paragraphs, tables, chart panels and signatures in turn. The flow's y position is the state they
 * share: each asks for room, draws at y, then moves it down. Asking comes first because a page
 * that has been ended cannot be painted on again. Sizes are given in millimetres and points and
 * converted to the device's own units.
 */
#include "report/ReportPainter.h"

#include <QBuffer>
#include <QFont>
#include <QPageLayout>
#include <QPageSize>
#include <QPagedPaintDevice>
#include <QPainter>
#include <QPainterPath>
#include <QPdfWriter>

#include <algorithm>
#include <cmath>
#include <utility>

#include "report/ReportDocument.h"

namespace {

// The trend's own colours: the window's chart, on paper.
const QColor kChartBackground(0, 0, 0);
const QColor kChartGrid(0, 250, 0);
const QColor kChartTrace(255, 255, 0);

QString qs(const std::string& s) {
    return QString::fromStdString(s);
}

QFont reportFont(double points, bool bold = false) {
    QFont font;
    // Fonts with Cyrillic: Debian's DejaVu, and what Windows has.
    font.setFamilies({"DejaVu Sans", "Arial", "Liberation Sans", "Segoe UI"});
    font.setPointSizeF(points);
    font.setBold(bold);
    return font;
}

// Where the next line goes, and a new page when it would not fit; each page
// ends with its footer: the report, the serial number, "Лист N из M".
class PageFlow {
  public:
    PageFlow(QPainter& painter, QPagedPaintDevice& device, QString footer, int pages)
        : painter_(painter), device_(device), footer_(std::move(footer)), pages_(pages) {}

    double width() const { return device_.width(); }
    double y() const { return y_; }
    // There are 25.4 mm to an inch, so at 1200 dpi 10 mm come to about 472 units. The vertical
    // resolution is used for widths as well.
    double mm(double millimetres) const { return millimetres * device_.logicalDpiY() / 25.4; }
    int page() const { return page_; }

    // Turns to a new page when less than `height` is left above the footer. The test on y_ lets a
    // block taller than a page start at the top of one, without an empty page before it. The
    // footer is drawn before newPage(), while its page can still be painted. Read y() after this
    // call, not before: a page break sets it to 0.
    void need(double height) {
        if (y_ > 0 && y_ + height > bottom()) {
            endPage();
            device_.newPage();
            ++page_;
            y_ = 0;
        }
    }
    void advance(double height) { y_ += height; }

    // A paragraph across the page.
    void paragraph(const QString& text, const QFont& font, double spaceAfter) {
        painter_.setFont(font);
        // Measured in a box of the page's width and practically no limit in height, so the result
        // is the full height of the wrapped text.
        const QRectF bounds =
            painter_.boundingRect(QRectF(0, 0, width(), 1e6), Qt::TextWordWrap, text);
        need(bounds.height());
        painter_.drawText(QRectF(0, y_, width(), bounds.height()), Qt::TextWordWrap, text);
        y_ += bounds.height() + spaceAfter;
    }

    // Draws the footer in the lowest 5 mm of the page. need() calls it for a page that another
    // follows; the last page needs a call of its own.
    void endPage() {
        const QRectF line(0, device_.height() - mm(5), width(), mm(5));
        painter_.setPen(QPen(Qt::black, mm(0.15)));
        painter_.drawLine(line.topLeft(), line.topRight());
        painter_.setFont(reportFont(7));
        painter_.drawText(line, Qt::AlignLeft | Qt::AlignBottom, footer_);
        // In the counting pass pages_ is 0, so the page's own number stands in. The total printed
        // is thus not below the current page: page 3 reads "3 из 3".
        const int pages = std::max(pages_, page_);
        painter_.drawText(line, Qt::AlignRight | Qt::AlignBottom,
                          QStringLiteral("Лист %1 из %2").arg(page_).arg(pages));
    }

    QPainter& painter() { return painter_; }

  private:
    // The body stops 8 mm above the edge: 5 mm for the footer and 3 mm of space over its rule.
    double bottom() const { return device_.height() - mm(8); }

    QPainter& painter_;
    QPagedPaintDevice& device_;
    QString footer_;
    int pages_;
    int page_ = 1;
    double y_ = 0;
};

// The width `text` takes in `font`, as the painter will draw it.
double textWidth(QPainter& painter, const QFont& font, const QString& text) {
    // Measured with the painter that will draw, so the metrics are those of the output device at
    // its resolution and not of a screen.
    painter.setFont(font);
    return painter.boundingRect(QRectF(0, 0, 1e6, 1e6), Qt::TextSingleLine, text).width();
}

void paintTable(PageFlow& flow, const ReportTable& table) {
    QPainter& painter = flow.painter();
    if (!table.caption.empty()) {
        flow.paragraph(qs(table.caption), reportFont(9, true), flow.mm(1));
    }
    // A table without a header is a list of names and values and has two columns, however many
    // cells its rows hold.
    const bool nameValue = table.header.empty();
    const size_t columns = nameValue ? 2 : table.header.size();
    const double padding = flow.mm(1.2);
    // Widths after the longest text of each column; a table too wide for
    // the page gets a smaller type first, then each column gives up its
    // share and its texts wrap.
    QFont font;
    QFont headerFont;
    std::vector<double> widths;
    double total = 0;
    for (const double points : {8.0, 7.0}) {
        font = reportFont(points);
        headerFont = reportFont(points, true);
        widths.assign(columns, 0);
        // A name and value table has no header cells to read, so its widths start at 0 and come
        // from the rows alone.
        for (size_t c = 0; c < columns && !nameValue; ++c) {
            widths[c] = textWidth(painter, headerFont, qs(table.header[c]));
        }
        for (const auto& row : table.rows) {
            for (size_t c = 0; c < columns && c < row.size(); ++c) {
                widths[c] = std::max(widths[c], textWidth(painter, font, qs(row[c].text)));
            }
        }
        total = 0;
        for (double& w : widths) {
            // Padding on both sides, and half a millimetre of slack so that rounding does not wrap
            // a text that was measured on one line.
            w += 2 * padding + flow.mm(0.5);
            total += w;
        }
        // The first size that fits is kept. When neither does, the loop ends with the 7 point
        // fonts and widths, and the scale below does the rest.
        if (total <= flow.width()) {
            break;
        }
    }
    // Columns totalling 2000 units on a page 1500 wide get a scale of 0.75, and each keeps three
    // quarters of its width. A table that fits is not stretched.
    const double scale = total > flow.width() ? flow.width() / total : 1.0;
    if (nameValue) {
        // The value column takes what the name column leaves. With a page of 1000, a name of 200
        // and a value of 300, it becomes 800. The division undoes the scaling that the loop below
        // applies to both columns.
        widths[1] = std::max(widths[1] * scale, flow.width() - widths[0] * scale) / scale;
    }
    for (double& w : widths) {
        w *= scale;
    }

    // Draws one row in two passes: the first finds the tallest wrapped cell, the second draws all
    // cells at that height so their borders meet. `cells` must not be longer than `widths`.
    auto drawRow = [&](const std::vector<QString>& cells, const QFont& rowFont, bool shaded) {
        painter.setFont(rowFont);
        double height = 0;
        for (size_t c = 0; c < cells.size(); ++c) {
            const QRectF r = painter.boundingRect(QRectF(0, 0, widths[c] - 2 * padding, 1e6),
                                                  Qt::TextWordWrap, cells[c]);
            height = std::max(height, r.height());
        }
        height += 2 * padding;
        // A row is kept whole: it moves to the next page if it does not fit here. flow.y() is read
        // after this, as the break changes it.
        flow.need(height);
        double x = 0;
        for (size_t c = 0; c < cells.size(); ++c) {
            const QRectF cell(x, flow.y(), widths[c], height);
            if (shaded) {
                painter.fillRect(cell, QColor(235, 235, 235));
            }
            // A pen of width 0 is Qt's hairline, one device pixel wide at any resolution.
            painter.setPen(QPen(Qt::black, 0));
            painter.drawRect(cell);
            painter.drawText(cell.adjusted(padding, padding, -padding, -padding),
                             Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignVCenter, cells[c]);
            x += widths[c];
        }
        flow.advance(height);
    };

    if (!nameValue) {
        std::vector<QString> header;
        for (const std::string& h : table.header) {
            header.push_back(qs(h));
        }
        drawRow(header, headerFont, true);
    }
    for (const auto& row : table.rows) {
        std::vector<QString> cells;
        for (size_t c = 0; c < columns; ++c) {
            // A short row is filled up with blank cells so the grid stays complete; cells beyond
            // the last column are left out.
            cells.push_back(c < row.size() ? qs(row[c].text) : QString());
        }
        drawRow(cells, font, false);
    }
    flow.advance(flow.mm(1.5));
    if (!table.note.empty()) {
        flow.paragraph(qs(table.note), reportFont(9, true), flow.mm(1));
    }
    flow.advance(flow.mm(2));
}

// Scale: from the lowest to the highest value shown, a twentieth more on
// each side; a flat trace gets a span of one.
struct ChartScale {
    double bottom = 0, top = 1;
};

// Takes the lowest low and the highest high over the columns that have a value. `any` makes the
// first of them set both ends, so the initial zeros do not pull the scale down to 0. With no
// values at all the scale is 0 to 1.
ChartScale scaleOf(const std::vector<ChartColumn>& chart, bool pressure) {
    bool any = false;
    double low = 0, high = 0;
    for (const ChartColumn& c : chart) {
        if (!c.hasValue) {
            continue;
        }
        const double l = pressure ? c.pressureLow : c.temperatureLow;
        const double h = pressure ? c.pressureHigh : c.temperatureHigh;
        low = any ? std::min(low, l) : l;
        high = any ? std::max(high, h) : h;
        any = true;
    }
    if (!any) {
        return {};
    }
    if (high - low < 1e-6) {
        // Steady readings of 50 give 49.5 to 50.5, which puts the trace at mid-height and spares
        // rowOf a division by zero.
        return {low - 0.5, high + 0.5};
    }
    // Values from 100 to 120 give a margin of 1 and a scale from 99 to 121.
    const double margin = (high - low) / 20;
    return {low - margin, high + margin};
}

// One panel as the window draws its trend: black, a green grid of four by
// four, the values in yellow, no line into or out of a gap.
void paintPanel(PageFlow& flow, const ReportContent& content, bool pressure, const QString& title) {
    QPainter& painter = flow.painter();
    const double labelWidth = flow.mm(16);
    const double height = flow.mm(52);
    const double labelHeight = flow.mm(9);
    // Title, field and time labels are asked for together, 6 + 52 + 9 = 67 mm, so the title is not
    // parted from its chart by a page break.
    flow.need(flow.mm(6) + height + labelHeight);
    flow.paragraph(title, reportFont(9, true), flow.mm(1));
    const QRectF field(labelWidth, flow.y(), flow.width() - labelWidth, height);
    painter.fillRect(field, kChartBackground);
    painter.setPen(QPen(kChartGrid, flow.mm(0.2)));
    for (int i = 1; i < 4; ++i) {
        const double x = field.left() + field.width() * i / 4;
        const double y = field.top() + field.height() * i / 4;
        painter.drawLine(QPointF(x, field.top()), QPointF(x, field.bottom()));
        painter.drawLine(QPointF(field.left(), y), QPointF(field.right(), y));
    }
    const ChartScale scale = scaleOf(content.chart, pressure);
    // Device y grows downwards, so the value is measured up from the field's lower edge. On a
    // scale of 99 to 121, 110 falls at half the height.
    auto rowOf = [&](double v) {
        return field.bottom() - (v - scale.bottom) / (scale.top - scale.bottom) * field.height();
    };
    // Value labels at the grid's lines, as the window's five.
    painter.setPen(Qt::black);
    painter.setFont(reportFont(7));
    for (int i = 0; i <= 4; ++i) {
        const double v = scale.bottom + (scale.top - scale.bottom) * i / 4;
        const double y = rowOf(v);
        // The box is 5 mm high and centred on the grid line, and the text ends 1 mm short of the
        // field.
        painter.drawText(QRectF(0, y - flow.mm(2.5), labelWidth - flow.mm(1), flow.mm(5)),
                         Qt::AlignRight | Qt::AlignVCenter, qs(reportNumber(v, 2)));
    }
    const size_t n = content.chart.size();
    if (n > 0) {
        // Saved so that the clip to the field ends with the trace; otherwise it would cut off the
        // time labels below.
        painter.save();
        painter.setClipRect(field);
        painter.setPen(QPen(kChartTrace, flow.mm(0.25)));
        QPainterPath path;
        bool penDown = false;
        for (size_t i = 0; i < n; ++i) {
            const ChartColumn& c = content.chart[i];
            if (!c.hasValue) {
                penDown = false;
                continue;
            }
            // A value stands in the middle of its column's share of the width: of 100 columns the
            // first is at 0.5 % and the last at 99.5 %.
            const double x = field.left() + field.width() * (static_cast<double>(i) + 0.5) / n;
            const double low = rowOf(pressure ? c.pressureLow : c.temperatureLow);
            const double high = rowOf(pressure ? c.pressureHigh : c.temperatureHigh);
            if (penDown) {
                path.lineTo(x, low);
            } else {
                path.moveTo(x, low);
            }
            // A column that covers a range gets a vertical stroke from low to high. The pen then
            // goes back to low without drawing, so the line to the next column joins low to low.
            if (high != low) {
                path.lineTo(x, high);
                path.moveTo(x, low);
            }
            penDown = true;
        }
        painter.drawPath(path);
        painter.restore();
    }
    // Time labels under the grid's lines.
    painter.setPen(Qt::black);
    painter.setFont(reportFont(6.5));
    for (int i = 0; i <= 4; ++i) {
        // Multiplied before dividing, so the rounding does not add up: a span of 10 s is labelled
        // at 0, 2, 5, 7 and 10 s.
        const int64_t t = content.fromUtc + (content.toUtc - content.fromUtc) * i / 4;
        const double x = field.left() + field.width() * i / 4;
        const double w = flow.mm(30);
        // The outer two labels are aligned inwards and so start and end with the field; the middle
        // three are centred on their grid lines.
        const Qt::Alignment align = i == 0   ? Qt::AlignLeft
                                    : i == 4 ? Qt::AlignRight
                                             : Qt::AlignHCenter;
        const double left = i == 0 ? x : i == 4 ? x - w : x - w / 2;
        painter.drawText(QRectF(left, field.bottom() + flow.mm(0.5), w, labelHeight),
                         align | Qt::AlignTop, qs(reportTime(t)));
    }
    flow.advance(height + labelHeight);
}

void paintSignatures(PageFlow& flow, const std::vector<std::string>& names) {
    QPainter& painter = flow.painter();
    const double line = flow.mm(14);
    // Space for all the names at once, 14 mm each and 6 mm more, keeps the signatures on one page:
    // three names ask for 48 mm.
    flow.need(line * names.size() + flow.mm(6));
    flow.advance(flow.mm(4));
    painter.setFont(reportFont(9));
    for (const std::string& name : names) {
        // The name's baseline, 8 mm into its 14 mm. The rules lie 1 mm under it and the captions
        // end at 13.5 mm, just before the next name's share.
        const double y = flow.y() + flow.mm(8);
        const double w = flow.width();
        painter.setPen(Qt::black);
        painter.drawText(QPointF(0, y), qs(name));
        // Name, date and signature, each on a line of its own width.
        const double columns[][2] = {{0.16, 0.52}, {0.56, 0.74}, {0.78, 1.0}};
        const char* captions[] = {"фамилия, инициалы", "дата", "подпись"};
        for (int i = 0; i < 3; ++i) {
            painter.setPen(QPen(Qt::black, flow.mm(0.2)));
            painter.drawLine(QPointF(w * columns[i][0], y + flow.mm(1)),
                             QPointF(w * columns[i][1], y + flow.mm(1)));
            painter.setFont(reportFont(6.5));
            painter.drawText(QRectF(w * columns[i][0], y + flow.mm(1.5),
                                    w * (columns[i][1] - columns[i][0]), flow.mm(4)),
                             Qt::AlignHCenter | Qt::AlignTop, captions[i]);
            // Back to the size of the names, for the next one is drawn with whatever font is set
            // here.
            painter.setFont(reportFont(9));
        }
        flow.advance(line);
    }
}

}  // namespace

namespace {

void setA4(QPagedPaintDevice& device) {
    device.setPageSize(QPageSize(QPageSize::A4));
    device.setPageOrientation(QPageLayout::Portrait);
    // These margins leave 180 by 267 mm to paint on. Both devices get them before painting starts,
    // as the layout is worked out from the device's width and height.
    device.setPageMargins(QMarginsF(18, 15, 12, 15), QPageLayout::Millimeter);
}

// Lays the pages out on `device`; the number of pages used. `pages` is
// what the footers count up to (0 while it is not known).
int paintPages(QPagedPaintDevice& device, const ReportContent& content, const ReportDocument& doc,
               int pages) {
    QPainter painter;
    if (!painter.begin(&device)) {
        return 0;
    }
    const ReportDevice& d = content.device;
    // Both values go in with one arg() call, so a percent sign and digit within the title are not
    // taken for a placeholder.
    const QString footer =
        QStringLiteral("%1, заводской номер %2")
            .arg(qs(doc.title), d.serial ? QString::number(*d.serial) : QStringLiteral("—"));
    PageFlow flow(painter, device, footer, pages);
    flow.paragraph(qs(doc.title), reportFont(15, true), flow.mm(1.5));
    flow.paragraph(qs(doc.subtitle), reportFont(9), flow.mm(4));
    for (size_t s = 0; s < doc.sections.size(); ++s) {
        const ReportSection& section = doc.sections[s];
        // Asks for more than the heading itself needs, so it does not stand alone at the foot of a
        // page.
        flow.need(flow.mm(20));
        flow.paragraph(qs(section.title), reportFont(11, true), flow.mm(2));
        if (section.tables.empty()) {
            flow.paragraph(qs(section.empty), reportFont(9), flow.mm(4));
        }
        for (const ReportTable& table : section.tables) {
            paintTable(flow, table);
        }
        // chartAfter counts sections from one: 2 puts the chart after the second section, and 0
        // matches none, which leaves the chart out.
        if (s + 1 == doc.chartAfter) {
            // Two panels ask for 67 mm each, 134 together; the other 6 mm are for the chart's
            // title, so that all three can share a page.
            flow.need(flow.mm(140));
            flow.paragraph(qs(doc.chartTitle), reportFont(11, true), flow.mm(2));
            paintPanel(flow, content, true, "Давление, кПа");
            paintPanel(flow, content, false, "Температура, °C");
            flow.advance(flow.mm(4));
        }
    }
    paintSignatures(flow, doc.signatures);
    flow.endPage();
    // end() completes the document, and its failure is reported as 0 pages, like a failed begin().
    return painter.end() ? flow.page() : 0;
}

}  // namespace

bool paintReport(QPagedPaintDevice& device, const ReportContent& content) {
    const ReportDocument doc = reportDocument(content);
    // The same layout once into nothing, for the number of pages.
    QBuffer nowhere;
    nowhere.open(QIODevice::WriteOnly);
    QPdfWriter counter(&nowhere);
    // The trial must have the resolution of the real device, or texts could wrap differently and
    // the page count would not match.
    counter.setResolution(device.logicalDpiY());
    setA4(counter);
    const int pages = paintPages(counter, content, doc, 0);
    setA4(device);
    return paintPages(device, content, doc, pages) > 0;
}
