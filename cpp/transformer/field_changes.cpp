// The model fields a fixed text changes in a way that a migration records: the fixes
// that change a field's class or its options (null, blank, default), which Django's
// migration state holds.  Dropping a redundant default (C2002) changes nothing there.
// A field is counted once for each concrete model that holds it (model_heirs.cpp).
#include "transformer.hpp"

#include <korvane/text.hpp>

#include <unordered_map>
#include <unordered_set>

namespace korvane::transformer {

namespace {

const char* const kMigratedCodes[] = {"C2000", "C2003", "C2006", "C2008"};

bool is_migrated_code(py::handle code) { return is_one_of(code, kMigratedCodes); }

// The name a declaration binds (`title = models.CharField(...)`), or None.
py::object declared_name(py::handle node) {
    py::object statement = node.attr("statement")();
    py::object targets = getattr_or_null(statement, KORVANE_NAME("targets"));
    if (!targets || py::len(targets) != 1) return py::none();
    py::object name = getattr_or_null(targets[py::int_(0)], KORVANE_NAME("name"));
    return name ? name : py::none();
}

// The class whose body declares the field `node`, or a null object.
py::object declaring_class(py::handle node) {
    py::object scope = node.attr("scope")();
    if (!korvane::isinstance(scope, KORVANE_IMPORTED("astroid", "ClassDef"))) return py::object();
    return scope;
}

// The entries, each once.
struct Entries {
    py::list list;
    py::set seen;
    void add(py::tuple entry) {
        if (seen.contains(entry)) return;
        seen.add(entry);
        list.append(entry);
    }
};

// The entries of the field `field` of the abstract model `klass`: one for each of its
// `heirs` ((path, class)) that is a concrete, managed model holding its own copy.
void add_heir_entries(Entries& entries, py::handle klass, py::handle field, py::handle heirs) {
    for (py::handle heir : heirs) {
        py::object model = heir[py::int_(1)];
        if (is_abstract_model(model) || is_unmanaged(model) || !owns_inherited_field(model, klass, field))
            continue;
        entries.add(py::make_tuple(heir[py::int_(0)], model.attr("name"), field));
    }
}

}  // namespace

py::list migrated_fields(py::handle answers, py::handle filepath, py::handle modules) {
    Entries entries;
    std::unordered_set<PyObject*> declarations;  // one declaration answered twice counts once
    std::unordered_map<PyObject*, py::list> heirs;  // abstract class -> its heirs
    py::object mark;  // the trees cached before the first heirs were looked for
    for (py::handle answer : answers) {
        if (!is_migrated_code(answer[py::int_(0)])) continue;
        py::object node = answer[py::int_(1)];
        if (!declarations.insert(node.ptr()).second) continue;
        py::object field = declared_name(node);
        py::object klass = declaring_class(node);
        if (!klass) {
            entries.add(py::make_tuple(filepath, py::none(), field));
        } else if (!is_abstract_model(klass)) {
            if (!is_unmanaged(klass)) entries.add(py::make_tuple(filepath, klass.attr("name"), field));
        } else {
            auto known = heirs.find(klass.ptr());
            if (known == heirs.end()) {
                if (!mark) mark = cached_modules();
                py::list found = modules.is_none() ? py::list() : model_heirs(klass, modules);
                known = heirs.emplace(klass.ptr(), found).first;
            }
            add_heir_entries(entries, klass, field, known->second);
        }
    }
    if (mark) forget_trees_since(mark);
    return entries.list;
}

}  // namespace korvane::transformer
