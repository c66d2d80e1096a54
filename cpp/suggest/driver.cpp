// The suggestion road's entry point: groups the host's finding comments by file and
// line, asks the producer of the file's kind for suggestions, and turns each group
// into one review comment, with the suggestion that answers the finding folded in
// and every other suggestion posted as a comment of its own.  The groups of one
// statement are answered by one suggestion; a suggestion that needs another applied
// with it says which.  A file that cannot be taken, or a group whose answer fails,
// loses only its own suggestions, and each fixable finding left without a suggestion
// is named with the reason.
#include "dispatch.hpp"

#include <korvane/text.hpp>

#include <vector>

namespace korvane::suggest {

namespace {

// The text that opens a suggestion block (three backquotes and the word that makes
// the review platform offer the block as an applicable change) and the one that
// closes it.
constexpr const char* kSuggestionOpen = "```suggestion\n";
constexpr const char* kSuggestionClose = "\n```";
// Separates the parts of a comment's body: one empty line.
constexpr const char* kBodySeparator = "\n\n";
// The side of the diff every comment stands on: the changed file.
constexpr const char* kSide = "RIGHT";

// `a <= b` by the interpreter's ordering.
bool less_equal(py::handle a, py::handle b) {
    int r = PyObject_RichCompareBool(a.ptr(), b.ptr(), Py_LE);
    if (r < 0) throw py::error_already_set();
    return r == 1;
}

// A shallow copy of a mapping into a new plain dict, as `dict(item)`.
py::dict copy_mapping(py::handle item) {
    PyObject* r = PyObject_CallFunctionObjArgs(reinterpret_cast<PyObject*>(&PyDict_Type),
                                               item.ptr(), nullptr);
    if (!r) throw py::error_already_set();
    return py::reinterpret_steal<py::dict>(r);
}

// `int(value)`, as the interpreter converts texts and real numbers.
py::object to_int(py::handle value) {
    PyObject* r = PyNumber_Long(value.ptr());
    if (!r) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(r);
}

// One suggestion: first line, last line and the replacement text.
struct Suggestion {
    py::object first;
    py::object last;
    py::object text;
    py::object note;  // which suggestions it needs, in words; null when none
};

// Unpacks a producer's item into exactly three values, as `first, last, text = item`.
Suggestion unpack_suggestion(py::handle item) {
    std::array<py::object, 3> values = unpack_three(item);
    return Suggestion{values[0], values[1], values[2], py::object()};
}

// Whether the suggestion's lines hold the finding line: one of its ends, or, for
// integer lines, any line between them.
bool covers(const Suggestion& s, py::handle line) {
    if (equals(s.first, line) || equals(s.last, line)) return true;
    if (!PyLong_Check(s.first.ptr()) || !PyLong_Check(s.last.ptr())) return false;
    return less_equal(s.first, line) && less_equal(line, s.last);
}

}  // namespace

py::object markup_suggestion(py::object suggestion) {
    return concat(concat(py::str(kSuggestionOpen), suggestion), py::str(kSuggestionClose));
}

py::dict build_comment(py::object path, py::object start_line, py::object end_line,
                       py::object body) {
    py::dict comment;
    comment["body"] = body;
    comment["path"] = path;
    comment["side"] = py::str(kSide);
    int differ = PyObject_RichCompareBool(start_line.ptr(), end_line.ptr(), Py_NE);
    if (differ < 0) throw py::error_already_set();
    if (differ) {
        comment["start_line"] = start_line;
        comment["line"] = end_line;
    } else {
        comment["line"] = start_line;
    }
    return comment;
}

py::object group_comments_by_line(py::object comments) {
    py::object groups = KORVANE_IMPORTED("collections", "defaultdict")(
        py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyList_Type)));
    for (py::handle item : comments) {
        py::object path = item[KORVANE_NAME("path")];
        py::object line = to_int(item[KORVANE_NAME("line")]);
        groups[py::make_tuple(path, line)].attr(KORVANE_NAME("append"))(copy_mapping(item));
    }
    return groups;
}

