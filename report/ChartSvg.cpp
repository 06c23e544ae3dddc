/*
 * Writes a finished Layout as SVG text. PaintSvg opens each picture and has PaintPanel fill it,
 * either one picture for each panel or one with all panels stacked. Later elements cover earlier
 * ones in SVG, so the order of the appends is the order of the layers. Grid and axis lines carry
 * only a class and no stroke, so they need a stylesheet to be seen.
 */
#include "ChartSvg.h"

#include "PlainNumber.h"
#include "Render.h"

#include <cstdio>

namespace Velkaro::Report {

namespace {

// Coordinates whatever the locale: a decimal comma would split them.
std::string N(double value) {
    return PlainNumber(value, 1, true);
}

// The buffer holds exactly "#", six digits and the final zero; each channel is a byte and so never
// needs more than two digits. {0, 102, 204} gives "#0066cc".
std::string Hex(Rgb colour) {
    char text[8];
    std::snprintf(text, sizeof text, "#%02x%02x%02x", colour.r, colour.g, colour.b);
    return text;
}

// The attributes go in as they stand, so they must already be valid markup; Text, in contrast,
// escapes the text it is given.
std::string Line(Pixel a, Pixel b, const std::string& attributes) {
    return "<line x1=\"" + N(a.x) + "\" y1=\"" + N(a.y) + "\" x2=\"" + N(b.x) + "\" y2=\"" +
           N(b.y) + "\" " + attributes + "/>";
}

std::string Text(Pixel at, const std::string& anchor, const std::string& text) {
    return "<text x=\"" + N(at.x) + "\" y=\"" + N(at.y) + "\" class=\"label\" text-anchor=\"" +
           anchor + "\">" + EscapeHtml(text) + "</text>";
}

// The process's own lines, or the other processes' of a followed name.
std::string Lines(const std::vector<std::vector<Pixel>>& lines, bool other) {
    const std::string colour = Hex(other ? OtherColour : SeriesColour);
    const char* kind = other ? " other" : "";
    std::string svg;
    for (const auto& line : lines) {
        // A polyline of one point draws nothing, so a lone sample between two gaps is shown as a
        // dot.
        if (line.size() == 1) {
            svg += std::string("<circle class=\"dot") + kind + "\" cx=\"" + N(line[0].x) +
                   "\" cy=\"" + N(line[0].y) + "\" r=\"1.5\" fill=\"" + colour + "\"/>";
            continue;
        }
        svg += std::string("<polyline class=\"series") + kind + "\" stroke=\"" + colour +
               "\" points=\"";
        for (const Pixel& p : line)
            svg += N(p.x) + "," + N(p.y) + " ";
        svg += "\"/>";
    }
    return svg;
}

// Paints from back to front: grid, axes, the other processes, the process itself, compared runs,
// trend and markers. Coordinates are used as the layout gives them, so stacked panels need no
// shift of their own.
std::string PaintPanel(const Layout& layout, const Panel& panel, bool timeLabels) {
    const Box& plot = panel.plot;
    std::string svg = "<text x=\"" + N(panel.titleAt.x) + "\" y=\"" + N(panel.titleAt.y) +
                      "\" class=\"title\">" + EscapeHtml(panel.title) +
                      " <tspan class=\"caption\" fill=\"" + Hex(panel.caption.colour) + "\">" +
                      EscapeHtml(panel.caption.text) + "</tspan></text>";
    for (const Tick& tick : panel.valueTicks) {
        svg += Line({plot.left, tick.pixel}, {plot.right, tick.pixel}, "class=\"grid\"");
        // Ends 4 px left of the frame, with the baseline 4 px below the grid line so that the
        // digits stand about level with it.
        svg += Text({plot.left - 4, tick.pixel + 4}, "end", tick.label);
    }
    for (const Tick& tick : layout.timeTicks) {
        svg += Line({tick.pixel, plot.top}, {tick.pixel, plot.bottom}, "class=\"grid\"");
        // The grid lines are drawn in every panel, the labels only where the caller asks for them.
        if (timeLabels) svg += Text({tick.pixel, layout.timeLabelY}, "middle", tick.label);
    }
    if (timeLabels && !layout.spanLabel.empty())
        svg += Text({plot.right, layout.timeLabelY}, "end", layout.spanLabel);
    svg += Line({plot.left, plot.bottom}, {plot.right, plot.bottom}, "class=\"axis\"");
    svg += Line({plot.left, plot.top}, {plot.left, plot.bottom}, "class=\"axis\"");
    svg += Lines(panel.others, true);
    svg += Lines(panel.series, false);
    // Filled by LayOutComparison alone, which in turn leaves series, others and trend empty; so a
    // panel shows one kind of content or the other.
    for (const Panel::RunLines& run : panel.runs) {
        for (const auto& line : run.series) {
            svg += "<polyline class=\"series " + run.kind + "\" stroke=\"" + Hex(run.colour) +
                   "\" points=\"";
            for (const Pixel& p : line)
                svg += N(p.x) + "," + N(p.y) + " ";
            svg += "\"/>";
        }
        for (const auto& [from, to] : run.trends)
            svg += Line(from, to,
                        "class=\"trend " + run.kind + "\" stroke=\"" + Hex(run.trendColour) + "\"");
    }
    if (panel.trend) {
        svg += Line(panel.trend->first, panel.trend->second,
                    "class=\"trend\" stroke=\"" + Hex(panel.caption.colour) + "\"");
    }
    // Markers belong to the layout, not to a panel, and are repeated in each one; labelDy is
    // therefore counted from the top of the panel's own frame.
    for (const Marker& marker : layout.markers) {
        svg += Line({marker.x, plot.top}, {marker.x, plot.bottom},
                    std::string("class=\"marker") + (marker.began ? " began" : "") +
                        "\" stroke=\"" + Hex(MarkerColour) + "\"");
        svg += Text({marker.labelX, plot.top + marker.labelDy}, "start", marker.label);
    }
    return svg;
}

// Gives only a viewBox and no width or height, so the page decides the size and the picture
// scales. An empty figure name leaves out data-figure, as a stacked picture shows several figures.
std::string Open(const Layout& layout, const std::string& figure) {
    return "<svg class=\"chart\" xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " +
           N(layout.width) + " " + N(layout.height) + "\"" +
           (figure.empty() ? "" : " data-figure=\"" + figure + "\"") + ">";
}

} // namespace

// Separate panels give one string each, in the order of the panels, and none if there are no
// panels; a stacked layout always gives exactly one.
std::vector<std::string> PaintSvg(const Layout& layout) {
    std::vector<std::string> pictures;
    if (layout.separate) {
        for (const Panel& panel : layout.panels)
            pictures.push_back(Open(layout, FigureName(panel.figure)) +
                               PaintPanel(layout, panel, true) + "</svg>");
        return pictures;
    }
    std::string svg = Open(layout, "");
    // Only the last panel writes the time labels: timeLabelY is one height near the bottom of the
    // whole picture, and each further panel would print the same labels over them again.
    for (std::size_t i = 0; i < layout.panels.size(); ++i)
        svg += PaintPanel(layout, layout.panels[i], i + 1 == layout.panels.size());
    pictures.push_back(svg + "</svg>");
    return pictures;
}

} // namespace Velkaro::Report
