// Suggestions for a finding line of a Python module: what the parts of
// get_suggestions_for_python share.
#pragma once

#include "suggest.hpp"

namespace korvane::suggest {

// The disable-pragma answer for the finding on `line` in `node`: one item over the
// statement's lines, with "  # korvane: disable=" and the symbols of the group's
// other codes added where pylint reads it for that line; an empty list where no such
// place exists.  `symbols` maps message codes to symbols.
py::list pragma_suggestions(py::handle atok, py::handle node, py::handle line,
                            py::handle message_ids, py::handle symbols);

// Places the code that fixes created (`imports` and `others`, each formatted and
// joined with blank lines, either possibly empty) into `items`: imports above the
// module's first statement, the rest after its last token.  Each goes into the item
// that already replaces that line, or else into an item of its own, so none is lost.
void place_created_code(py::list& items, py::handle atok, py::str imports, py::str others);

// An item: [first line, last line, text].
py::list make_item(py::object first, py::object last, py::object text);

// Lines first..last of the file as read, without the line feed after the last.
py::object original_lines(py::handle atok, long first, long last);

// The item that turns lines first..last of the file into `text`, over only the lines
// from the first that `text` changes to the last: the lines at both ends that stay as
// they are are left out.  Lines only inserted or only removed keep the line before
// them (after them, at the start) in the block.  The empty text (the lines removed)
// stays over all of them.
py::list narrowed_item(py::handle atok, long first, long last, py::handle text);

// How many lines lie between two items that do not overlap; -1 when they overlap.
long lines_between(py::handle a, py::handle b);

// One item for two that do not overlap: each one's text over its lines, and the
// lines between them as the file has them.  The empty text adds no line.
py::list joined_item(py::handle atok, py::handle a, py::handle b);

}  // namespace korvane::suggest
