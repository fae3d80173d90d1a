// mappage.cpp: the page is written from the plan of maplay and the counts of mapdiff; it draws
// nothing that those did not decide. Texts from the module (names) are escaped wherever they go.
// The script only reacts (selection, sorting, the address in the location's fragment): every
// fact is in the markup already, so the page reads the same without it.
#include "tools/common/mappage.h"

#include <algorithm>
#include <set>

#include "locate/m96.h"
#include "omf96/o96util.h"
#include "support/utl.h"

namespace {
// All drawing coordinates derive from these pixel sizes. A lane takes LANE_HEIGHT plus LANE_GAP,
// 26 pixels; the strip of overlap marks and the row of addresses follow under the lanes. The x
// positions of the plan start at 0, so each drawing function here adds MARGIN itself; one that
// forgot it would sit 8 pixels left of the rest.
constexpr int LANE_HEIGHT = 24, LANE_GAP = 2, OVERLAP_HEIGHT = 5, AXIS_HEIGHT = 16, MARGIN = 8;
// The text cannot be measured while the page is written, so this estimate decides whether a label
// fits. A label that does not fit is left out, not clipped.
constexpr double LABEL_CHAR_WIDTH = 7.4;  // of the 11-pixel labels, capitals
// The limit handed to MPD_Largest for the table of the largest segments.
constexpr int    LARGEST = 10;

// The type string is also the tail of a CSS class ("CODE" gives t-CODE), so it must be spelled
// exactly as MPD_Type_Name returns it and hold no character that a class name cannot take.
struct Type_Colour {
    const char* type;
    const char* fill;
};
// One colour per segment type name; the far types are darker shades of their near ones.
const Type_Colour type_colours[] = {
    {"CODE", "#3b6fb6"},    {"FARCODE", "#1f3f73"}, {"CONST", "#3d9a4a"}, {"FARCONST", "#1f5e2a"},
    {"DATA", "#e07b1f"},    {"FARDATA", "#9c4f0c"}, {"ODATA", "#f0a25a"}, {"OFARDATA", "#c06a20"},
    {"REG", "#c8373b"},     {"OVRLY", "#8e5ea8"},   {"OVERLAY", "#a97bc4"}, {"STACK", "#b8860b"},
    {"HEAP", "#7a5230"},    {"FARHEAP", "#4d321c"}, {"DYNAMIC", "#2a8f8a"}, {"NULL", "#888888"},
};

// The class names are a contract with the functions below that write them. The c- rules need
// !important because rect.seg is the more specific selector and its white stroke would win
// otherwise. Labels take no pointer events, so a click on a name reaches the box under it.
const char* const style_sheet =
    "body{font:14px/1.4 system-ui,sans-serif;margin:20px;color:#222;background:#fff}"
    "h1{font-size:20px;margin:0 0 4px}h2{font-size:16px;margin:22px 0 6px}h3{font-size:14px;margin:14px 0 2px}"
    ".facts,.caption,.note{color:#555;font-size:12px;margin:0 0 4px}"
    "svg.bar{display:block;margin:0 0 6px}"
    ".free{fill:#f2f2f2;stroke:#c8c8c8;stroke-width:1}"
    ".brk{fill:#fff;stroke:#999;stroke-width:1;stroke-dasharray:3 2}.zig{stroke:#777;fill:none}"
    "rect.seg{stroke:#fff;stroke-width:1;cursor:pointer}.echo{opacity:.4}"
    "rect.seg.empty{stroke:#000}rect.seg:hover,rect.seg.sel{stroke:#000;stroke-width:2}"
    ".ovl{fill:#e01010}.ovl.shared{fill:#f0a30a}.win{stroke:#555;stroke-dasharray:2 2}"
    ".lbl{font-size:11px;fill:#fff;pointer-events:none}.axis{font-size:10px;fill:#555}"
    ".c-grew,.c-appeared{stroke:#0b8a0b!important;stroke-width:3!important}.c-grew{stroke-dasharray:5 2}"
    ".c-shrank,.c-vanished{stroke:#d00!important;stroke-width:3!important}.c-shrank{stroke-dasharray:5 2}"
    "#legend span{display:inline-block;margin:0 14px 4px 0;font-size:12px}#legend svg{vertical-align:middle;margin-right:4px}"
    "#info{border:1px solid #bbb;background:#fafafa;padding:6px 10px;margin:8px 0;min-height:22px;font-size:13px}"
    "#info dt{display:inline;font-weight:600}#info dd{display:inline;margin:0 16px 0 4px}"
    "table{border-collapse:collapse;font-size:13px;margin:4px 0}th,td{border:1px solid #ccc;padding:2px 8px}"
    "th{background:#eee;text-align:left}td.n{text-align:right;font-variant-numeric:tabular-nums}"
    "table.sortable th{cursor:pointer}th[aria-sort=ascending]::after{content:' \\25B2'}"
    "th[aria-sort=descending]::after{content:' \\25BC'}tr.unchanged td{color:#888}";

// Selection shows a segment's facts; a click puts it into the fragment (#seg=N) so that a link
// to the page can name it. Headings of sortable tables sort their rows (#sort=TABLE.COLUMN.desc).
const char* const script =
    "(function(){"
    "var info=document.getElementById('info');"
    "function put(id,t){var e=document.getElementById(id);if(e)e.textContent=t;}"
    "function show(r){document.querySelectorAll('rect.seg.sel').forEach(function(x){x.classList.remove('sel');});"
    "r.classList.add('sel');var d=r.dataset;info.hidden=false;"
    "put('info-module',d.label);put('info-type',d.type);put('info-range',d.base+'-'+d.last);"
    "put('info-size',d.bytes+' bytes ('+d.size+')');put('info-seg',d.seg);}"
    "document.querySelectorAll('rect.seg').forEach(function(r){r.addEventListener('click',function(){"
    "location.hash='seg='+r.dataset.seg;show(r);});});"
    "function key(td){var v=td.getAttribute('data-value');return v===null?td.textContent:parseFloat(v);}"
    "function sortBy(t,col,desc){var b=t.tBodies[0],rows=Array.prototype.slice.call(b.rows);"
    "rows.sort(function(x,y){var a=key(x.cells[col]),c=key(y.cells[col]);var r=a<c?-1:a>c?1:0;return desc?-r:r;});"
    "rows.forEach(function(r){b.appendChild(r);});"
    "Array.prototype.forEach.call(t.tHead.rows[0].cells,function(th,i){"
    "if(i===col)th.setAttribute('aria-sort',desc?'descending':'ascending');else th.removeAttribute('aria-sort');});}"
    "document.querySelectorAll('table.sortable').forEach(function(t){"
    "Array.prototype.forEach.call(t.tHead.rows[0].cells,function(th,i){th.addEventListener('click',function(){"
    "sortBy(t,i,th.getAttribute('aria-sort')==='ascending');});});});"
    "function fromHash(){location.hash.replace(/^#/,'').split('&').forEach(function(p){"
    "var m=/^seg=(\\d+)$/.exec(p);if(m){var r=document.querySelector('rect.seg[data-seg=\"'+m[1]+'\"]:not(.echo)');if(r)show(r);}"
    "m=/^sort=([\\w-]+)\\.(\\d+)(\\.desc)?$/.exec(p);if(m){var t=document.getElementById(m[1]);"
    "if(t&&t.tHead)sortBy(t,parseInt(m[2],10),!!m[3]);}});}"
    "window.addEventListener('hashchange',fromHash);fromHash();"
    "document.documentElement.setAttribute('data-ready','1');})();";

// One pass over the characters, so an ampersand that it writes is not escaped again: "a<b&c"
// becomes "a&lt;b&amp;c". Both kinds of quote are replaced as well, which makes the result fit for
// attribute values. Escape a text once, where it enters the markup; a second call would show the
// entities to the reader.
std::string Html(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

// Turns the colour table into rules such as .t-CODE{fill:#3b6fb6}. A type that is missing from the
// table gets no rule, and its boxes then take SVG's default fill, black.
std::string Type_Styles() {
    std::string css;
    for (const Type_Colour& c : type_colours) css += UTL_Sprintf(".t-%s{fill:%s}", c.type, c.fill);
    return css;
}

// Opens html and body, which Page_Tail closes, so the two must be used as a pair. The title is
// expected as plain text and is escaped here.
std::string Page_Head(const std::string& title) {
    return "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>" + Html(title) +
           "</title>\n<style>" + style_sheet + Type_Styles() + "</style>\n</head>\n<body>\n";
}

// The script has to come after the whole body: it looks up the info list, the boxes and the
// sortable tables as soon as it runs, and from the head it would find none of them. Its last act,
// setting data-ready, tells that the handlers are bound and the fragment has been applied.
std::string Page_Tail() { return std::string("<script>") + script + "</script>\n</body>\n</html>\n"; }

// The plan counts in 64 bits so that ends and sums do not wrap; the addresses themselves fit in
// the 32 bits that the formatter takes.
std::string Address(uint64_t value, bool wide) { return MPP_Address_Text(static_cast<uint32_t>(value), wide); }

// Both ends are inclusive: a 256-byte stretch at 2000H reads 2000H-20FFH.
std::string Stretch_Text(uint64_t first, uint64_t last, bool wide) { return Address(first, wide) + "-" + Address(last, wide); }

// Plain text for the tooltip, with the module label still unescaped; Box_Svg escapes the finished
// string.
std::string Box_Title(const MPI_Segment& s, bool wide) {
    return UTL_Sprintf("%s %s %s, %u bytes", MPD_Module_Label(s), MPD_Type_Name(s.seg_id),
                       Stretch_Text(s.base, MPI_Last(s), wide), s.size);
}

// The attributes every box of a segment carries; the page's script and its tests read them.
std::string Box_Data(const MPI_Segment& s, int index, bool wide) {
    // data-seg is the index into the module's segments, the same number that the fragment #seg=N
    // and the rows of the largest segments use. data-size is the size in the hex form of an
    // address, data-bytes the same size in decimal. The leading blank lets the string follow
    // another attribute directly.
    return UTL_Sprintf(
        " data-seg=\"%d\" data-module=\"%s\" data-label=\"%s\" data-type=\"%s\" data-base=\"%s\" data-last=\"%s\""
        " data-size=\"%s\" data-bytes=\"%u\"",
        index, Html(s.module), Html(MPD_Module_Label(s)), MPD_Type_Name(s.seg_id), Address(s.base, wide),
        Address(MPI_Last(s), wide), Address(s.size, wide), s.size);
}

// There is one gap fewer than lanes: one lane gives 24 pixels, three give 3 * 26 - 2 = 76.
int Bar_Height(const MPL_Bar& bar) { return bar.lanes * (LANE_HEIGHT + LANE_GAP) - LANE_GAP; }

// The mark of a scale break: a zigzag across the bar.
std::string Zigzag(int x, int height) {
    // Five strokes go down the bar. The division drops a remainder, so the last stroke takes what
    // is left and the path ends exactly at the bottom: for height 24 the step is 4 and the last
    // stroke 24 - 16 = 8. The sideways moves -4, +8, -8, +8, -4 add up to 0, which brings the line
    // back to x.
    int step = height / 5;
    return UTL_Sprintf("<path class=\"zig\" d=\"M%d 0 l-4 %d l8 %d l-8 %d l8 %d l-4 %d\"/>", x, step, step, step, step, height - 4 * step);
}

std::string Free_Label(const MPL_Piece& p, int height) {
    std::string text = UTL_Sprintf("%u bytes free", static_cast<uint32_t>(p.last - p.first + 1));
    // The 20 extra pixels cover the inset of the text on the left and the zigzag near the right
    // end. "4096 bytes free" has 15 characters and needs 15 * 7.4 + 20 = 131 pixels, so it fits a
    // piece squeezed to 160.
    if (p.width < LABEL_CHAR_WIDTH * static_cast<double>(text.size()) + 20) return "";
    return UTL_Sprintf("<text class=\"axis\" x=\"%d\" y=\"%d\">%s</text>", p.x + MARGIN + 6, height / 2 + 4, text);
}

std::string Piece_Svg(const MPL_Piece& p, int height, const std::string& bar_name, bool wide) {
    // The last address belongs to the piece, hence the + 1: 2000H to 2FFFH is 4096 bytes.
    uint64_t    bytes = p.last - p.first + 1;
    std::string at = UTL_Sprintf("x=\"%d\" y=\"0\" width=\"%d\" height=\"%d\"", p.x + MARGIN, p.width, height);
    std::string range = Stretch_Text(p.first, p.last, wide);
    int         mid = p.x + MARGIN + p.width / 2;
    switch (p.kind) {
        case MPL_FREE:
            // A squeezed piece stays a free rectangle with its true addresses in the data
            // attributes and tooltip; the zigzag 12 pixels before its right end and the byte count
            // tell that its width is not to scale.
            return UTL_Sprintf("<rect class=\"free%s\" %s data-first=\"%s\" data-last=\"%s\"><title>free %s, %u bytes%s</title></rect>",
                               p.squeezed ? " squeezed" : "", at, Address(p.first, wide), Address(p.last, wide), range,
                               static_cast<uint32_t>(bytes), p.squeezed ? " (drawn narrower than the scale)" : "") +
                   (p.squeezed ? Zigzag(p.x + MARGIN + p.width - 12, height) + Free_Label(p, height) : "");
        case MPL_RANGE_BREAK:
            // The addresses of a range break lie between two ranges of the bar, so the tooltip
            // says that they are not this memory instead of calling them free.
            return UTL_Sprintf("<rect class=\"brk\" %s><title>scale break: %s is not %s</title></rect>", at, range, bar_name);
        case MPL_PAGE_BREAK:
            // A page break covers whole 64 KB pages, so the division leaves no remainder: 010000H
            // to 03FFFFH is 30000H bytes, 3 pages.
            return UTL_Sprintf("<rect class=\"brk page\" %s><title>scale break: %u free 64 KB pages, %s</title></rect>", at,
                               static_cast<uint32_t>(bytes / MPL_PAGE), range) +
                   Zigzag(mid, height);
        // MPL_USED ends up here and draws nothing, because the segment boxes are painted over that
        // stretch.
        default: return "";
    }
}

// The change is either empty or a class name with a leading blank, such as " c-grew", since it is
// appended to the class list as it is.
std::string Box_Svg(const MPL_Box& b, const MPP_Map& map, const std::string& change) {
    // The box holds an index, not a segment, so the map must be the one whose plan the box comes
    // from.
    const MPI_Segment& s = map.module.segments[b.seg];
    std::string type = MPD_Type_Name(s.seg_id);
    std::string cls = "seg t-" + type + (b.primary ? "" : " echo") + (b.empty ? " empty" : "") + change;
    // An empty segment becomes a mark 2 pixels wide that starts one pixel to the left, so it is
    // centred on its address; the width from the plan is not used for it.
    int x = b.x + MARGIN - (b.empty ? 1 : 0), y = b.lane * (LANE_HEIGHT + LANE_GAP), width = b.empty ? 2 : b.width;
    std::string svg = UTL_Sprintf("<rect class=\"%s\" x=\"%d\" y=\"%d\" width=\"%d\" height=\"%d\"%s%s><title>%s</title></rect>", cls,
                                  x, y, width, LANE_HEIGHT, Box_Data(s, b.seg, map.wide), b.primary ? "" : " data-echo=\"1\"",
                                  Html(Box_Title(s, map.wide)));
    std::string label = MPD_Module_Label(s);
    // A label of 8 characters needs 8 * 7.4 + 6 = 65.2 pixels, so a box of 66 shows it and one of
    // 65 does not. The name can still be read in the tooltip and the info list.
    if (!b.empty && b.width >= LABEL_CHAR_WIDTH * static_cast<double>(label.size()) + 6)
        svg += UTL_Sprintf("<text class=\"lbl\" x=\"%d\" y=\"%d\">%s</text>", x + 3, y + 16, Html(label));
    return svg;
}

std::string Overlap_Svg(const MPL_Overlap& o, int top, bool wide) {
    // An overlap that the scale reduces to no width at all is still drawn one pixel wide, so it
    // does not vanish from the page.
    return UTL_Sprintf("<rect class=\"ovl%s\" x=\"%d\" y=\"%d\" width=\"%d\" height=\"%d\" data-first=\"%s\" data-last=\"%s\"><title>%s %s"
                       "</title></rect>",
                       o.shared_registers ? " shared" : "", o.x + MARGIN, top, std::max(o.width, 1), OVERLAP_HEIGHT, Address(o.first, wide),
                       Address(o.last, wide), o.shared_registers ? "overlay registers shared:" : "overlap:",
                       Stretch_Text(o.first, o.last, wide));
}

// The start of every range under the bar, and the end of the last one.
std::string Axis_Svg(const MPL_Bar& bar, int y) {
    std::string svg;
    // Far enough to the left that the first range passes the distance test below and gets its
    // label.
    int         last_right = -1000;
    for (const HXU_Range& r : bar.ranges) {
        int x = MPL_X_Of(bar, r.start) + MARGIN;
        // A start address is skipped when it would begin less than 8 pixels after the previous
        // label. Skipping leaves last_right as it was, so the next range is measured against the
        // last label really written.
        if (x < last_right + 8) continue;
        std::string text = HEX_Address_Text(r.start);
        svg += UTL_Sprintf("<text class=\"axis\" x=\"%d\" y=\"%d\">%s</text>", x, y, text);
        // Six pixels per character is the estimate for the 10-pixel axis font: five characters
        // count as 30 pixels.
        last_right = x + static_cast<int>(static_cast<double>(text.size()) * 6);
    }
    if (!bar.ranges.empty()) {
        std::string text = HEX_Address_Text(bar.ranges.back().end);
        // The end address is anchored at the right edge and grows to the left, so its left edge is
        // what has to clear the last start label. The ranges are ascending, which makes back() the
        // highest one.
        if (bar.width + MARGIN - static_cast<int>(static_cast<double>(text.size()) * 6) > last_right + 8)
            svg += UTL_Sprintf("<text class=\"axis\" x=\"%d\" y=\"%d\" text-anchor=\"end\">%s</text>", bar.width + MARGIN, y, text);
    }
    return svg;
}

// A window boundary at every multiple of the window size inside the bar's ranges.
std::string Window_Lines(const MPL_Bar& bar, int window, int height) {
    std::string svg;
    // A window size of 0 means that the link has no windows; the loop below would divide by it.
    if (window <= 0) return svg;
    for (const HXU_Range& r : bar.ranges)
        for (uint64_t a = (static_cast<uint64_t>(r.start) / window + 1) * window; a <= r.end; a += window) {
            int x = MPL_X_Of(bar, a) + MARGIN;
            svg += UTL_Sprintf("<line class=\"win\" x1=\"%d\" y1=\"0\" x2=\"%d\" y2=\"%d\"/>", x, x, height);
        }
    return svg;
}

using Change_Of = std::string (*)(const MPP_Map& map, const MPI_Segment& s, const void* context);

// What Bars_Html needs to draw one map. Without a change function the boxes carry no change marks,
// as on the page of a single map. The pointers are borrowed: map and context must outlive the
// drawing calls.
struct Drawing {
    const MPP_Map* map;
    Change_Of      change = nullptr;
    const void*    context = nullptr;
};

std::string Bar_Svg(const MPL_Bar& bar, const Drawing& d) {
    const MPP_Map& map = *d.map;
    // With one lane the bar is 24 pixels high, the overlap strip starts at 26 and ends at 31, and
    // the axis row brings the picture to 47.
    int height = Bar_Height(bar), top = height + 2;
    std::string svg = UTL_Sprintf("<svg class=\"bar\" xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" height=\"%d\" data-bar=\"%s\">",
                                  bar.width + 2 * MARGIN, top + OVERLAP_HEIGHT + AXIS_HEIGHT, MPL_Bar_Name(bar.kind));
    // SVG paints in document order, so the order here is the stacking: free pieces and breaks at
    // the back, then the boxes, then the window lines, which would be hidden if they came before
    // the boxes.
    for (const MPL_Piece& p : bar.pieces) svg += Piece_Svg(p, height, MPL_Bar_Name(bar.kind), map.wide);
    for (const MPL_Box& b : bar.boxes) {
        std::string change = d.change != nullptr ? d.change(map, map.module.segments[b.seg], d.context) : "";
        svg += Box_Svg(b, map, change);
    }
    if (bar.kind == MPL_WINDOWS) svg += Window_Lines(bar, map.window_size, height);
    for (const MPL_Overlap& o : bar.overlaps) svg += Overlap_Svg(o, top, map.wide);
    // The baseline lies 4 pixels above the lower edge, which leaves room for the parts of letters
    // below it.
    return svg + Axis_Svg(bar, top + OVERLAP_HEIGHT + AXIS_HEIGHT - 4) + "</svg>\n";
}

std::string Usage_Caption(const std::vector<HXU_Usage>& usage) {
    // One bar may consist of several ranges; the caption lists them all but gives one sum for the
    // bar.
    uint64_t size = 0, used = 0;
    std::string ranges;
    for (const HXU_Usage& u : usage) {
        size += u.size;
        used += u.used;
        ranges += (ranges.empty() ? "" : ", ") + HEX_Range_Text(u.range.start, u.range.end);
    }
    // Used must not be greater than size here, as the unsigned difference would wrap. There is no
    // full stop, because Bar_Caption adds it before further sentences.
    return UTL_Sprintf("%s: %u of %u bytes used (%s), %u free", ranges, static_cast<uint32_t>(used),
                       static_cast<uint32_t>(size), HXU_Percent(used, size), static_cast<uint32_t>(size - used));
}

std::string Window_Caption(const MPP_Map& map) {
    // Both texts start with a blank because they are appended to the usage sentence.
    if (map.window_size == 0) return " No register windows: the global registers leave no room for one.";
    // The selected window ends just below the upper registers: 64 bytes give 100H - 40H = C0H, so
    // it appears at C0H to FFH.
    uint32_t low = MPL_UPPER_REGISTERS - static_cast<uint32_t>(map.window_size);
    return UTL_Sprintf(" Windows of %d bytes; the one that WSR selects appears at %s.", map.window_size,
                       HEX_Range_Text(low, MPL_UPPER_REGISTERS - 1));
}

// Under INST the same addresses may be code in one bar and data in another.
std::string Code_Bar_Text(int kind) {
    // ROMDATA, RAM and both register bars count as data. The bar of segments outside the ranges
    // does not get this far, since Bar_Caption returns earlier for it.
    return kind == MPL_ROM || kind == MPL_ROMCODE ? " INST: the code space; data at the same addresses is another memory."
                                                  : " INST: the data space; code at the same addresses is another memory.";
}

std::string Bar_Caption(const MPP_Map& map, size_t k) {
    const MPL_Bar& bar = map.bars[k];
    // This return has to stay ahead of the usage text: the bar's entry in bar_usage is an empty
    // list, with nothing to add up.
    if (bar.kind == MPL_OUTSIDE) return "Segments that lie in no range of their memory (the ranges may not be those of the link).";
    std::string text = Usage_Caption(map.bar_usage[k]) + ".";
    if (bar.kind == MPL_WINDOWS) text += Window_Caption(map);
    if (map.separate) text += Code_Bar_Text(bar.kind);
    return text;
}

std::string Bars_Html(const Drawing& d) {
    std::string html;
    // The loop runs by index because bars and bar_usage belong together by position. Bar_Caption
    // gives plain text, which is escaped here.
    for (size_t k = 0; k < d.map->bars.size(); ++k) {
        const MPL_Bar& bar = d.map->bars[k];
        html += UTL_Sprintf("<h3>%s</h3>\n<p class=\"caption\">%s</p>\n", MPL_Bar_Name(bar.kind), Html(Bar_Caption(*d.map, k)));
        html += Bar_Svg(bar, d);
    }
    return html;
}

std::string Swatch(const std::string& cls, const std::string& text, const std::string& attributes = "") {
    // Only the text is escaped. The class and the attributes go in as they are, and the attributes
    // must bring their own leading blank.
    return UTL_Sprintf("<span%s><svg width=\"22\" height=\"12\"><rect class=\"%s\" x=\"1\" y=\"1\" width=\"20\" height=\"10\"/></svg>%s</span>",
                       attributes, cls, Html(text));
}

// The types in the order of the colour table, each once.
std::vector<std::string> Types_Present(const std::vector<const MPP_Map*>& maps) {
    std::set<std::string> present;
    for (const MPP_Map* m : maps)
        for (const MPI_Segment& s : m->module.segments)
            if (O96_Seg_Type(s.seg_id)->kind != M96_NO_KIND) present.insert(MPD_Type_Name(s.seg_id));
    std::vector<std::string> out;
    for (const Type_Colour& c : type_colours)
        if (present.erase(c.type) > 0) out.push_back(c.type);
    // Those remaining types follow in alphabetical order, so a type without a colour still appears
    // in the legend and the module table.
    out.insert(out.end(), present.begin(), present.end());
    return out;
}

std::string Legend_Html(const std::vector<const MPP_Map*>& maps, bool changes) {
    // Takes a list of maps so that a comparison gets one legend covering the types of both links.
    std::string html = "<div id=\"legend\">";
    for (const std::string& t : Types_Present(maps)) html += Swatch("t-" + t, t, " data-type=\"" + t + "\"");
    html += Swatch("free", "free") + Swatch("brk", "scale break") + Swatch("ovl", "overlap") +
            Swatch("ovl shared", "shared overlay registers") + Swatch("t-DATA echo", "also in this memory's addresses");
    // The change classes set only the stroke, so these samples borrow the fill of a free piece.
    if (changes)
        html += Swatch("free c-appeared", "appeared") + Swatch("free c-grew", "grew") + Swatch("free c-shrank", "shrank") +
                Swatch("free c-vanished", "vanished (old link)");
    return html + "</div>\n";
}

std::string Info_Html() {
    // The script fills these fields by id, so an id changed here must be changed there too. The
    // page may hold this list once, since ids are unique in a document.
    return "<dl id=\"info\"><dt>Module</dt><dd id=\"info-module\">-</dd><dt>Type</dt><dd id=\"info-type\">-</dd>"
           "<dt>Addresses</dt><dd id=\"info-range\">-</dd><dt>Size</dt><dd id=\"info-size\">click a box</dd>"
           "<dt>Segment</dt><dd id=\"info-seg\">-</dd></dl>\n";
}

// The script's sorting reads data-value as a number. Without it the cell text would be compared,
// and 1000 would come before 20.
std::string Number_Cell(uint64_t n) { return UTL_Sprintf("<td class=\"n\" data-value=\"%u\">%u</td>", static_cast<uint32_t>(n), static_cast<uint32_t>(n)); }

// Without a data-value the script compares the text itself, which is what names and addresses
// need.
std::string Text_Cell(const std::string& text) { return "<td>" + Html(text) + "</td>"; }

std::string Header_Row(const std::vector<std::string>& names) {
    // The script attaches its sorting to the cells of this single heading row and counts columns
    // from 0, so #sort=modules.0 sorts by the module name.
    std::string html = "<thead><tr>";
    for (const std::string& n : names) html += "<th>" + Html(n) + "</th>";
    return html + "</tr></thead>";
}

// The rows of kelor-hex --usage.
std::string Usage_Table(const MPP_Map& map) {
    // One row for each range, where the caption of a bar sums over its ranges. The table has no
    // class sortable, so its headings do not react to clicks.
    std::string html = "<table id=\"totals\">" + Header_Row({"MEMORY", "RANGE", "SIZE", "USED", "FREE", "USED %"}) + "<tbody>";
    for (const HXU_Usage& u : map.usage)
        html += "<tr>" + Text_Cell(USG_Control_Name(u.range.kind)) +
                Text_Cell(HEX_Range_Text(u.range.start, u.range.end)) + Number_Cell(u.size) + Number_Cell(u.used) +
                Number_Cell(u.size - u.used) + "<td class=\"n\">" + HXU_Percent(u.used, u.size) + "</td></tr>";
    html += "</tbody></table>\n";
    if (map.outside > 0) html += UTL_Sprintf("<p class=\"note\" id=\"outside\">OUTSIDE THE RANGES:  %u BYTES</p>\n", static_cast<uint32_t>(map.outside));
    return html;
}

std::string Module_Table(const MPP_Map& map) {
    // The totals come per module and type; this function turns them into a grid with a row per
    // module label and a column per type.
    std::vector<MPD_Total>   totals = MPD_Totals(map.module.segments);
    std::vector<std::string> types = Types_Present({&map}), modules;
    // The comparison with back() only saves storing neighbouring repeats. The label depends on
    // module and type, so equal labels can also lie apart; sorting brings them together and
    // unique, which drops adjacent repeats only, removes the rest.
    for (const MPD_Total& t : totals)
        if (modules.empty() || modules.back() != MPD_Module_Label(t.module, t.type)) modules.push_back(MPD_Module_Label(t.module, t.type));
    std::sort(modules.begin(), modules.end());
    modules.erase(std::unique(modules.begin(), modules.end()), modules.end());
    std::vector<std::string> heads = {"MODULE"};
    // The headings must keep the order in which the cells are written below: label, the types,
    // sum, count.
    heads.insert(heads.end(), types.begin(), types.end());
    heads.insert(heads.end(), {"TOTAL", "SEGMENTS"});
    std::string html = "<table id=\"modules\" class=\"sortable\">" + Header_Row(heads) + "<tbody>";
    for (const std::string& m : modules) {
        uint64_t    sum = 0;
        int         count = 0;
        std::string cells;
        // A type that the module lacks still gets a cell with 0, which keeps the columns aligned.
        // A module with 100 bytes of CODE and 20 of DATA shows 100, 20 and the sum 120.
        for (const std::string& t : types) {
            uint64_t bytes = 0;
            // Several totals can share one label, so the bytes and segment counts are added up and
            // the search does not stop at the first match.
            for (const MPD_Total& x : totals)
                if (x.type == t && MPD_Module_Label(x.module, x.type) == m) {
                    bytes += x.bytes;
                    count += x.segments;
                }
            sum += bytes;
            cells += Number_Cell(bytes);
        }
        html += "<tr>" + Text_Cell(m) + cells + Number_Cell(sum) + Number_Cell(static_cast<uint64_t>(count)) + "</tr>";
    }
    return html + "</tbody></table>\n";
}

std::string Largest_Table(const MPP_Map& map) {
    std::string html = "<table id=\"largest\" class=\"sortable\">" + Header_Row({"#", "MODULE", "TYPE", "ADDRESSES", "SIZE"}) + "<tbody>";
    int rank = 0;
    // MPD_Largest gives indexes, not segments; the index goes into data-seg, which ties the row to
    // the box of the same number.
    for (int k : MPD_Largest(map.module.segments, LARGEST)) {
        const MPI_Segment& s = map.module.segments[k];
        html += UTL_Sprintf("<tr data-seg=\"%d\">", k) + Number_Cell(static_cast<uint64_t>(++rank)) +
                Text_Cell(MPD_Module_Label(s)) + Text_Cell(MPD_Type_Name(s.seg_id)) +
                Text_Cell(Stretch_Text(s.base, MPI_Last(s), map.wide)) + Number_Cell(s.size) + "</tr>";
    }
    return html + "</tbody></table>\n";
}

std::string Facts_Html(const MPP_Map& map) {
    int placed = 0, no_memory = 0;
    // The conditional expression yields one of the two counters itself, and the += applies to that
    // one.
    for (const MPI_Segment& s : map.module.segments) (O96_Seg_Type(s.seg_id)->kind == M96_NO_KIND ? no_memory : placed) += 1;
    std::string text = UTL_Sprintf("Model %s, %s addresses; %d segments", map.model, map.wide ? "24-bit" : "16-bit", placed);
    if (map.separate) text += "; INST: code and data in separate address spaces";
    // The full stop comes after the optional INST clause, which still belongs to the first
    // sentence. The later additions are sentences of their own and start with a blank.
    text += ".";
    if (no_memory > 0) text += UTL_Sprintf(" %d segments of the NULL types occupy no memory and are not drawn.", no_memory);
    if (map.module.unplaced_stack > 0)
        text += UTL_Sprintf(" The stack (%u bytes) was left relocatable and has no address.", map.module.unplaced_stack);
    if (map.module.segments.empty()) text += " The module holds no segment definitions.";
    return "<p class=\"facts\">" + Html(text) + "</p>\n";
}

std::string Map_Sections(const MPP_Map& map, const Drawing& d, const std::string& id) {
    // The id is the anchor of the section and must differ for each map on a page: "map" alone,
    // "new" and "old" in a comparison.
    std::string html = "<section id=\"" + id + "\">\n" + Facts_Html(map) + Bars_Html(d);
    return html + "</section>\n";
}

// Plain text, because the page title is escaped by Page_Head and the headings escape it
// themselves.
std::string Title_Of(const MPP_Map& map) { return map.file + "(" + map.module.name + ")"; }

// In a comparison a box is marked with the change of its module and type: the new link shows
// what appeared, grew or shrank, the old one what vanished.
struct Change_Context {
    // The list is borrowed and must live until the bars are drawn.
    const std::vector<MPD_Change>* changes;
    bool                           old_side;
};

std::string Change_Class(const MPP_Map& map, const MPI_Segment& s, const void* context) {
    (void)map;
    // The cast is unchecked: a Drawing that names Change_Class must carry a Change_Context as its
    // context.
    const Change_Context* c = static_cast<const Change_Context*>(context);
    for (const MPD_Change& x : *c->changes) {
        // Matching uses the raw module name and the type, not the label, and the first matching
        // entry decides. Segments with the same module and type therefore all get the same mark.
        if (x.module != s.module || x.type != MPD_Type_Name(s.seg_id)) continue;
        // For a module that shrank, the new side gives the class and the old side none; for one
        // that vanished it is the reverse. Unchanged entries stay unmarked on both.
        bool shown = c->old_side ? x.kind == MPD_VANISHED : x.kind != MPD_VANISHED && x.kind != MPD_UNCHANGED;
        return shown ? std::string(" c-") + MPD_Change_Name(x.kind) : "";
    }
    return "";
}

std::string Change_Table(const std::vector<MPD_Change>& changes) {
    std::string html = "<table id=\"changes\" class=\"sortable\">" + Header_Row({"MODULE", "TYPE", "OLD", "NEW", "DELTA", "CHANGE"}) + "<tbody>";
    for (const MPD_Change& c : changes) {
        // Both counts are made signed before the subtraction, as an unsigned one would wrap when a
        // module shrinks: 100 to 60 bytes has to give -40.
        int64_t delta = static_cast<int64_t>(c.new_bytes) - static_cast<int64_t>(c.old_bytes);
        // The name of the change is also the class of the row, which is how the style sheet greys
        // the unchanged ones.
        html += UTL_Sprintf("<tr class=\"%s\">", MPD_Change_Name(c.kind)) + Text_Cell(MPD_Module_Label(c.module, c.type)) + Text_Cell(c.type) +
                Number_Cell(c.old_bytes) + Number_Cell(c.new_bytes) +
                UTL_Sprintf("<td class=\"n\" data-value=\"%d\">%s</td>", static_cast<int32_t>(delta), MPD_Signed(delta)) +
                Text_Cell(MPD_Change_Name(c.kind)) + "</tr>";
    }
    return html + "</tbody></table>\n";
}

std::string Usage_Change_Table(const MPP_Map& old_map, const MPP_Map& new_map) {
    std::string html = "<table id=\"totals\">" + Header_Row({"MEMORY", "RANGE", "SIZE", "OLD USED", "NEW USED", "DELTA", "FREE", "USED %"}) +
                       "<tbody>";
    for (size_t k = 0; k < new_map.usage.size(); ++k) {
        const HXU_Usage& u = new_map.usage[k];
        // Old and new rows are paired by position, so both maps must have been made with the same
        // ranges in the same order for the difference to mean anything. A row that the old map
        // lacks counts as 0 used.
        uint64_t         old_used = k < old_map.usage.size() ? old_map.usage[k].used : 0;
        int64_t          delta = static_cast<int64_t>(u.used) - static_cast<int64_t>(old_used);
        html += "<tr>" + Text_Cell(USG_Control_Name(u.range.kind)) +
                Text_Cell(HEX_Range_Text(u.range.start, u.range.end)) + Number_Cell(u.size) + Number_Cell(old_used) +
                Number_Cell(u.used) + "<td class=\"n\">" + MPD_Signed(delta) + "</td>" + Number_Cell(u.size - u.used) +
                "<td class=\"n\">" + HXU_Percent(u.used, u.size) + "</td></tr>";
    }
    return html + "</tbody></table>\n";
}
}  // namespace

MPP_Map MPP_Make_Map(const std::string& file, const MPI_Module& module, const std::vector<HXU_Range>& ranges, bool separate,
                     bool wide, const std::string& model, int window_size) {
    MPP_Map map;
    map.file = file;
    // The module is copied first because the plan is made from this copy; the box indexes then
    // refer to the segments that travel with the map.
    map.module = module;
    map.model = model;
    map.wide = wide;
    map.separate = separate;
    map.window_size = window_size;
    MPL_Input in;
    // The pointer lives only in the local input. The bars refer to segments by index, so the
    // finished map can be copied or moved without pointing into an older one.
    in.segments = &map.module.segments;
    in.ranges = ranges;
    in.separate = separate;
    in.wide = wide;
    map.bars = MPL_Layout(in);
    map.usage = MPD_Usage(map.module.segments, ranges, separate, &map.outside);
    uint64_t ignored = 0;
    for (const MPL_Bar& bar : map.bars)
        map.bar_usage.push_back(bar.kind == MPL_OUTSIDE ? std::vector<HXU_Usage>{} : MPD_Usage(map.module.segments, bar.ranges, separate, &ignored));
    return map;
}

std::string MPP_Map_Page(const MPP_Map& map) {
    std::string html = Page_Head("Memory map of " + Title_Of(map));
    html += "<h1>Memory map of " + Html(Title_Of(map)) + "</h1>\n";
    html += Legend_Html({&map}, false) + Info_Html();
    // The Drawing names just the map, so no change function is set and the boxes are drawn without
    // marks.
    html += Map_Sections(map, Drawing{&map}, "map");
    html += "<h2>Totals per range</h2>\n" + Usage_Table(map);
    html += "<h2>Bytes per module and segment type</h2>\n" + Module_Table(map);
    html += "<h2>The largest segments</h2>\n" + Largest_Table(map);
    return html + Page_Tail();
}

std::string MPP_Diff_Page(const MPP_Map& old_map, const MPP_Map& new_map, const std::vector<MPD_Change>& changes) {
    std::string title = "Memory map changes from " + Title_Of(old_map) + " to " + Title_Of(new_map);
    std::string html = Page_Head(title) + "<h1>" + Html(title) + "</h1>\n";
    html += "<h2>Changes per module and segment type</h2>\n" + Change_Table(changes);
    html += "<h2>Totals per range</h2>\n" + Usage_Change_Table(old_map, new_map);
    html += Legend_Html({&old_map, &new_map}, true) + Info_Html();
    // Both contexts are locals that the drawings point to; they stay alive until the two sections
    // have been written into the string.
    Change_Context fresh{&changes, false}, gone{&changes, true};
    html += "<h2>New: " + Html(Title_Of(new_map)) + "</h2>\n" + Map_Sections(new_map, Drawing{&new_map, Change_Class, &fresh}, "new");
    html += "<h2>Old: " + Html(Title_Of(old_map)) + "</h2>\n" + Map_Sections(old_map, Drawing{&old_map, Change_Class, &gone}, "old");
    return html + Page_Tail();
}

std::string MPP_Address_Text(uint32_t value, bool wide) {
    // The digits are a minimum, padded with zeros: 80H reads 0080H, or 000080H with 24-bit
    // addresses. The equal length lets address texts sort correctly as text.
    return UTL_Sprintf(wide ? "%06XH" : "%04XH", value);
}
