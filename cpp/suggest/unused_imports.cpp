// Imports that the fixes left without a use.
//
// A fix may take the last use of a name that the module imported for the code it
// rewrote: `CharField` once the field is a `TextField`, `NullBooleanField` once it is a
// `BooleanField`.  The import of such a name goes: its entry leaves the import
// statement, and a statement left without names (by this, or by a fix that edited it)
// goes with its lines.  A name that the module did not use before the fixes stays
// imported, and so does every name of a statement that cannot go (the only statement
// of a block).
//
// A name counts as used wherever it stands as a name (read, bound, deleted, declared
// global or nonlocal) and wherever a text constant equals it (`__all__`, a string
// annotation).  The module as read is taken from the record of its tree.  On the fix
// road an import entry that a fix took out goes back while its name is still read.
#include "unused_imports.hpp"

#include <korvane/import_names.hpp>
#include <korvane/text.hpp>

#include "edit_finder.hpp"

#include <algorithm>

namespace korvane::suggest {

namespace {

// The node classes that hold uses of names, read once.
struct UseClasses {
    py::object names;      // Name, AssignName, DelName: the field `name`
    py::object declared;   // Global, Nonlocal: the field `names`
    py::object constant;   // Const: the field `value`, when it is a text
    py::object all;        // every class above
    py::object imports;    // Import, ImportFrom
    py::object import_from;
};

const UseClasses& use_classes() {
    static const UseClasses* classes = [] {
        py::module_ nodes = py::module_::import("astroid.nodes");
        auto* c = new UseClasses();
        c->names = py::make_tuple(nodes.attr("Name"), nodes.attr("AssignName"), nodes.attr("DelName"));
        c->declared = py::make_tuple(nodes.attr("Global"), nodes.attr("Nonlocal"));
        c->constant = nodes.attr("Const");
        c->all = py::make_tuple(nodes.attr("Name"), nodes.attr("AssignName"), nodes.attr("DelName"),
                                nodes.attr("Global"), nodes.attr("Nonlocal"), nodes.attr("Const"));
        c->imports = py::make_tuple(nodes.attr("Import"), nodes.attr("ImportFrom"));
        c->import_from = nodes.attr("ImportFrom");
        return c;
    }();
    return *classes;
}

// name -> how often it is used, for the names watched.
class UseCounts {
  public:
    explicit UseCounts(const py::set& watched) : watched_(watched) {}

    // Counts the uses that `node` holds; `field(name)` reads one of its fields (as the
    // node holds it now, or as it was recorded), a null object when it has none.
    template <typename Field>
    void add(py::handle node, Field field) {
        const UseClasses& c = use_classes();
        if (korvane::isinstance(node, c.names)) {
            add_name(field("name"));
        } else if (korvane::isinstance(node, c.constant)) {
            py::object value = field("value");
            if (value && PyUnicode_Check(value.ptr())) add_name(value);
        } else if (korvane::isinstance(node, c.declared)) {
            py::object names = field("names");
            if (names) {
                for (py::handle name : names) add_name(name);
            }
        }
    }

    // Adds the counts of `other`, each `sign` times.
    void add_counts(const UseCounts& other, long sign) {
        for (auto pair : other.counts_)
            counts_[pair.first] = py::int_((*this)[pair.first] + sign * PyLong_AsLong(pair.second.ptr()));
    }

    long operator[](py::handle name) const {
        PyObject* found = PyDict_GetItemWithError(counts_.ptr(), name.ptr());
        if (!found && PyErr_Occurred()) throw py::error_already_set();
        return found ? PyLong_AsLong(found) : 0;
    }

  private:
    void add_name(py::handle name) {
        if (!name || !PyUnicode_Check(name.ptr()) || !watched_.contains(name)) return;
        counts_[name] = py::int_((*this)[name] + 1);
    }

