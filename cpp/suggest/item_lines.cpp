// The lines a suggestion replaces: only those from the first one its edits change to
// the last.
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

}  // namespace korvane::suggest
