// The lines that continue a bracket's line, kept in their style when an edit moves
// what they stand under: a receiver that leaves a `len(` wrapper takes its
// continuation lines along (receiver_edits.cpp), and the arguments of a call whose
// callee a fix renames (`NullBooleanField` to `BooleanField`, `reverse_lazy` to
// `reverse`) stay aligned with its opening bracket where they stood so, lines that
// the edits add among them included.
#include "edit_finder.hpp"

namespace korvane::suggest {

Py_ssize_t EditFinder::line_indent(Py_ssize_t pos) const {
    Py_ssize_t from = source_.line_start_at(pos), at = from;
    for (; at < source_.length() && is_blank(char_at(source_.text(), at)); ++at)
        if (char_at(source_.text(), at) != ' ') return -1;
    return at - from;
}

std::vector<Py_ssize_t> EditFinder::continuation_starts(const Span& x, Py_ssize_t least,
                                                        Py_ssize_t aligned_column) const {
    long first_line = source_.line(x.first), last_line = source_.last_line(x.last);
    std::vector<bool> in_string(static_cast<size_t>(last_line - first_line + 1), false);
    for (long j = x.first; j <= x.last; ++j)
        for (long line = source_.line(j) + 1; line <= source_.last_line(j); ++line)
            in_string[static_cast<size_t>(line - first_line)] = true;
    std::vector<Py_ssize_t> starts;
    Py_ssize_t end = source_.line_end_at(source_.startpos(x.first));
    for (long line = first_line + 1; line <= last_line; ++line) {
        Py_ssize_t start = end + 1;
        end = source_.line_end_at(start);
        if (in_string[static_cast<size_t>(line - first_line)]) continue;
        Py_ssize_t blanks = line_indent(start);
        if (blanks < 0) return {};
        if (start + blanks == end) continue;
        if (aligned_column >= 0 && starts.empty() && blanks != aligned_column) return {};
        if (blanks < least) return {};
        starts.push_back(start);
    }
    return starts;
}

void EditFinder::note_renamed_callee(py::handle node, long renamed, py::handle text) {
    py::object call = getattr_or_null(node, KORVANE_NAME("parent"));
    if (!call || !is_a(call, "Call") || !has_tokens(call)) return;
    if (call.attr(KORVANE_NAME("func")).ptr() != node.ptr()) return;
    long open = source_.next_code(renamed), close = source_.last_of(call);
    if (!source_.op_is(open, "(") || !source_.op_is(close, ")")) return;
    // its arguments start on the bracket's line, its callee's, and go on below it
    long first = source_.next_code(open);
    long line = source_.line(open);
    if (source_.line(renamed) != line || first >= close || source_.line(first) != line ||
        source_.line(close) == line)
        return;
    Py_ssize_t old_width = source_.endpos(renamed) - source_.startpos(renamed);
    Py_ssize_t moved = PyUnicode_GET_LENGTH(text.ptr()) - old_width;
    if (moved == 0) return;
    moved_brackets_.push_back({open, close, moved, edits_.size() - 1, py::reinterpret_borrow<py::object>(node)});
}

namespace {

// `text` with each line after its first moved by `moved` columns: blanks added, or
// taken; false, leaving it, where a line has too few blanks to take.
bool moved_lines(py::object& text, Py_ssize_t moved) {
    py::list lines = text.attr("split")("\n");
    py::str blanks(std::string(static_cast<size_t>(moved > 0 ? moved : -moved), ' '));
    for (size_t i = 1; i < lines.size(); ++i) {
        py::object line = lines[i];
        if (moved > 0) {
            lines[i] = concat(blanks, line);
        } else {
            if (!truthy(line.attr("startswith")(blanks))) return false;
            lines[i] = text_slice(line, -moved, PyUnicode_GET_LENGTH(line.ptr()));
        }
    }
    text = join("\n", lines);
    return true;
}

}  // namespace

// The arguments below a renamed callee's bracket that stood aligned with it move with
// it.  Edits within one line among them are no matter, and a line they add takes the
// same move; a call whose lines other edits take apart (a removed line, a receiver's
// lines moved) is left as the edits made it.
void EditFinder::realign_moved_brackets() {
    for (const MovedBracket& m : moved_brackets_) {
        Py_ssize_t take = m.moved < 0 ? -m.moved : 0;
        Py_ssize_t column = source_.column_at(source_.endpos(m.open));
        std::vector<Py_ssize_t> starts = continuation_starts({m.open, m.close}, take, column);
        if (starts.empty()) continue;
        Py_ssize_t from = source_.line_end_at(source_.endpos(m.open)), to = source_.startpos(m.close);
        std::vector<std::pair<size_t, py::object>> texts;
        bool apart = false;
        for (size_t i = 0; i < edits_.size() && !apart; ++i) {
            const Edit& e = edits_[i];
            if (i == m.rename || e.end < from || e.start > to) continue;
            bool inline_edit = source_.line_start_at(e.start) == source_.line_start_at(e.end) &&
                               e.start > source_.line_start_at(e.start) + take;
            py::object text = e.text;
            bool breaks = PySequence_Contains(text.ptr(), py::str("\n").ptr()) == 1;
            if (!inline_edit || (breaks && e.start != e.end) || (breaks && !moved_lines(text, m.moved))) {
                apart = true;
                continue;
            }
            if (breaks) texts.push_back({i, text});
        }
        if (apart) continue;
        for (auto& [i, text] : texts) edits_[i].text = text;
        for (Py_ssize_t start : starts) {
            if (m.moved > 0) {
                add(start, start, py::str(std::string(static_cast<size_t>(m.moved), ' ')), m.node);
            } else {
                add(start, start + take, py::str(""), m.node);
            }
        }
    }
}

}  // namespace korvane::suggest
