// Whether a module is a Django migration module: one of the classes it defines at its
// top level derives from Django's Migration.  Asked once per module while the checker
// walks it, of the helpers' `is_migration_file`, which during an analysis reads each
// class's ancestry from the ancestries the analysis keeps.
#include "migrations.hpp"

namespace korvane::migrations {

bool in_migration_module(py::handle node) {
    try {
        py::object root = node.attr(KORVANE_NAME("root"))();
        py::object answer = state().walk_memo.ask(KORVANE_NAME("in_migration_module"), root, [&] {
            return state().helpers.attr(KORVANE_NAME("is_migration_file"))(root);
        });
        return korvane::truthy(answer);
    } catch (py::error_already_set& e) {
        if (!korvane::is_ordinary(e)) throw;
        return false;
    }
}

}  // namespace korvane::migrations
