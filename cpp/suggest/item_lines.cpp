// The lines a suggestion replaces: only those from the first one its edits change to
// the last, and two suggestions joined into one block with the lines between them.
#include <korvane/text.hpp>

#include "python_lines.hpp"
#include "source_edits.hpp"
#include "token_lines.hpp"

namespace korvane::suggest {

namespace {

// A text's lines, or none for the empty text, which stands for lines removed.
py::list lines_of(py::handle text) {
    if (!korvane::truthy(text)) return py::list();
    return text.attr("split")("\n");
}

// Lines from..to (from 0, `to` past the last) of a list of lines, joined.
py::object joined_lines(const py::list& lines, size_t from, size_t to) {
    py::list part;
    for (size_t i = from; i < to; ++i) part.append(lines[i]);
    return korvane::join("\n", part);
}

}  // namespace

py::list make_item(py::object first, py::object last, py::object text) {
    py::list item;
    item.append(first);
    item.append(last);
    item.append(text);
    return item;
}

py::object original_lines(py::handle atok, long first, long last) {
    py::object numbers = atok.attr("_line_numbers");
    py::object text = atok.attr(KORVANE_NAME("text"));
    Py_ssize_t from = as_long(numbers.attr("line_to_offset")(first, 0));
    Py_ssize_t to = line_end(text, as_long(numbers.attr("line_to_offset")(last, 0)));
    return text_slice(text, from, to);
}

py::list narrowed_item(py::handle atok, long first, long last, py::handle text) {
    py::list old_lines = original_lines(atok, first, last).attr("split")("\n");
    py::list new_lines = lines_of(text);
    size_t n = old_lines.size(), m = new_lines.size();
    // lines removed whole (the empty text) are replaced as they are
    if (m == 0) return make_item(py::int_(first), py::int_(last), py::reinterpret_borrow<py::object>(text));
    size_t head = 0, tail = 0;
    while (head < n && head < m && korvane::equals(old_lines[head], new_lines[head])) ++head;
    while (tail < n - head && tail < m - head &&
           korvane::equals(old_lines[n - 1 - tail], new_lines[m - 1 - tail]))
        ++tail;
    // Lines only inserted, or only removed: the block keeps the line before them (or
    // after them, at the start), so that it replaces a line and reads as a change.
    if (head + tail == n || head + tail == m) {
        if (head > 0) {
            --head;
        } else if (tail > 0) {
            --tail;
        }
    }
    return make_item(py::int_(first + static_cast<long>(head)), py::int_(last - static_cast<long>(tail)),
                     joined_lines(new_lines, head, m - tail));
}

long lines_between(py::handle a, py::handle b) {
    long a_first = as_long(a[py::int_(0)]), a_last = as_long(a[py::int_(1)]);
    long b_first = as_long(b[py::int_(0)]), b_last = as_long(b[py::int_(1)]);
    if (a_last < b_first) return b_first - a_last - 1;
    if (b_last < a_first) return a_first - b_last - 1;
    return -1;
}

py::list joined_item(py::handle atok, py::handle a, py::handle b) {
    bool a_first = as_long(a[py::int_(0)]) < as_long(b[py::int_(0)]);
    py::handle top = a_first ? a : b, bottom = a_first ? b : a;
    long first = as_long(top[py::int_(0)]), last = as_long(bottom[py::int_(1)]);
    long gap_from = as_long(top[py::int_(1)]) + 1, gap_to = as_long(bottom[py::int_(0)]) - 1;
    py::list parts = lines_of(top[py::int_(2)]);
    if (gap_from <= gap_to) {
        for (py::handle line : original_lines(atok, gap_from, gap_to).attr("split")("\n")) parts.append(line);
    }
    for (py::handle line : lines_of(bottom[py::int_(2)])) parts.append(line);
    return make_item(py::int_(first), py::int_(last), korvane::join("\n", parts));
}

}  // namespace korvane::suggest
