// prt.cpp: one line is composed at a time; the line buffer is all blanks when empty, so moving the
// column forward leaves blanks behind. Page headers go to the print file only, never to the echo.
#include "print/prt.h"

#include <cstring>
#include <string>

#include "driver/kelor.h"
#include "driver/msg.h"
#include "support/iom.h"
#include "support/sys.h"

namespace {
// Caps both the page width and the characters kept from one line; the column may run past it, but
// nothing is stored there.
constexpr int LINE_ROOM = 256;
constexpr int HEADER_LINES = 8;
constexpr size_t FORMAT_STEP = 5120;

struct PRT_State {
    FILE*       file = nullptr;
    bool        open = false;
    bool        suppress = true;
    FILE*       echo = nullptr;
    char        line[LINE_ROOM + 8];
    int         column = 0;
    // Columns that PRT_New_Line writes out; blanks skipped over by a move to the right count too.
    int         length = 0;
    int         dirty = 0;  // every character placed since the line was blanked stands below it
    int         page_number = 0;
    int         line_number = 0;
    int         page_length = 65535;
    int         page_width = 120;
    int         tab_width = 4;
    std::string title;
    int         page_number_column = 0;
    std::string header[HEADER_LINES];
    int         last_header = 0;
    bool        split = false;
    int         continuation_column = 3;
    char        marker = 0;
    size_t      format_room = 0;
    std::string echo_text;
    int         echo_section = -1;
};
PRT_State prt;

void Clear_Line() {
    memset(prt.line, ' ', sizeof prt.line);
    prt.column = 0;
    prt.length = 0;
    prt.dirty = 0;
}

// Only what was written since the line was blanked is blanked again (a line is mostly short).
void Clear_Used(int line_end) {
    // The line end counts as used as well: an empty line has dirty 0 but line_end 1, so its '\n'
    // is blanked before the next line is composed.
    int used = prt.dirty > line_end ? prt.dirty : line_end;
    memset(prt.line, ' ', used < LINE_ROOM + 8 ? static_cast<size_t>(used) : sizeof prt.line);
    prt.column = 0;
    prt.length = 0;
    prt.dirty = 0;
}

// Both marks only rise here, so moving the column left keeps the text already standing to its
// right.
void Raise_Length() {
    if (prt.column > prt.length) prt.length = prt.column;
    if (prt.column > prt.dirty) prt.dirty = prt.column;
}

// The column advances by the full n even when the copy is cut: at column 250 with n 10, 6
// characters are stored and the column becomes 260.
void Place(const char* text, int n) {
    int room = prt.column < LINE_ROOM ? LINE_ROOM - prt.column : 0;
    if (n > 0 && room > 0) memcpy(prt.line + prt.column, text, static_cast<size_t>(n < room ? n : room));
    prt.column += n;
    Raise_Length();
}

// Suppression holds back the print file only; the echo stream still gets the text.
void Write(const char* text, size_t n, bool to_echo) {
    if (!prt.suppress && prt.file != nullptr) IOM_Write_Block(prt.file, text, n);
    if (to_echo && prt.echo != nullptr) IOM_Write_Block(prt.echo, text, n);
}

// Text after the last '\n' stays in the line buffer, so a later call can go on with the same line.
void Put_Literal_Lines(const char* text, size_t size) {
    size_t start = 0;
    for (size_t k = 0; k < size; ++k) {
        if (text[k] != '\n') continue;
        PRT_Put_Tabbed(text + start, static_cast<int>(k - start));
        PRT_New_Line();
        start = k + 1;
    }
    if (start < size) PRT_Put_Tabbed(text + start, static_cast<int>(size - start));
}

const char* const echo_headings[3] = {"INPUT FILES: ", "OUTPUT FILE: ", "CONTROLS SPECIFIED IN INVOCATION COMMAND: \n   "};
const char* const echo_separators[3] = {", ", "", " "};
}  // namespace

void PRT_Initialize() {
    FILE* file = prt.open ? prt.file : nullptr;
    prt = PRT_State{};
    (void)file;
    // The fresh state holds zero bytes in the line, not blanks, so it must be blanked here. The
    // title comes after the reset because it is built to the page width.
    Clear_Line();
    PRT_Set_Title("", "", "", 0);
}

// Suppression stays as it was, so nothing reaches the file until PRT_Enable.
void PRT_Open(const char* name) {
    prt.file = IOM_Open_Write(name);
    prt.open = true;
    Clear_Line();
}

// Text not yet ended by PRT_New_Line is dropped. The reset also forgets the echo stream, the page
// settings and the invocation echo.
void PRT_Close() {
    if (prt.open && prt.file != nullptr) {
        FILE* f = prt.file;
        prt.file = nullptr;
        prt.open = false;
        IOM_Close(f);
    }
    PRT_Initialize();
}

bool PRT_Is_Open() { return prt.open; }

void PRT_Start(const char* name, bool is_console) {
    PRT_Open(name);
    // Must come before the page header, which returns at once while output is suppressed.
    PRT_Enable();
    PRT_Set_Wrap(false, 3, ' ');
    if (!is_console) {
        PRT_Page_Header();
        KELOR_Print_Identification();
    }
    // With a section open this adds two line ends, one closing its line and one giving a blank
    // line after the echo.
    PRT_Echo_Item(-1, "\n");
    PRT_Echo_Print();
}

