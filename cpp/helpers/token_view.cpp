// The token view: an astroid tree parsed with the Django inference transforms of a
// fresh registry, joined by asttokens to its tokens, optionally with a placeholder
// call for every blank line and whole-line comment (placeholders.cpp); and the tree
// searches and the insertion step that say where a node of a given line belongs.
#include "helpers.hpp"

namespace korvane::helpers {

namespace {

py::object find_statement_by_line(py::handle tree, py::handle line) {
    return KORVANE_IMPORTED("astroid.builder", "_find_statement_by_line")(tree, line);
}

// The scope (module, class or function) whose body a node on `line` joins: that of
// the first node found on the line, or on the nearest line above that has one.
py::object find_node_parent(py::object tree, long long line) {
    for (; line >= 0; --line) {
        py::object node = find_statement_by_line(tree, py::int_(line));
        if (!node.is_none()) {
            return node.attr(KORVANE_NAME("statement"))().attr(KORVANE_NAME("scope"))();
        }
    }
    // Only a tree that is not a module (whose line 0 always matches) gets here.
    return tree.attr(KORVANE_NAME("scope"))();
}

py::object find_node_by_position(py::object tree, py::object line) {
    py::object node = find_statement_by_line(tree, line);
    if (!truthy(node)) return py::none();
    return node.attr(KORVANE_NAME("statement"))();
}

void add_node(py::object tree, py::object node, long long line_number) {
    py::object parent = find_node_parent(tree, line_number);
    node.attr(KORVANE_NAME("lineno")) = py::int_(line_number);
    parent.attr(KORVANE_NAME("_append_node"))(node);
    sort_body_by_line(parent);
}

// Parses the source with the view's own transforms: exactly those that
// `shims.register_transforms` puts on a fresh registry.  The text is built without
// transforms through the process-wide manager, then that one tree is visited with
// the view's registry.  The process-wide registry is never replaced, so a library
// module first built meanwhile (while a transform infers into Django) is built and
// cached with the library's own transforms, as it is anywhere else.
py::object parse_with_own_transforms(py::object shims, py::object source, py::object modname,
                                     py::object absolute_path) {
    py::object registry = KORVANE_IMPORTED("astroid.transforms", "TransformVisitor")();
    // What `register_transforms` registers on: the registry, offered with the
    // registration names of a manager.
    py::object view_manager = KORVANE_IMPORTED("types", "SimpleNamespace")(
        py::arg("_transform") = registry,
        py::arg("register_transform") = registry.attr(KORVANE_NAME("register_transform")),
        py::arg("unregister_transform") = registry.attr(KORVANE_NAME("unregister_transform")));
    shims.attr(KORVANE_NAME("register_transforms"))(view_manager);
    py::object builder = KORVANE_IMPORTED("astroid.builder", "AstroidBuilder")(
        py::arg("manager") = import_attr("astroid", "MANAGER"),
        py::arg("apply_transforms") = false);
    py::object tree = builder.attr(KORVANE_NAME("string_build"))(
        source, py::arg("modname") = modname, py::arg("path") = absolute_path);
    return registry.attr(KORVANE_NAME("visit"))(tree);
}

// The tokens of a tree built from a lowered text (newer_syntax.cpp), placed in the
// original `source`: the lowered text's tokens, which match the tree, at their lines and
// columns, which are the original's; a token that the lowering added past the end of a
// line stands at that end.
py::list lowered_tokens(py::handle source, py::handle lowered) {
    py::list lengths;  // each line's length without its line break, as the tokenizer splits lines
    for (py::handle line : source.attr("split")("\n")) lengths.append(py::len(line.attr("rstrip")("\r")));
    Py_ssize_t count = py::len(lengths);
    auto clamp = [&](py::handle position, Py_ssize_t extra) {
        Py_ssize_t row = py::cast<Py_ssize_t>(position[py::int_(0)]);
        Py_ssize_t column = py::cast<Py_ssize_t>(position[py::int_(1)]);
        if (row < 1 || row > count) return py::reinterpret_borrow<py::object>(position);
        Py_ssize_t room = py::cast<Py_ssize_t>(lengths[py::int_(row - 1)]) + extra;
        return column <= room ? py::reinterpret_borrow<py::object>(position) : py::object(py::make_tuple(row, room));
    };
    py::object line_breaks = py::make_tuple(KORVANE_IMPORTED("tokenize", "NEWLINE"), KORVANE_IMPORTED("tokenize", "NL"));
    py::list tokens;
    py::object readline = KORVANE_IMPORTED("io", "StringIO")(lowered.attr("text")).attr("readline");
    for (py::handle token : KORVANE_IMPORTED("tokenize", "generate_tokens")(readline)) {
        Py_ssize_t extra = contains(line_breaks, token.attr("type")) ? py::len(token.attr("string")) : 0;
        tokens.append(token.attr("_replace")(py::arg("start") = clamp(token.attr("start"), 0),
                                             py::arg("end") = clamp(token.attr("end"), extra)));
    }
    return tokens;
}

py::object build_atok(py::object source, py::object modname, py::object absolute_path,
                      py::object parse_non_code) {
    // Imported at every call: loading shims registers its transforms process-wide once.
    py::object shims = korvane::import_sibling("shims");
    py::object tree = parse_with_own_transforms(shims, source, modname, absolute_path);
    // The text stays the original, so that every edit is made on it.
    py::object lowered = getattr_or_null(tree, KORVANE_NAME("korvane_lowered"));
    py::object atok = lowered ? KORVANE_IMPORTED("asttokens", "ASTTokens")(source, py::arg("tree") = tree,
                                                                           py::arg("tokens") = lowered_tokens(source, lowered))
                              : KORVANE_IMPORTED("asttokens", "ASTTokens")(source, py::arg("tree") = tree);
    atok.attr(KORVANE_NAME("extra_line_map")) = py::dict();
    if (!truthy(parse_non_code)) return atok;
    add_placeholders(atok);
    return atok;
}

}  // namespace

void sort_body_by_line(py::handle scope) {
    static py::object& by_line =
        keep(py::module_::import("operator").attr("attrgetter")(py::str("lineno")));
    scope.attr(KORVANE_NAME("body")).attr(KORVANE_NAME("sort"))(py::arg("key") = by_line);
}

void register_token_view(py::module_& m) {
    (void)KORVANE_IMPORTED("astroid.builder", "_find_statement_by_line");
    (void)KORVANE_IMPORTED("astroid.builder", "AstroidBuilder");
    (void)KORVANE_IMPORTED("types", "SimpleNamespace");
    (void)KORVANE_IMPORTED("astroid.transforms", "TransformVisitor");
    (void)KORVANE_IMPORTED("asttokens", "ASTTokens");
    (void)KORVANE_IMPORTED("tokenize", "generate_tokens");
    (void)KORVANE_IMPORTED("tokenize", "NEWLINE");
    (void)KORVANE_IMPORTED("tokenize", "NL");
    (void)KORVANE_IMPORTED("io", "StringIO");
    prepare_placeholders();

    m.def("build_atok", &build_atok, py::arg("source"), py::arg("modname") = py::str(""),
          py::arg("absolute_path") = py::none(), py::arg("parse_non_code") = false,
          "Parses a source text into a token view whose tree carries the Django inference "
          "transforms; with parse_non_code, blank lines and whole-line comments become "
          "placeholder calls listed in `extra_line_map`.");
    m.def("add_node", &add_node, py::arg("tree"), py::arg("node"), py::arg("line_number"),
          "Inserts a node with the given line number into the body it belongs to.");
    m.def("find_node_parent", &find_node_parent, py::arg("tree"), py::arg("line"),
          "The module, class or function whose body a node on the line joins.");
    m.def("find_node_by_position", &find_node_by_position, py::arg("tree"), py::arg("line"),
          "The statement that the first node starting on the line belongs to, or None.");
}

}  // namespace korvane::helpers