    const py::set& watched_;
    py::dict counts_;
};

// The field `name` of a recorded node as the record holds it, or a null object.
py::object recorded_field(py::handle entry, py::handle node, const char* name) {
    const FieldNames& fields = field_names(node);
    for (size_t j = 0; j < fields.plain.size(); ++j) {
        if (!is_text(fields.plain[j], name)) continue;
        return py::reinterpret_borrow<py::object>(
            PyTuple_GET_ITEM(entry.ptr(), static_cast<Py_ssize_t>(fields.children.size() + j)));
    }
    return py::object();
}

py::object current_field(py::handle node, const char* name) {
    return getattr_or_null(node, py::str(name));
}

// The uses in the recorded subtree of `root` (the module as read, or one statement).
UseCounts recorded_uses(const py::dict& record, py::handle root, const py::set& watched) {
    UseCounts counts(watched);
    std::vector<py::object> pending{py::reinterpret_borrow<py::object>(root)};
    while (!pending.empty()) {
        py::object node = std::move(pending.back());
        pending.pop_back();
        PyObject* found = PyDict_GetItemWithError(record.ptr(), node.ptr());
        if (!found) {
            if (PyErr_Occurred()) throw py::error_already_set();
            continue;
        }
        py::handle entry(found);
        counts.add(node, [&](const char* name) { return recorded_field(entry, node, name); });
        size_t children = field_names(node).children.size();
        for (size_t i = 0; i < children; ++i) {
            py::handle value(PyTuple_GET_ITEM(found, static_cast<Py_ssize_t>(i)));
            if (is_node(value)) {
                pending.push_back(py::reinterpret_borrow<py::object>(value));
            } else if (is_recorded_sequence(value)) {
                for (py::handle item : value) {
                    if (PyTuple_Check(item.ptr())) {
                        for (py::handle part : item)
                            if (is_node(part)) pending.push_back(py::reinterpret_borrow<py::object>(part));
                    } else if (is_node(item)) {
                        pending.push_back(py::reinterpret_borrow<py::object>(item));
                    }
                }
            }
        }
    }
    return counts;
}

// The uses in the subtree of `root` as it is now.
UseCounts current_uses(py::handle root, const py::set& watched) {
    UseCounts counts(watched);
    for (py::handle node : root.attr(KORVANE_NAME("nodes_of_class"))(use_classes().all))
        counts.add(node, [&](const char* name) { return current_field(node, name); });
    return counts;
}

// The name an import entry binds: its alias, else its name (the first part of a
// dotted module name, for a plain import); null for a wildcard.
py::object bound_name(py::handle statement, const ImportEntry& entry) {
    if (!entry.alias.is_none()) return entry.alias;
    if (is_text(entry.name, "*")) return py::object();
    if (korvane::isinstance(statement, use_classes().import_from)) return entry.name;
    return entry.name.attr("split")(".")[py::int_(0)];
}

bool is_future_import(py::handle statement) {
    return korvane::isinstance(statement, use_classes().import_from) &&
           is_text(statement.attr(KORVANE_NAME("modname")), "__future__");
}

// The module's import statements as they are now, and the names they bind.
std::vector<py::object> import_statements(py::handle tree, py::set& bound) {
    std::vector<py::object> found;
    for (py::handle statement : tree.attr(KORVANE_NAME("nodes_of_class"))(use_classes().imports)) {
        if (is_future_import(statement)) continue;
        found.push_back(py::reinterpret_borrow<py::object>(statement));
        for (const ImportEntry& entry : import_entries(statement)) {
            py::object name = bound_name(statement, entry);
            if (name) bound.add(name);
        }
    }
    return found;
}

// The statement's entries less those that bind a released name.
std::vector<ImportEntry> kept_entries(py::handle statement, const py::set& released) {
    std::vector<ImportEntry> kept;
    for (const ImportEntry& entry : import_entries(statement)) {
        py::object name = bound_name(statement, entry);
        if (!name || !released.contains(name)) kept.push_back(entry);
    }
    return kept;
}

// The names that the fixes took the last use of, among `bound`: used before (in
// `before`), used no more (in `now`).
py::set released_names(const py::set& bound, const UseCounts& before, const UseCounts& now) {
    py::set released;
    for (py::handle name : bound) {
        if (before[name] > 0 && now[name] == 0) released.add(name);
    }
    return released;
}

// The (name, alias) pairs an import statement held as read, or none for a statement
// a fix made.
std::vector<ImportEntry> recorded_entries(const py::dict& record, py::handle statement) {
    std::vector<ImportEntry> entries;
    PyObject* found = PyDict_GetItemWithError(record.ptr(), statement.ptr());
    if (!found) {
        if (PyErr_Occurred()) throw py::error_already_set();
        return entries;
    }
    py::object names = recorded_field(found, statement, "names");
    if (!names || names.is_none()) return entries;
    for (py::handle pair : names)
        entries.push_back(ImportEntry{pair[py::int_(0)], pair[py::int_(1)], py::reinterpret_borrow<py::object>(pair)});
    return entries;
}

// The token view's record, or a null object when no fix has run on it.
py::object record_or_null(py::handle atok) {
    py::object kept = getattr_or_null(atok, KORVANE_NAME("original_tree"));
    if (!kept || !PyDict_Check(kept.ptr())) return py::object();
    return kept;
}

// The names that the given imports of the module bound as read.
py::set bound_as_read(const py::dict& record, const std::vector<py::object>& statements) {
    py::set bound;
    for (const py::object& statement : statements)
        for (const ImportEntry& entry : recorded_entries(record, statement)) {
            py::object name = bound_name(statement, entry);
            if (name) bound.add(name);
        }
    return bound;
}

bool same_entry(const ImportEntry& a, const ImportEntry& b) {
    return equals(a.name, b.name) && equals(a.alias, b.alias);
}

// Puts back each entry a fix took out of an import while the module still reads its
// name (a call its fix was not asked to rewrite still names it): where it sorts among
// entries in name order, else after the entry that stood before it.
void put_back_read_names(const py::dict& record, py::handle statement, const UseCounts& now) {
    std::vector<ImportEntry> current = import_entries(statement);
    std::vector<ImportEntry> read_as = recorded_entries(record, statement);
    bool changed = false;
    for (size_t i = 0; i < read_as.size(); ++i) {
        const ImportEntry& entry = read_as[i];
        auto present = [&](const ImportEntry& e) { return same_entry(e, entry); };
        if (std::any_of(current.begin(), current.end(), present)) continue;
        py::object name = bound_name(statement, entry);
        if (!name || now[name] == 0) continue;
        changed = true;
        if (std::is_sorted(current.begin(), current.end(), entry_less)) {
            current.insert(std::upper_bound(current.begin(), current.end(), entry, entry_less), entry);
            continue;
        }
        auto at = current.begin();
        for (size_t j = i; j-- > 0;) {
            auto before = std::find_if(current.begin(), current.end(),
                                       [&](const ImportEntry& e) { return same_entry(e, read_as[j]); });
            if (before != current.end()) {
                at = before + 1;
                break;
            }
        }
        current.insert(at, entry);
    }
    if (changed) set_import_entries(statement, current);
}

// The whole module, on the fix road: an import entry a fix took out while its name is
// still read goes back; each released name's import goes, and each import statement
// left without names is taken out of its body; one that cannot be (the only statement
// of a block) is put back as it was read.
void release_unused_imports(py::object atok) {
    py::dict record = record_of(atok);
    py::object tree = atok.attr(KORVANE_NAME("tree"));
    py::set bound;
    std::vector<py::object> statements = import_statements(tree, bound);
    if (statements.empty()) return;
    for (py::handle name : bound_as_read(record, statements)) bound.add(name);
    UseCounts before = recorded_uses(record, tree, bound);
    UseCounts now = current_uses(tree, bound);
    for (const py::object& statement : statements) put_back_read_names(record, statement, now);
    py::set released = released_names(bound, before, now);
    for (const py::object& statement : statements) {
        std::vector<ImportEntry> kept = kept_entries(statement, released);
        size_t held = import_entries(statement).size();
        if (kept.empty() && can_take_out(statement)) {
            body_holding(statement).attr("remove")(statement);
        } else if (held == 0) {
            restore_recorded(record, statement);  // a fix emptied it where it cannot go
        } else if (!kept.empty() && kept.size() != held) {
            set_import_entries(statement, kept);
        }
    }
}

}  // namespace

Released release_for_statement(py::handle atok, py::handle statement) {
    Released result;
    py::object kept = record_or_null(atok);
    if (!kept) return result;  // no fix has run on it
    py::dict record = py::reinterpret_borrow<py::dict>(kept);
    py::object tree = atok.attr(KORVANE_NAME("tree"));
    py::set bound;
    std::vector<py::object> statements = import_statements(tree, bound);
    if (statements.empty()) return result;
    // a name a fix took out of its import already was bound all the same
    for (py::handle name : bound_as_read(record, statements)) bound.add(name);
    UseCounts in_statement = recorded_uses(record, statement, bound);
    UseCounts now = current_uses(statement, bound);
    py::set gone = released_names(bound, in_statement, now);
    if (gone.empty()) return result;
    // the other statements stay as read: a name they use stays imported
    UseCounts in_module = recorded_uses(record, tree, bound);
    py::set released;
    for (py::handle name : gone)
        if (in_module[name] == in_statement[name]) released.add(name);
    result.last_reads = released.size() == gone.size();
    if (released.empty()) return result;
    for (const py::object& imported : statements) {
        std::vector<ImportEntry> kept = kept_entries(imported, released);
        size_t before = import_entries(imported).size();
        if (kept.size() == before || (kept.empty() && !can_take_out(imported))) continue;
        result.changed.push_back({imported, imported.attr(KORVANE_NAME("names"))});
        set_import_entries(imported, kept);
        hand_on_edited(tree, imported);
    }
    return result;
}

std::vector<NeededImport> imports_needed_by(py::handle atok, py::handle statement) {
    std::vector<NeededImport> needed;
    py::object kept = record_or_null(atok);
    if (!kept) return needed;
    py::dict record = py::reinterpret_borrow<py::dict>(kept);
    py::object tree = atok.attr(KORVANE_NAME("tree"));
    py::set bound;
    std::vector<py::object> statements = import_statements(tree, bound);
    py::set before = bound_as_read(record, statements);
    UseCounts reads = current_uses(statement, bound);
    for (const py::object& imported : statements) {
        py::list names;
        for (const ImportEntry& entry : import_entries(imported)) {
            py::object name = bound_name(imported, entry);
            if (name && !before.contains(name) && reads[name] > 0) names.append(name);
        }
        if (names.empty()) continue;
        needed.push_back({imported, names});
        hand_on_edited(tree, imported);
    }
    return needed;
}

std::vector<ReleasedImport> keep_read_entries(py::handle atok, py::handle imp, py::handle joined) {
    std::vector<ReleasedImport> changed;
    py::object kept = record_or_null(atok);
    if (!kept) return changed;
    py::dict record = py::reinterpret_borrow<py::dict>(kept);
    py::object tree = atok.attr(KORVANE_NAME("tree"));
    std::vector<py::object> statements{py::reinterpret_borrow<py::object>(imp)};
    py::set watched = bound_as_read(record, statements);
    UseCounts reads = recorded_uses(record, tree, watched);
    if (!joined.is_none()) {
        reads.add_counts(recorded_uses(record, joined, watched), -1);
        reads.add_counts(current_uses(joined, watched), 1);
    }
    py::object names = imp.attr(KORVANE_NAME("names"));
    put_back_read_names(record, imp, reads);
    py::object now = imp.attr(KORVANE_NAME("names"));
    if (now.ptr() != names.ptr()) changed.push_back({py::reinterpret_borrow<py::object>(imp), names});
    return changed;
}

void put_back(const std::vector<ReleasedImport>& released) {
    for (const ReleasedImport& r : released) r.statement.attr(KORVANE_NAME("names")) = r.names;
}

void register_unused_imports(py::module_& m) {
    (void)use_classes();
    m.def("release_unused_imports", &release_unused_imports, py::arg("atok"),
          "Once the fixes have run on the token view's recorded tree: the import of each "
          "name they took the last use of goes, and each import statement left without "
          "names is taken out of its body (or, the only statement of a block, put back "
          "as it was read).");
}

}  // namespace korvane::suggest