void PRT_Set_Page_Length(int lines) { prt.page_length = lines; }
void PRT_Set_Page_Width(int width) { prt.page_width = width < LINE_ROOM ? width : LINE_ROOM; }
// At least 1, since PRT_Put_Tabbed divides by it.
void PRT_Set_Tab_Width(int width) { prt.tab_width = width > 0 ? width : 1; }

// Built once from the current page width, so the width has to be set first. Where left and right
// overlap, right wins and the centre is left out.
void PRT_Set_Title(const char* left, const char* centre, const char* right, int page_number_column) {
    size_t      width = static_cast<size_t>(prt.page_width);
    std::string l = std::string(left).substr(0, width);
    std::string r = std::string(right).substr(0, width);
    prt.title.assign(width, ' ');
    prt.title.replace(0, l.size(), l);
    prt.title.replace(width - r.size(), r.size(), r);
    if (l.size() + r.size() < width) {
        size_t      room = width - l.size() - r.size();
        std::string c = std::string(centre).substr(0, room);
        // Centred in the gap between the two: with width 120, left 10, right 20 and centre 6
        // characters, the gap is 90 and the centre starts at 10 + 42 = 52.
        prt.title.replace(l.size() + (room - c.size()) / 2, c.size(), c);
    }
    // Leaves room for the five-digit number: at width 120 it starts at column 115 at the latest. A
    // column of 0 or less prints no number.
    int limit = prt.page_width - 5;
    prt.page_number_column = page_number_column < limit ? page_number_column : limit;
}

// The index also ends the header: lines above it are not printed until a later call names a higher
// one, so set them in ascending order.
void PRT_Set_Header_Line(int index, const char* text) {
    if (index > 6) index = 7;
    if (index < 0) index = 0;
    prt.header[index] = text;
    prt.last_header = index;
}

void PRT_Set_Wrap(bool split, int continuation_column, char marker) {
    prt.split = split;
    prt.continuation_column = continuation_column;
    prt.marker = marker;
}

void PRT_Suppress() { prt.suppress = true; }
void PRT_Enable() { prt.suppress = false; }
bool PRT_Is_Suppressed() { return prt.suppress; }
void PRT_Set_Echo(FILE* stream) { prt.echo = stream; }
void PRT_Clear_Echo() { prt.echo = nullptr; }

void PRT_Tab(int column) {
    if (column <= prt.column) {
        prt.column = column;
        Raise_Length();
        return;
    }
    int distance = column - prt.column;
    // The distance carries over to the continuation line: from column 100 to 130 at width 120, 20
    // columns are used up, and the other 10 count from continuation column 3, giving 13.
    while (prt.column + distance > prt.page_width) {
        int room = prt.page_width - prt.column;
        PRT_Continue(false);
        distance -= room;
    }
    prt.column += distance;
    Raise_Length();
}

void PRT_Skip(int count) { PRT_Tab(prt.column + count); }

void PRT_Put_Text(const char* text, int count) {
    while (prt.column + count > prt.page_width) {
        // Only a piece that fits on a continuation line moves whole, which also ends the loop. At
        // width 120 and continuation column 3 that is up to 117 characters; 118 are cut at the
        // margin even in word mode.
        bool moves_whole = !prt.split && prt.page_width >= count + prt.continuation_column;
        if (moves_whole || prt.column >= prt.page_width) {
            PRT_Continue(false);
            continue;
        }
        int fit = prt.page_width - prt.column;
        Place(text, fit);
        text += fit;
        count -= fit;
        PRT_Continue(true);
    }
    Place(text, count);
}

void PRT_Put_String(const char* text) { PRT_Put_Text(text, static_cast<int>(strlen(text))); }

void PRT_Put_Char(char c) {
    if (prt.column >= prt.page_width) PRT_Continue(false);
    if (prt.column < LINE_ROOM) prt.line[prt.column] = c;
    ++prt.column;
    // Unlike Raise_Length this can shorten the line: after "ABCDE", a tab to column 1 and 'X', the
    // line prints as "AX". The dirty mark stays 5, so "CDE" is still blanked afterwards.
    prt.length = prt.column;
    if (prt.column > prt.dirty) prt.dirty = prt.column;
}

void PRT_Put_Repeat(char c, int count) {
    for (int k = 0; k < count; ++k) PRT_Put_Text(&c, 1);
}

void PRT_Put_Tabbed(const char* text, int count) {
    int start = 0;
    for (int k = 0; k < count; ++k) {
        if (text[k] != '\t') continue;
        PRT_Put_Text(text + start, k - start);
        // Tab stops count from the start of the text, not from the print column: with tab width 4,
        // "ab" gets 2 blanks and "abcd" gets 4.
        int blanks = prt.tab_width - (k - start) % prt.tab_width;
        PRT_Put_Repeat(' ', blanks);
        start = k + 1;
    }
    PRT_Put_Text(text + start, count - start);
}

