// Suggestions for one finding line of a Python module: a disable pragma, or the
// statement as the checkers' fixes left it, the other statements they edited and the
// statements they created, each formatted in the project's style and each over only
// the lines it changes.  Each is right applied alone: an import the statement needs
// forms one block with it when the two stand close, else the statement's item is
// noted as needing the import's, which keeps every name the module still reads.
#include <korvane/import_names.hpp>
#include <korvane/text.hpp>

#include "dispatch.hpp"
#include "python_lines.hpp"
#include "source_edits.hpp"
#include "token_lines.hpp"
#include "unused_imports.hpp"

#include <algorithm>

namespace korvane::suggest {

namespace {

// Logged with the traceback when created code cannot be formatted.
const char* const kCreatedFormatFailed = "Failed to apply Black format to generated code.";
// Between pieces of created code, and between created code and the code beside it:
// one blank line.
const char* const kBlankLine = "\n\n";

// At most this many lines, blank or comments, may lie between an import that a
// statement's fixes edited and the statement's item for the two to form one block.
constexpr long kJoinedGap = 2;

// What the parts of one call share: the token view, its module tree, whether
// generated code is indented, the project's code style, and the formatter bound to it;
// the statement, the imports its suggestion needs, and whether its fixes took only
// names it held the last reads of (`last_reads`: its import edit serves it alone).
struct Request {
    py::object atok;
    py::object tree;
    py::object indent;
    py::object code_style;
    py::object formatter;
    py::object node;
    std::vector<NeededImport> needed;
    bool last_reads = false;
};

}  // namespace

std::array<py::object, 3> unpack_three(py::handle value) {
    py::object it = korvane::iter_of(value);
    std::array<py::object, 3> parts;
    for (int i = 0; i < 3; ++i) {
        PyObject* part = PyIter_Next(it.ptr());
        if (!part) {
            if (PyErr_Occurred()) throw py::error_already_set();
            PyErr_Format(PyExc_ValueError, "not enough values to unpack (expected 3, got %d)", i);
            throw py::error_already_set();
        }
        parts[i] = py::reinterpret_steal<py::object>(part);
    }
    PyObject* extra = PyIter_Next(it.ptr());
    if (extra) {
        Py_DECREF(extra);
        PyErr_SetString(PyExc_ValueError, "too many values to unpack (expected 3)");
    }
    if (PyErr_Occurred()) throw py::error_already_set();
    return parts;
}

namespace {

// Formats one piece at an indentation in the project's style, with the quote target
// of the whole file, made once per call: as it will stand in the file, so its lines
// with their indentation keep to the style's line length.
py::object make_formatter(py::handle atok, py::handle code_style) {
    py::module_& m = state().module;
    py::object target = m.attr("get_comma_character_target")(atok.attr(KORVANE_NAME("text")));
    py::object style = py::reinterpret_borrow<py::object>(code_style);
    return py::cpp_function(
        [style, target](py::object code, py::object indentation) {
            return format_statement(korvane::concat(indentation, code), style, target);
        },
        py::name("formatter"), py::arg("code"), py::arg("indentation"));
}

// The text of an existing statement that the fixes edited, as the fix road writes
// it: the file's own text with only what they changed edited, each region that an
// edit reshaped formatted in the project's style, at the statement's indentation (none
// when re-indentation is off: only the value False turns it off).  An ordinary error
// (a comment the edit would drop, code the formatter refuses) is kept as the reason
// the suggestion cannot be made and answers a null object.
py::object edited_statement(const Request& r, py::handle node) {
    py::object code;
    try {
        code = state().module.attr("edited_text")(py::arg("atok") = r.atok, py::arg("node") = node,
                                                  py::arg("code_style") = r.code_style);
    } catch (py::error_already_set& e) {
        if (!korvane::is_ordinary(e)) throw;
        note_unmade_suggestion(node, e);
        return py::object();
    }
    py::object line = node.attr(KORVANE_NAME("first_token")).attr(KORVANE_NAME("line"));
    py::object indentation = state().module.attr("get_indentation")(line);
    py::str placed = korvane::concat(indentation, code);
    if (r.indent.ptr() == Py_False) return dedented(placed, indentation);
    return std::move(placed);
}

// What stays of a statement's lines when it is removed: the comments they held, each
// on a line of its own at the statement's indentation, as the fix road keeps them.
py::object removal_text(py::handle atok, py::handle node, long first, long last) {
    py::object line = node.attr(KORVANE_NAME("first_token")).attr(KORVANE_NAME("line"));
    py::object indentation = state().module.attr("get_indentation")(line);
    py::list kept;
    for (py::handle token : tokens_of(atok)) {
        long at = start_line(token);
        if (at > last) break;
        if (at >= first && is_comment(token))
            kept.append(korvane::concat(indentation, token.attr(KORVANE_NAME("string"))));
    }
    return korvane::join("\n", kept);
}

// The item of an existing statement over its lines first..last: its edited text, or
// the text given for it (`given`), over the lines it changes; none when that text is
// the lines as they are.
// False when its text failed, or when other code shares those lines: the replacement
// would lose that code, and the other items of the group may rely on this one (an
// import, a call of the name it imports), so the group gets no suggestion.
bool add_replacement(py::list& items, const Request& r, py::handle node, py::object first,
                     py::object last, py::object given = py::object()) {
    long from = as_long(first), to = as_long(last);
    if (shares_lines_with_other_code(r.atok, node, from, to)) {
        note_unmade_reason(node, py::str("the statement on line {} shares its lines with other code").format(first));
        return false;
    }
    py::object text = given ? given : edited_statement(r, node);
    if (!text) return false;
    if (!korvane::equals(text, original_lines(r.atok, from, to))) items.append(narrowed_item(r.atok, from, to, text));
    return true;
}

// Whether a statement is an import that the fixes left without names: it goes.
bool left_without_names(py::handle node) {
    py::handle kinds[] = {KORVANE_IMPORTED("astroid", "Import"), KORVANE_IMPORTED("astroid", "ImportFrom")};
    if (!korvane::isinstance(node, kinds[0]) && !korvane::isinstance(node, kinds[1])) return false;
    return PyObject_Length(node.attr(KORVANE_NAME("names")).ptr()) == 0;
}

bool is_import(py::handle node) {
    return korvane::isinstance(node, KORVANE_IMPORTED("astroid", "Import")) ||
           korvane::isinstance(node, KORVANE_IMPORTED("astroid", "ImportFrom"));
}

// Whether the import `node` over lines first..last forms one block with the
// statement's item: its fixes took only names it held the last reads of, and at most
// kJoinedGap lines lie between the two, each blank or a comment.
bool joins_statement(const Request& r, py::handle statement_item, long first, long last) {
    if (!statement_item || !r.last_reads) return false;
    long gap = lines_between(make_item(py::int_(first), py::int_(last), py::none()), statement_item);
    if (gap < 0 || gap > kJoinedGap) return false;
    if (gap == 0) return true;
    long from = std::min(last, as_long(statement_item[py::int_(1)])) + 1;
    for (py::handle line : original_lines(r.atok, from, from + gap - 1).attr("split")("\n")) {
        py::object words = line.attr("strip")();
        if (korvane::truthy(words) && !korvane::truthy(words.attr("startswith")("#"))) return false;
    }
    return true;
}

// The item of one other statement the fixes edited, over the lines it changes, into
// `own`.  An import keeps each name still read where its suggestion is applied: alone,
// or with the statement's (`joined`).  An import left without names has its lines
// removed.  False when it can have no item.
bool edited_item(py::list& own, const Request& r, py::handle node, bool joined) {
    py::object first = py::int_(start_line(node.attr(KORVANE_NAME("first_token"))));
    py::object last = py::int_(end_line(node.attr(KORVANE_NAME("last_token"))));
    std::vector<ReleasedImport> kept;
    if (is_import(node)) kept = keep_read_entries(r.atok, node, joined ? r.node : py::none());
    bool made = false;
    try {
        py::object removed;
        if (left_without_names(node)) removed = removal_text(r.atok, node, as_long(first), as_long(last));
        made = add_replacement(own, r, node, first, last, removed);
    } catch (...) {
        put_back(kept);
        throw;
    }
    put_back(kept);
    return made;
}

// Items for the other existing statements that the fixes edited, over the lines
// from their first token's start to their last token's end.  An import that joins the
// statement's item (`statement_item`) becomes part of it; `joined` gets each such
// import, `placed` the item of each other one.  False when one of them can have no
// item.
bool add_edited_statements(py::list& items, const Request& r, py::handle statement_item,
                           py::set& joined, py::dict& placed) {
    py::object edited = r.tree.attr(KORVANE_NAME("replace_other_nodes"));
    if (!korvane::truthy(edited)) return true;
    for (py::handle node : edited) {
        long first = start_line(node.attr(KORVANE_NAME("first_token")));
        long last = end_line(node.attr(KORVANE_NAME("last_token")));
        bool joins = is_import(node) && joins_statement(r, statement_item, first, last);
        py::list own;
        if (!edited_item(own, r, node, joins)) return false;
        if (own.empty()) continue;
        if (!joins) {
            items.append(own[0]);
            placed[node] = own[0];
            continue;
        }
        py::list block = joined_item(r.atok, statement_item, own[0]);
        for (int i = 0; i < 3; ++i) statement_item[py::int_(i)] = block[py::int_(i)];
        joined.add(node);
    }
    return true;
}

// Keeps on the module's list `needed_suggestions`, for the statement's item, each
// import item it needs that is not part of it: (its first line, its last line, the
// import's first line, its last line, the names the import gives it).
void note_needed_imports(const Request& r, py::handle statement_item, const py::set& joined,
                         const py::dict& placed) {
    py::object notes = getattr_or_null(r.tree, KORVANE_NAME("needed_suggestions"));
    if (!statement_item || !notes) return;
    for (const NeededImport& need : r.needed) {
        if (joined.contains(need.statement) || !placed.contains(need.statement)) continue;
        py::object item = placed[need.statement];
        notes.attr("append")(py::make_tuple(statement_item[py::int_(0)], statement_item[py::int_(1)],
                                            item[py::int_(0)], item[py::int_(1)], need.names));
    }
}

void log_created_failure(py::error_already_set& e) {
    py::object value = e.value();
    if (e.trace() && !e.trace().is_none()) PyException_SetTraceback(value.ptr(), e.trace().ptr());
    state().logger.attr("exception")(kCreatedFormatFailed, py::arg("exc_info") = value);
}

// The formatted created statements, imports apart from the rest, each kind joined
// with a blank line; a statement that cannot be formatted is logged and left out.
std::pair<py::str, py::str> format_created(const Request& r, py::handle created) {
    py::handle import_classes[] = {KORVANE_IMPORTED("astroid", "Import"),
                                   KORVANE_IMPORTED("astroid", "ImportFrom")};
    py::list imports, others;
    for (py::handle node : created) {
        py::object formatted;
        try {
            formatted = r.formatter(py::arg("code") = node.attr("as_string")(),
                                    py::arg("indentation") = "");
        } catch (py::error_already_set& e) {
            if (!korvane::is_ordinary(e)) throw;
            log_created_failure(e);
            continue;
        }
        bool is_import = korvane::isinstance(node, import_classes[0]) ||
                         korvane::isinstance(node, import_classes[1]);
        (is_import ? imports : others).append(formatted);
    }
    return {korvane::join(kBlankLine, imports), korvane::join(kBlankLine, others)};
}

// The items of the statement and of the other statements the fixes edited or created.
py::list fixed_items(const Request& r, const std::array<py::object, 3>& fixed) {
    py::list items;
    // The statement changed: its item carries its text as the fix road writes it; a
    // statement removed (a setting deleted) has none, and its lines go.
    if (!fixed[2].is_none()) {
        bool removed = PyUnicode_Check(fixed[2].ptr()) && PyUnicode_GET_LENGTH(fixed[2].ptr()) == 0;
        py::object given = removed ? py::object(py::str("")) : py::object();
        if (!add_replacement(items, r, r.node, fixed[0], fixed[1], given)) return py::list();
    }
    py::object statement_item = items.empty() ? py::object() : py::object(items[0]);
    py::set joined;
    py::dict placed;
    if (!add_edited_statements(items, r, statement_item, joined, placed)) return py::list();
    note_needed_imports(r, statement_item, joined, placed);
    py::object created = r.tree.attr(KORVANE_NAME("new_nodes"));
    if (!korvane::truthy(created)) return items;
    std::pair<py::str, py::str> code = format_created(r, created);
    place_created_code(items, r.atok, code.first, code.second);
    return items;
}

py::list fix_suggestions(py::handle atok, py::handle node, py::handle message_ids,
                         py::handle code_style, py::handle settings_modpath, py::handle indent) {
    py::module_& m = state().module;
    std::array<py::object, 3> fixed = unpack_three(m.attr("get_suggestion_for_python")(
        py::arg("atok") = atok, py::arg("node") = node, py::arg("message_ids") = message_ids,
        py::arg("settings_modpath") = settings_modpath));
    Request r{py::reinterpret_borrow<py::object>(atok), atok.attr(KORVANE_NAME("tree")),
              py::reinterpret_borrow<py::object>(indent),
              py::reinterpret_borrow<py::object>(code_style), make_formatter(atok, code_style),
              py::reinterpret_borrow<py::object>(node)};
    // The imports whose last use the fixes took from the statement go with this
    // suggestion only; the imports that give it a name it reads come with it.
    Released released;
    if (!fixed[2].is_none()) {
        released = release_for_statement(atok, node);
        r.last_reads = released.last_reads;
        r.needed = imports_needed_by(atok, node);
    }
    py::list items;
    try {
        items = fixed_items(r, fixed);
    } catch (...) {
        put_back(released.changed);
        throw;
    }
    put_back(released.changed);
    return items;
}

py::list get_suggestions_for_python(py::object atok, py::object line, py::object message_ids,
                                    py::object code_style, py::object settings_modpath,
                                    py::object indent) {
    State& s = state();
    py::object symbols = import_attr("korvane.staticanalysis.checker", "message_id_symbol_store");
    py::object tree = atok.attr(KORVANE_NAME("tree"));
    py::object node = s.helpers.attr("find_node_by_position")(tree, py::arg("line") = line);
    // Fixes collect the statements they create and the other ones they edit on these
    // lists of the module, and why they left a finding as it was on the third; the
    // fourth says which suggestions the statement's needs.  They start empty for
    // every finding line.
    tree.attr(KORVANE_NAME("new_nodes")) = py::list();
    tree.attr(KORVANE_NAME("replace_other_nodes")) = py::list();
    tree.attr(KORVANE_NAME("declined_fixes")) = py::list();
    tree.attr(KORVANE_NAME("needed_suggestions")) = py::list();
    if (node.is_none()) return py::list();
    int pragma = PySequence_Contains(message_ids.ptr(), s.constants.attr("SKIP_LINE_ID").ptr());
    if (pragma < 0) throw py::error_already_set();
    if (pragma) return pragma_suggestions(atok, node, line, message_ids, symbols);
    return fix_suggestions(atok, node, message_ids, code_style, settings_modpath, indent);
}

}  // namespace

void register_python_lines(py::module_& m) {
    m.def("get_suggestions_for_python", &get_suggestions_for_python, py::arg("atok"),
          py::arg("line"), py::arg("message_ids"), py::arg("code_style"),
          py::arg("settings_modpath"), py::arg("indent") = true,
          "The suggestions for one finding line of a Python module: lists [first line, last "
          "line, text] replacing whole lines of the file.");
}

}  // namespace korvane::suggest