namespace {

// What answering a group left for its findings: the lines of the suggestion folded
// into its comment (null when none was), why fixes left findings as they were
// ((code, node, reason) entries, None for a reason of the whole suggestion), a reason
// for the whole group, and whether a warning said already why it has none.
struct Answer {
    py::object first;
    py::object last;
    py::list declined;
    py::object reason;
    bool warned = false;
};

// What one call of `suggest_fixes` carries from group to group.
struct Call {
    py::object code_style;
    py::dict settings;            // the template settings: STATIC_URL
    py::object template_dirs;     // the settings' TEMPLATES DIRS, once an HTML file is met
    py::object settings_modpath;  // dotted path of the settings module, or None
    py::object root;              // the project root, resolved
    // path -> template lines or token view, read once; None for a file that could not
    // be read or parsed, whose groups get no suggestion
    py::dict cache;
    py::dict sources;             // path -> (source text, module path) of a module
    py::dict kept;                // path -> [(line, codes)] whose fixes its tree holds
    py::set marked;               // the modules that start with a byte-order mark
    py::set seen;                 // (path, first line, text) of the blocks posted so far
    // the groups of a statement with fixable findings on several lines: group key ->
    // the key of its first group, which answers for all of them
    py::dict leader_of;
    py::set joined;               // the modules whose groups were joined so
    py::object groups;            // every group, by key
    py::dict statement_codes;     // first group's key -> the codes of all its groups
    py::dict answered;            // first group's key -> its index in `answers`
    std::vector<Answer> answers;
    py::list result;
};

// One line saying why an ordinary error happened: its class and its message.
py::str reason_of(const py::error_already_set& e) {
    py::object value = e.value();
    py::str name = py::type::handle_of(value).attr("__name__");
    py::str message = join(" ", py::str(value).attr("split")());
    return truthy(message) ? concat(concat(name, py::str(": ")), message) : name;
}

// Whether `path`, opened from the working directory, lies inside the project root;
// links are resolved, so a link that leads out of the project counts as outside.
bool inside_project(Call& call, py::handle path) {
    py::object os_path = KORVANE_IMPORTED("os", "path");
    py::object real = os_path.attr("realpath")(path);
    py::object common = os_path.attr("commonpath")(py::make_tuple(call.root, real));
    return equals(common, call.root);
}

// The byte-order mark that may start a file's first line.
constexpr const char* kByteOrderMark = "\xef\xbb\xbf";

// The template's lines, read as Django reads templates (UTF-8).
py::object template_lines(py::handle path) {
    return state().helpers.attr("read_code_from_file")(path, py::arg("encoding") = "utf-8");
}

// Whether the HTML file is a Django template, by the rule of the template checker: a
// static-files tag written into any other HTML file would break it.
bool is_template(Call& call, py::handle path, py::handle lines) {
    if (!call.template_dirs) call.template_dirs = state().meta.attr("get_template_dirs")(call.root);
    return truthy(state().templates.attr("is_django_template")(path, join("", lines), call.template_dirs));
}

py::object build_view(py::handle path, py::handle source, py::handle modname) {
    return state().helpers.attr("build_atok")(py::arg("source") = source,
                                              py::arg("modname") = modname,
                                              py::arg("absolute_path") = path);
}

// The module's token view, read as the interpreter reads it (coding cookie, byte-order
// mark) and parsed; the fixes of every group of the module edit this one tree.
py::object module_view(Call& call, py::handle path) {
    py::object helpers = state().helpers;
    py::object source = join("", helpers.attr("read_code_from_file")(path));
    // the byte-order mark is no source text; it is put back on suggestions of line 1
    bool marked = truthy(source.attr("startswith")(py::str(kByteOrderMark)));
    if (marked) source = source[py::slice(1, PY_SSIZE_T_MAX, 1)];
    py::object modname = helpers.attr("module_path_from_file")(path);
    py::object view = build_view(path, source, modname);
    call.sources[path] = py::make_tuple(source, modname);
    call.kept[path] = py::list();
    if (marked) call.marked.add(path);
    return view;
}

void skip_file(py::handle path, py::handle reason) {
    state().logger.attr("warning")("Skipped suggestions for %s: %s", path, reason);
}

// Whether `path` names a regular file; a missing one raises the interpreter's error.
bool is_regular_file(py::handle path) {
    py::object st = KORVANE_IMPORTED("os", "stat")(path);
    return truthy(KORVANE_IMPORTED("stat", "S_ISREG")(st.attr("st_mode")));
}

// The file of a group as read once per call: a template's lines or a module's token
// view, or None when it cannot be taken, which is said once per file.  Never read:
// a file outside the project or one that is not a regular file; never taken: an HTML
// file that is no Django template.
py::object file_for(Call& call, py::handle path, bool html) {
    if (call.cache.contains(path)) return call.cache[path];
    py::object taken = py::none();
    try {
        if (!inside_project(call, path)) {
            state().logger.attr("warning")(
                "Skipped suggestions for a file outside the project: %s", path);
        } else if (!is_regular_file(path)) {
            // a pipe or a device would be read for ever
            skip_file(path, py::str("it is not a regular file"));
        } else if (!html) {
            taken = module_view(call, path);
        } else {
            py::object lines = template_lines(path);
            if (is_template(call, path, lines)) {
                taken = lines;
            } else {
                skip_file(path, py::str("it is no Django template (outside the template folders, "
                                        "without a Django tag)"));
            }
        }
    } catch (py::error_already_set& e) {
        if (!is_ordinary(e)) throw;
        if (html && e.matches(PyExc_UnicodeDecodeError)) {
            skip_file(path, py::str("it does not decode as UTF-8"));
        } else {
            skip_file(path, reason_of(e));
        }
    }
    call.cache[path] = taken;
    return taken;
}

// A suggestion that replaces the first line of a file that starts with a byte-order
// mark starts with the mark too, as the line it replaces does.
void with_byte_order_mark(Call& call, py::handle path, std::vector<Suggestion>& suggestions) {
    if (!call.marked.contains(path)) return;
    for (Suggestion& s : suggestions) {
        if (equals(s.first, py::int_(1))) s.text = concat(py::str(kByteOrderMark), s.text);
    }
}

// The producer's answer as suggestions of three values each.
std::vector<Suggestion> unpacked(py::handle answer) {
    std::vector<Suggestion> suggestions;
    for (py::handle item : answer) suggestions.push_back(unpack_suggestion(item));
    return suggestions;
}

// A fresh tree of the module holding the fixes of the groups whose suggestions were
// posted, and no other: a group whose suggestions are dropped may have left edits in
// the tree, which later groups of the module would show as their own.
void restore_view(Call& call, py::handle path) {
    py::tuple source = call.sources[path];
    try {
        py::object view = build_view(path, source[0], source[1]);
        for (py::handle group : call.kept[path])
            replay_fixes(view, group[py::int_(0)], group[py::int_(1)], call.settings_modpath);
        call.cache[path] = view;
    } catch (py::error_already_set& e) {
        if (!is_ordinary(e)) throw;
        skip_file(path, reason_of(e));
        call.cache[path] = py::none();
    }
}

// "the suggestion on line N", or "... on lines A-B".
py::str suggestion_on(py::handle first, py::handle last) {
    if (equals(first, last)) return py::str("the suggestion on line {}").format(first);
    return py::str("the suggestion on lines {}-{}").format(first, last);
}

// The names in backquotes: `a`, `a` and `b`, `a`, `b` and `c`.
py::str names_in_words(py::handle names) {
    py::list quoted;
    for (py::handle name : names) quoted.append(py::str("`{}`").format(name));
    size_t n = quoted.size();
    if (n < 2) return py::str(join("", quoted));
    py::list head;
    for (size_t i = 0; i + 1 < n; ++i) head.append(quoted[i]);
    return py::str("{} and {}").format(join(", ", head), quoted[n - 1]);
}

// Gives each suggestion that needs another (the module's list `needed_suggestions`:
// its lines, the other's lines, the names the other imports) a note that says so:
// "Apply with the suggestion on line 2, which imports `reverse`."
void note_needs(std::vector<Suggestion>& suggestions, py::handle view) {
    py::object needs = getattr_or_null(view.attr(KORVANE_NAME("tree")), KORVANE_NAME("needed_suggestions"));
    if (!needs || !PyList_Check(needs.ptr())) return;
    for (Suggestion& s : suggestions) {
        py::list sentences;
        for (py::handle need : needs) {
            if (!equals(need[py::int_(0)], s.first) || !equals(need[py::int_(1)], s.last)) continue;
            sentences.append(py::str("Apply with {}, which imports {}.")
                                 .format(suggestion_on(need[py::int_(2)], need[py::int_(3)]),
                                         names_in_words(need[py::int_(4)])));
        }
        if (!sentences.empty()) s.note = join(" ", sentences);
    }
}

std::vector<Suggestion> python_suggestions(Call& call, py::handle path, py::handle line,
                                           py::handle message_ids, py::handle view) {
    py::object answer = state().module.attr("get_suggestions_for_python")(
        py::arg("atok") = view, py::arg("line") = line, py::arg("message_ids") = message_ids,
        py::arg("code_style") = call.code_style,
        py::arg("settings_modpath") = call.settings_modpath);
    std::vector<Suggestion> suggestions = unpacked(answer);
    note_needs(suggestions, view);
    with_byte_order_mark(call, path, suggestions);
    return suggestions;
}

std::vector<Suggestion> html_suggestions(Call& call, py::handle line, py::handle message_ids,
                                         py::handle lines) {
    return unpacked(state().module.attr("get_suggestions_for_html")(
        py::arg("code_lines") = lines, py::arg("line") = line,
        py::arg("message_ids") = message_ids, py::arg("settings") = call.settings));
}

// The producer's suggestions for one group, by the kind of its file; none for a file
// of another kind or one that cannot be taken.  Whatever fails for the group drops
// its suggestions only, with a warning naming the file and line; a module's tree then
// goes back to the fixes of the suggestions posted.
std::vector<Suggestion> suggestions_for(Call& call, py::handle path, py::handle line,
                                        py::handle message_ids, Answer& answer) {
    py::object ends_with = py::reinterpret_borrow<py::object>(path).attr("endswith");
    bool html = truthy(ends_with(".html"));
    if (!html && !truthy(ends_with(".py"))) {
        answer.reason = py::str("its file is neither a module nor a template");
        return {};
    }
    py::object file = file_for(call, path, html);
    if (file.is_none()) {
        answer.warned = true;  // the file's own warning says why
        return {};
    }
    if (!html) forget_tree_changes(file);
    std::vector<Suggestion> suggestions;
    try {
        suggestions = html ? html_suggestions(call, line, message_ids, file)
                           : python_suggestions(call, path, line, message_ids, file);
    } catch (py::error_already_set& e) {
        if (!is_ordinary(e)) throw;
        state().logger.attr("warning")("Skipped the suggestion for %s:%s: %s", path, line,
                                       reason_of(e));
        answer.warned = true;
        if (!html) restore_view(call, path);
        return {};
    }
    if (!html) {
        py::object declined = getattr_or_null(file.attr(KORVANE_NAME("tree")), KORVANE_NAME("declined_fixes"));
        if (declined && PyList_Check(declined.ptr())) answer.declined = py::list(declined);
    }
    if (html || !tree_changed_by_fixes(file)) return suggestions;
    if (suggestions.empty()) {
        // its edits reach no suggestion (the producer said why)
        restore_view(call, path);
    } else {
        call.kept[path].attr("append")(py::make_tuple(line, message_ids));
    }
    return suggestions;
}

// Posts a suggestion as a comment of its own over the lines it replaces, once per
// file, first line and text within the call; its note, when it has one, follows it.
void emit_standalone(Call& call, py::handle path, const Suggestion& s) {
    py::tuple key = py::make_tuple(path, s.first, s.text);
    if (call.seen.contains(key)) return;
    py::object module = state().module;
    py::list body;
    body.append(module.attr("markup_suggestion")(s.text));
    if (s.note) body.append(s.note);
    call.result.append(module.attr("build_comment")(
        py::arg("path") = path, py::arg("start_line") = s.first, py::arg("end_line") = s.last,
        py::arg("body") = join(kBodySeparator, body)));
    call.seen.add(key);
}

// Whether a fix that ran on `node` is the one of a finding on `line`: the line is one
// of the node's, or the first of its statement.
bool names_node(py::handle node, py::handle line) {
    try {
        long at = py::cast<long>(line);
        long first = py::cast<long>(node.attr("fromlineno"));
        long last = py::cast<long>(node.attr("tolineno"));
        long statement = py::cast<long>(node.attr("statement")().attr("fromlineno"));
        return at == statement || (first <= at && at <= last);
    } catch (py::error_already_set& e) {
        if (!is_ordinary(e)) throw;
        return false;
    } catch (const py::cast_error&) {
        return false;
    }
}

// Why the fixes left the finding of `code` on `line` as it was, from what answering
// its group kept: the reason its own fix gave, else null.
py::object declined_reason(const Answer& answer, py::handle code, py::handle line) {
    for (py::handle entry : answer.declined) {
        py::object declined_code = entry[py::int_(0)];
        if (!declined_code.is_none() && equals(declined_code, code) && names_node(entry[py::int_(1)], line))
            return entry[py::int_(2)];
    }
    return py::object();
}

// Why a group's findings got no suggestion: the reason of the whole group, or the
// reason its suggestion could not be made, else the plain fact.
py::object group_reason(const Answer& answer) {
    if (answer.reason) return answer.reason;
    for (py::handle entry : answer.declined)
        if (entry[py::int_(0)].is_none()) return entry[py::int_(2)];
    return py::str("no fix changed it");
}

bool is_fixable(py::handle code) {
    State& s = state();
    return s.constants.attr("TRANSFORMABLE_RULES").contains(code) &&
           !equals(code, s.constants.attr("SKIP_LINE_ID"));
}

// Names each fixable finding of a group that no suggestion answers, once: one warning
// `No suggestion: path:line: CODE: reason`, as the fix road names what it leaves.  A
// finding its group's suggestion answers (`covered`) is named only when its own fix
// declined.  A group a warning spoke for already gets no more, unless a `fallback`
// reason is given for it.
void name_unanswered(py::handle path, py::handle line, py::handle items, const Answer& answer,
                     bool covered, py::object fallback = py::object()) {
    py::set named;
    for (py::handle item : items) {
        py::object code = item[KORVANE_NAME("message-id")];
        if (!is_fixable(code) || named.contains(code)) continue;
        py::object reason = declined_reason(answer, code, line);
        if (!reason && (covered || (answer.warned && !fallback))) continue;
        if (!reason) reason = fallback ? fallback : group_reason(answer);
        named.add(code);
        state().logger.attr("warning")("No suggestion: %s:%s: %s: %s", path, line, code, reason);
    }
}

py::str covered_note(const Answer& answer) {
    return py::str("Fixed by {}.").format(suggestion_on(answer.first, answer.last));
}

// A group of a statement whose first group answered for it: its comment names the
// suggestion that fixes it, or its findings are named without one.
void handle_joined_group(Call& call, py::handle path, py::handle line, py::handle items,
                         py::handle leader, py::list& bodies) {
    const Answer& answer = call.answers[py::cast<size_t>(call.answered[leader])];
    // the suggestion its first group folded is its statement's
    bool covered = bool(answer.first);
    py::object fallback;
    if (!covered && answer.warned)
        fallback = py::str("the suggestion of its statement (line {}) could not be made").format(leader[py::int_(1)]);
    name_unanswered(path, line, items, answer, covered, fallback);
    if (covered) bodies.insert(0, covered_note(answer));
}

// The statement a group's finding line belongs to in its module as read, or a null
// object (a template, a pragma request, no fixable finding, a module it cannot take).
py::object statement_of(Call& call, py::handle path, py::handle line, py::handle items) {
    if (!ends_with(path, ".py") || py::cast<long>(line) < 1) return py::object();
    bool fixable = false;
    for (py::handle item : items) {
        py::object code = item[KORVANE_NAME("message-id")];
        if (equals(code, state().constants.attr("SKIP_LINE_ID"))) return py::object();
        fixable = fixable || is_fixable(code);
    }
    if (!fixable) return py::object();
    py::object view = file_for(call, path, false);
    if (view.is_none()) return py::object();
    try {
        py::object node = state().helpers.attr("find_node_by_position")(view.attr(KORVANE_NAME("tree")),
                                                                          py::arg("line") = line);
        return node.is_none() ? py::object() : node;
    } catch (py::error_already_set& e) {
        if (!is_ordinary(e)) throw;
        return py::object();  // its own answer says why
    }
}

// Joins the groups of each statement of a module that holds fixable findings on
// several lines: the first of them answers with the codes of all.  Done when the
// module's first group comes up.
void join_statement_groups(Call& call, py::handle path) {
    if (!ends_with(path, ".py") || call.joined.contains(path)) return;
    call.joined.add(path);
    py::object groups = call.groups;
    py::dict by_statement;  // statement -> group keys, in order
    for (py::handle pair : groups.attr("items")()) {
        py::object key = pair[py::int_(0)];
        if (!equals(key[py::int_(0)], path)) continue;
        py::object statement = statement_of(call, path, key[py::int_(1)], pair[py::int_(1)]);
        if (!statement) continue;
        append_under(by_statement, statement, key);
    }
    for (auto entry : by_statement) {
        py::list keys = py::reinterpret_borrow<py::list>(entry.second);
        if (keys.size() < 2) continue;
        py::object first = keys[0];
        py::set codes;
        for (py::handle key : keys) {
            call.leader_of[key] = first;
            for (py::handle item : groups[key]) {
                py::object code = item[KORVANE_NAME("message-id")];
                if (is_fixable(code)) codes.add(code);
            }
        }
        call.statement_codes[first] = codes;
    }
}

// Posts the comment of one group over start..end, its body the parts of `bodies`.
void post_comment(Call& call, py::handle path, py::handle start_line, py::handle end_line,
                  const py::list& bodies) {
    call.result.append(state().module.attr("build_comment")(
        py::arg("path") = path, py::arg("start_line") = start_line,
        py::arg("end_line") = end_line, py::arg("body") = join(kBodySeparator, bodies)));
}

// The key of the first group of the group's statement when its groups were joined,
// else a null object.
py::object leader_of(const Call& call, py::handle key) {
    PyObject* found = PyDict_GetItemWithError(call.leader_of.ptr(), key.ptr());
    if (!found && PyErr_Occurred()) throw py::error_already_set();
    return found ? py::reinterpret_borrow<py::object>(found) : py::object();
}

// The group's codes in input order, its fixable ones (`message_ids`), and its bodies.
py::list read_group(py::handle items, py::set& message_ids, py::list& bodies) {
    py::list codes;
    for (py::handle item : items) {
        py::object code = item[KORVANE_NAME("message-id")];
        codes.append(code);
        if (state().constants.attr("TRANSFORMABLE_RULES").contains(code)) message_ids.add(code);
        bodies.append(item[KORVANE_NAME("body")]);
    }
    return codes;
}

// A disable pragma names the symbol of every finding of the line that has one,
// whether a fix exists for it or not.
void add_pragma_codes(py::set& message_ids, const py::list& codes) {
    if (!message_ids.contains(state().constants.attr("SKIP_LINE_ID"))) return;
    py::object symbols = import_attr("korvane.staticanalysis.checker", "message_id_symbol_store");
    for (py::handle code : codes)
        if (contains(symbols, code)) message_ids.add(code);
}

// A comment's first and last line; a statement's first and last line.
struct Lines {
    py::object start;
    py::object end;
};

// The lines of the statement that holds the finding line of a module, as read; null
// objects for a template, or where the line holds no statement.
Lines statement_lines(Call& call, py::handle path, py::handle line) {
    if (!ends_with(path, ".py")) return {};
    PyObject* view = PyDict_GetItemWithError(call.cache.ptr(), path.ptr());
    if (!view) {
        if (PyErr_Occurred()) throw py::error_already_set();
        return {};
    }
    if (view == Py_None) return {};
    try {
        py::object tree = py::handle(view).attr(KORVANE_NAME("tree"));
        py::object node = state().helpers.attr("find_node_by_position")(tree, py::arg("line") = line);
        if (node.is_none()) return {};
        return Lines{node.attr(KORVANE_NAME("first_token")).attr("start")[py::int_(0)],
                     node.attr(KORVANE_NAME("last_token")).attr("end")[py::int_(0)]};
    } catch (py::error_already_set& e) {
        if (!is_ordinary(e)) throw;
        return {};
    }
}

// The suggestion folded into the finding's comment: the first that covers the finding
// line, else the first within the finding's statement (a fix inside a long statement
// replaces only the lines it changes, which need not hold the finding line); -1 when
// there is none.
long folded_index(const std::vector<Suggestion>& suggestions, py::handle line, const Lines& statement) {
    for (size_t i = 0; i < suggestions.size(); ++i)
        if (covers(suggestions[i], line)) return static_cast<long>(i);
    if (!statement.start) return -1;
    for (size_t i = 0; i < suggestions.size(); ++i) {
        const Suggestion& s = suggestions[i];
        if (PyLong_Check(s.first.ptr()) && PyLong_Check(s.last.ptr()) &&
            less_equal(statement.start, s.first) && less_equal(s.last, statement.end))
            return static_cast<long>(i);
    }
    return -1;
}

// Asks the producer for the group's suggestions.  The one that answers the finding
// (folded_index) is folded into the group's comment, which takes its lines; every
// other one is posted as a comment of its own.
Answer answer_group(Call& call, py::handle path, py::handle line, py::handle message_ids,
                    py::list& bodies, Lines& lines) {
    Answer answer;
    // A finding on no line of the file (line 0) gets its comment only.
    if (py::cast<long>(line) < 1) {
        answer.reason = py::str("it stands on no line of the file");
        return answer;
    }
    std::vector<Suggestion> suggestions = suggestions_for(call, path, line, message_ids, answer);
    long folded = folded_index(suggestions, line, statement_lines(call, path, line));
    for (size_t i = 0; i < suggestions.size(); ++i) {
        const Suggestion& s = suggestions[i];
        if (static_cast<long>(i) != folded) {
            emit_standalone(call, path, s);
            continue;
        }
        if (s.note) bodies.insert(0, s.note);
        bodies.insert(0, state().module.attr("markup_suggestion")(s.text));
        lines = Lines{s.first, s.last};
        answer.first = s.first;
        answer.last = s.last;
        // A later group's stand-alone copy of this block adds nothing.
        call.seen.add(py::make_tuple(path, s.first, s.text));
    }
    return answer;
}

// One group: the findings of one file line become one comment.  The suggestion that
// answers the finding (folded_index) is folded into it and the comment takes that
// suggestion's lines, so its block applies to exactly the lines the comment covers;
// every other suggestion (created imports and code, other edited statements, a second
// answer for the same line) becomes a comment of its own and is never dropped.  The
// first group of a statement with fixable findings on several lines answers for all
// of them at once; the comments of the others name its suggestion.
void handle_group(Call& call, py::handle key, py::handle items) {
    py::object path = key[py::int_(0)];
    py::object line = key[py::int_(1)];
    Lines lines{line, line};
    py::list bodies;
    py::set message_ids;
    py::list codes = read_group(items, message_ids, bodies);
    join_statement_groups(call, path);
    py::object leader = leader_of(call, key);
    if (leader && !equals(leader, key)) {
        handle_joined_group(call, path, line, items, leader, bodies);
        post_comment(call, path, lines.start, lines.end, bodies);
        return;
    }
    if (leader) {
        for (py::handle code : call.statement_codes[key]) message_ids.add(code);
    }
    add_pragma_codes(message_ids, codes);
    Answer answer;
    if (!message_ids.empty()) answer = answer_group(call, path, line, message_ids, bodies, lines);
    name_unanswered(path, line, items, answer, bool(answer.first));
    if (leader) {
        call.answered[key] = py::int_(call.answers.size());
        call.answers.push_back(answer);
    }
    post_comment(call, path, lines.start, lines.end, bodies);
}

// Whether a comment of the groups is a nullable string field's (C2000) or a huge
// CharField's (C2006), whose fix needs a proof over the whole project.
bool needs_project_proof(py::handle groups) {
    for (py::handle items : groups.attr("values")())
        for (py::handle item : items)
            if (is_text(item[KORVANE_NAME("message-id")], "C2000") || is_text(item[KORVANE_NAME("message-id")], "C2006"))
                return true;
    return false;
}

// While the groups are handled: the fixes of a nullable string field and of a huge
// CharField are made only where nothing in the project's modules and fixtures stops
// them.
void use_project_proof(Call& call) {
    py::list directories;
    directories.append(call.root);
    py::list modules;
    for (py::handle path : state().meta.attr("get_files_to_check_in_project")(directories,
                                                                             py::arg("project_root") = call.root))
        if (ends_with(path, ".py")) modules.append(path);
    state().colspecs.attr("_use_project_field_proofs")(call.root, modules);
}

py::list suggest_fixes(py::object comments, py::object project_root) {
    State& s = state();
    Call call;
    call.code_style = s.meta.attr("get_code_style")(project_root);
    call.settings["STATIC_URL"] = s.meta.attr("get_static_url_setting")(project_root);
    call.settings_modpath = s.meta.attr("get_settings_modpath")(project_root);
    call.root = KORVANE_IMPORTED("os", "path").attr("realpath")(project_root);
    py::object groups = s.module.attr("group_comments_by_line")(comments);
    bool proof = needs_project_proof(groups);
    py::object use_reverse_code_proof = s.migrations.attr("_use_reverse_code_proof");
    try {
        if (proof) use_project_proof(call);
        use_reverse_code_proof(true);
        call.groups = groups;
        for (py::handle pair : groups.attr("items")()) {
            handle_group(call, pair[py::int_(0)], pair[py::int_(1)]);
        }
    } catch (py::error_already_set&) {
        if (proof) s.colspecs.attr("_use_field_proofs")(py::none());
        use_reverse_code_proof(false);
        throw;
    }
    if (proof) s.colspecs.attr("_use_field_proofs")(py::none());
    use_reverse_code_proof(false);
    call.cache.clear();
    return call.result;
}

}  // namespace

void register_driver(py::module_& m) {
    m.def("suggest_fixes", &suggest_fixes, py::arg("comments"), py::arg("project_root"),
          "Turns the host's finding comments into review comments with suggested code.");
    m.def("group_comments_by_line", &group_comments_by_line, py::arg("comments"),
          "Copies of the finding comments grouped by (path, integer line), in first-seen "
          "order.");
    m.def("build_comment", &build_comment, py::arg("path"), py::arg("start_line"),
          py::arg("end_line"), py::arg("body"),
          "A review comment over one line, or over a range when the lines differ.");
    m.def("markup_suggestion", &markup_suggestion, py::arg("suggestion"),
          "The suggestion block that carries the replacement code.");
}

}  // namespace korvane::suggest