void PRT_Put_Padded(const char* text, int width, char leader) {
    // In word mode the whole field moves first, so a name is not parted from its leaders.
    if (!prt.split && prt.column + width > prt.page_width) PRT_Continue(false);
    int n = static_cast<int>(strlen(text));
    if (n > width) {
        // The "!" shows a cut name: "LONGNAME1" in width 8 gives "LONGNAM!".
        PRT_Put_Tabbed(text, width - 1);
        PRT_Put_Text("!", 1);
        return;
    }
    PRT_Put_Tabbed(text, n);
    for (int k = n; k < width; ++k) {
        // Going by the print column lines up the leaders of successive rows: "ABC" from column 0
        // in width 8 with '.' gives "ABC . . ".
        char c = (prt.column % 2 == 1) ? ' ' : leader;
        PRT_Put_Text(&c, 1);
    }
}

void PRT_Continue(bool with_marker) {
    PRT_New_Line();
    prt.column = prt.continuation_column;
    if (with_marker && prt.marker != 0) {
        prt.line[prt.column] = prt.marker;
        ++prt.column;
    }
    Raise_Length();
}

// The line and its end go out in one write: the buffer has room behind LINE_ROOM.
void PRT_New_Line() {
    // The header waits until a further line is really written, so a full last page is not followed
    // by an empty one. While suppressed the count keeps rising, and the first line after enabling
    // may bring the header.
    if (prt.line_number >= prt.page_length) PRT_Page_Header();
    int n = prt.length < LINE_ROOM ? prt.length : LINE_ROOM;
    prt.line[n] = '\n';
    Write(prt.line, static_cast<size_t>(n) + 1, true);
    ++prt.line_number;
    Clear_Used(n + 1);
}

// Writes past the line buffer, so the line that PRT_New_Line is about to print survives.
void PRT_Page_Header() {
    if (prt.suppress) return;
    Write("\f", 1, false);
    ++prt.page_number;
    std::string title = prt.title;
    if (prt.page_number_column > 0) {
        title.resize(static_cast<size_t>(prt.page_number_column), ' ');
        title += UTL_Sprintf("%5d", prt.page_number);
    }
    title += '\n';
    Write(title.data(), title.size(), false);
    for (int k = 0; k <= prt.last_header; ++k) {
        std::string h = prt.header[k] + '\n';
        Write(h.data(), h.size(), false);
    }
    prt.line_number = prt.last_header + 2;
}

// Most texts are short (the symbol listing prints a value per line): they are formatted on the
// stack, and only a longer one goes through a string.
void PRT_Printf_Args(const char* format, const UTL_Arg* args, int nargs) {
    // Only a format without '%' enlarges the room: 6000 plain characters raise it from 5120 to
    // 10240, and it stays so until the state is reset. A result with arguments that reaches the
    // room is fatal.
    if (prt.format_room == 0) prt.format_room = FORMAT_STEP;
    if (strchr(format, '%') == nullptr)
        while (strlen(format) >= prt.format_room) prt.format_room += FORMAT_STEP;
    char   small[256];
    size_t n = UTL_Format(small, sizeof small, format, args, nargs);
    if (n >= prt.format_room) SYS_Fatal(MSG_INTERNAL_ERROR, "prt", __LINE__, "PRT_printf");
    if (n < sizeof small) return Put_Literal_Lines(small, n);
    std::string text = UTL_Format_String(format, args, nargs);
    Put_Literal_Lines(text.data(), text.size());
}

void PRT_Echo_Init() {
    prt.echo_text.clear();
    prt.echo_text.reserve(300);
    prt.echo_section = -1;
}

void PRT_Echo_Text(const char* text) { prt.echo_text += text; }

// A new section starts on a new line with its heading, a repeated one adds its separator: "a" and
// "b" in section 0, then "c" in section 1, give "INPUT FILES: a, b" and "OUTPUT FILE: c".
void PRT_Echo_Item(int section, const char* text) {
    bool current = prt.echo_section >= 0 && prt.echo_section <= 2;
    if (!current || section != prt.echo_section) {
        if (current) prt.echo_text += '\n';
        if (section >= 0 && section <= 2) prt.echo_text += echo_headings[section];
    } else {
        prt.echo_text += echo_separators[section];
    }
    prt.echo_section = section;
    prt.echo_text += text;
}

// The text is kept after printing, so PRT_Echo_Buffer still returns it.
void PRT_Echo_Print() {
    const std::string& text = prt.echo_text;
    size_t             start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        bool   last = end == std::string::npos;
        if (last) end = text.size();
        // each piece ends just after a blank, so that in word mode a piece moves whole
        size_t piece = start;
        for (size_t k = start; k < end; ++k) {
            if (text[k] != ' ' && k + 1 != end) continue;
            PRT_Put_Tabbed(text.c_str() + piece, static_cast<int>(k + 1 - piece));
            piece = k + 1;
        }
        PRT_New_Line();
        start = end + 1;
    }
}

// The pointer holds only until the echo text next changes.
const char* PRT_Echo_Buffer() { return prt.echo_text.c_str(); }
