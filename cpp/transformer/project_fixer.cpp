// The fixer that the change producer hands to the analysis: each module with a
// fixable finding is fixed where the analysis checked it, right after, with the
// trees it built still at hand.
//
// One module: its text read as the interpreter reads it, its tree recorded, the fix
// table run only on the nodes that its reported findings name by line and column, the
// imports the fixes left without a use dropped, and the fixed text made of the
// original with only what the fixes changed edited, each touched statement formatted
// in the project's style.  The fixed text is offered only when it compiles, binds
// every name the fixes made it read, and a lint of it no longer reports the findings
// it answered and reports nothing new but the checks its fixes bring into force (the
// settings checks that apply once a fix added their middleware); any other module is
// skipped with the reason.
// What the fixes could not answer is named, with the reason a declining fix gave, or
// else what the fix table met at the finding's position.
#include "transformer.hpp"

#include <korvane/newer_syntax.hpp>
#include <korvane/project_files.hpp>
#include <korvane/text.hpp>

#include <map>
#include <string>
#include <vector>

namespace korvane::transformer {

namespace {

// The outcome kinds, as the producer reads them.
constexpr const char* kFixed = "fixed";
constexpr const char* kSkipped = "skipped";
constexpr const char* kUnchanged = "unchanged";

// A module that cannot be fixed, with the reason.
struct Skip {
    py::str reason;
};

// The module's text as the interpreter reads it (coding cookie or byte-order mark,
// else UTF-8; line ends made "\n"), and the sha256 of its bytes in `digest`.  A text
// whose lines end in more than one way is refused: the fixed file is written back with
// one line end.
py::object read_module(py::handle filepath, py::object& digest) {
    py::object data;
    try {
        data = read_and_close(py::module_::import("builtins").attr("open")(filepath, "rb"));
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_OSError)) throw;
        throw Skip{py::str("it cannot be read: {}").format(e.value())};
    }
    digest = py::module_::import("hashlib").attr("sha256")(data).attr("hexdigest")();
    auto count = [&data](const char* what) { return py::cast<long>(data.attr("count")(py::bytes(what))); };
    long crlf = count("\r\n"), cr = count("\r"), lf = count("\n");
    if (cr != crlf || (crlf > 0 && lf != crlf)) throw Skip{py::str("its lines end in more than one way")};
    try {
        py::object lines = py::module_::import("io").attr("BytesIO")(data).attr("readline");
        py::object encoding = py::module_::import("tokenize").attr("detect_encoding")(lines)[py::int_(0)];
        py::object stream = py::module_::import("io").attr("TextIOWrapper")(
            py::module_::import("io").attr("BytesIO")(data), py::arg("encoding") = encoding);
        return read_and_close(stream);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_SyntaxError) && !e.matches(PyExc_UnicodeError) && !e.matches(PyExc_LookupError))
            throw;
        throw Skip{py::str("it does not decode: {}").format(e.value())};
    }
}

// code -> the (line, column) positions it was reported at.
py::dict reported_positions(py::handle findings) {
    py::dict reported;
    for (py::handle finding : findings) {
        py::object code = finding[py::int_(0)];
        if (!reported.contains(code)) reported[code] = py::set();
        reported[code].cast<py::set>().add(
            py::make_tuple(finding[py::int_(1)], finding[py::int_(2)]));
    }
    return reported;
}

// The key of a finding, (code, line, column), from a finding or from the code and
// position that the fix table noted.
py::tuple finding_key(py::handle code, py::handle position) {
    return py::make_tuple(code, position[py::int_(0)], position[py::int_(1)]);
}

py::tuple finding_key(py::handle finding) {
    return py::make_tuple(finding[py::int_(0)], finding[py::int_(1)], finding[py::int_(2)]);
}

// The reason the fix of `code` gave when it declined `node`; null when it did not.
py::object declined_reason(py::handle atok, py::handle code, py::handle node) {
    for (py::handle declined : atok.attr("tree").attr("declined_fixes")) {
        if (equals(declined[py::int_(0)], code) && declined[py::int_(1)].ptr() == node.ptr())
            return declined[py::int_(2)];
    }
    return py::object();
}

// The findings (code, line, column) that a fix answered: the fix table let a fix run
// on the node their position names, the fix did not decline it, and the statement
// holding it is no longer as it was.  A declined finding stays unanswered when another
// fix changed its statement.  The (code, node) of each fix that answered one is
// appended to `answers`.
py::set answered(py::handle atok, py::handle asked, py::list& answers) {
    py::object is_unchanged = state().suggest.attr("is_unchanged");
    py::set done;
    for (py::handle entry : asked) {
        if (!truthy(entry[py::int_(3)])) continue;
        if (declined_reason(atok, entry[py::int_(0)], entry[py::int_(1)])) continue;
        py::object statement = entry[py::int_(1)].attr("statement")();
        if (!truthy(is_unchanged(atok, statement))) {
            done.add(finding_key(entry[py::int_(0)], entry[py::int_(2)]));
            answers.append(py::make_tuple(entry[py::int_(0)], entry[py::int_(1)]));
        }
    }
    return done;
}

std::map<std::string, long> counted(py::handle findings) {
    std::map<std::string, long> counts;
    for (py::handle finding : findings) ++counts[py::cast<std::string>(finding[py::int_(0)])];
    return counts;
}

// The codes whose checks the answered fixes bring into force: the settings checker's
// `BROUGHT_INTO_FORCE`, by the code of each answered finding (a check that applies only
// once the middleware a fix adds is there).
py::set brought_into_force(py::handle done) {
    py::set codes;
    py::object table = getattr_or_null(state().settings, KORVANE_NAME("BROUGHT_INTO_FORCE"));
    if (!table || table.is_none()) return codes;
    for (py::handle key : done) {
        py::object applying = table.attr("get")(key[py::int_(0)]);
        if (applying.is_none()) continue;
        for (py::handle code : applying) codes.add(code);
    }
    return codes;
}

// Why a lint of the fixed text refuses it: a code reported more often than the
// original's findings less those the fixes answered.  Empty when it passes.  A code the
// module did not report that the fixes brought into force is no fault: it is appended
// to `now_applies` instead, in code order.
py::object refusal(py::handle findings, py::handle done, py::handle after, py::list& now_applies) {
    std::map<std::string, long> before = counted(findings), now = counted(after);
    std::map<std::string, long> answered_count = counted(done);
    py::set into_force = brought_into_force(done);
    for (const auto& [code, count] : now) {
        long allowed = before[code] - answered_count[code];
        if (count <= allowed) continue;
        if (before[code] == 0) {
            py::str name(code);
            if (into_force.contains(name)) {
                now_applies.append(name);
                continue;
            }
            return py::str("a lint of the fixed text reports {}, which the module did not").format(code);
        }
        return py::str("a lint of the fixed text still reports {} {} time(s)").format(code, count);
    }
    return py::none();
}

// The fixed text: the original with only what the fix table changed edited, and each
// touched statement formatted in `code_style`; what the fix table asked in `asked`.
py::object fixed_text(py::handle code, py::handle filepath, py::handle modname,
                      py::handle settings_modpath, py::handle findings, py::handle code_style,
                      py::object& atok, py::list& asked) {
    State& s = state();
    try {
        atok = s.helpers.attr("build_atok")(code, py::arg("modname") = modname,
                                            py::arg("absolute_path") = filepath);
    } catch (py::error_already_set& e) {
        if (!e.matches(KORVANE_IMPORTED("astroid", "AstroidSyntaxError"))) throw;
        throw Skip{py::str("it does not parse: {}").format(e.value())};
    }
    s.suggest.attr("record_tree")(atok);
    // a fix that declines says why here
    atok.attr("tree").attr("declined_fixes") = py::list();
    py::object visitor = KORVANE_IMPORTED("astroid.transforms", "TransformVisitor")();
    register_fix_table(visitor, py::list(), settings_modpath, reported_positions(findings), asked);
    // a migration's reverse code only where its forward code can run again
    py::object use_reverse_code_proof = s.migrations.attr("_use_reverse_code_proof");
    use_reverse_code_proof(true);
    try {
        visitor.attr("visit")(atok.attr("tree"));
    } catch (py::error_already_set&) {
        use_reverse_code_proof(false);
        throw;
    }
    use_reverse_code_proof(false);
    // the imports of names the fixes took the last use of go too
    s.suggest.attr("release_unused_imports")(atok);
    return s.suggest.attr("edited_text")(atok, py::arg("code_style") = code_style);
}

// Whether `node` lies within `statement` (or is it).
bool holds(py::handle statement, py::handle node) {
    for (py::object at = py::reinterpret_borrow<py::object>(node); at && !at.is_none();
         at = getattr_or_null(at, KORVANE_NAME("parent"))) {
        if (at.is(statement)) return true;
    }
    return false;
}

// Why no fix answered the finding `key`: the reason a fix gave when it declined its
// node, or the reason the edits left the fixed statement out of the text; else what
// the fix table met at its position.
py::object unanswered_reason(py::handle atok, py::handle key, py::handle asked) {
    py::object code = key[py::int_(0)];
    std::vector<py::object> ran;
    bool met = false;
    for (py::handle entry : asked) {
        if (!equals(finding_key(entry[py::int_(0)], entry[py::int_(2)]), key)) continue;
        met = true;
        if (truthy(entry[py::int_(3)]))
            ran.push_back(py::reinterpret_borrow<py::object>(entry[py::int_(1)]));
    }
    for (const py::object& node : ran) {
        py::object reason = declined_reason(atok, code, node);
        if (reason) return reason;
    }
    py::object unwritten = getattr_or_null(atok, KORVANE_NAME("unwritten_fixes"));
    if (unwritten) {
        for (py::handle note : unwritten)
            for (const py::object& node : ran)
                if (holds(note[py::int_(0)], node)) return note[py::int_(1)];
    }
    if (!ran.empty()) return py::str("no fix changed it");
    if (met) return py::str("its fix's test answers no on the module parsed again for fixing");
    return py::str("no node its fix applies to starts at its line and column");
}

// "path:line: CODE: reason" of each fixable finding that no fix answered.
py::list unanswered(py::handle filepath, py::handle findings, py::handle done, py::handle atok,
                    py::handle asked) {
    py::frozenset codes = fixed_codes();
    py::list notes;
    for (py::handle finding : findings) {
        py::object code = finding[py::int_(0)];
        if (!codes.contains(code)) continue;
        py::tuple key = finding_key(finding);
        if (contains(done, key)) continue;
        notes.append(py::str("{}:{}: {}: {}").format(filepath, finding[py::int_(1)], code,
                                                      unanswered_reason(atok, key, asked)));
    }
    return notes;
}

// Refuses a fixed text that does not compile, or that reads a name the fixes
// introduced where nothing binds it (it would raise NameError).
void check_runs(py::handle source, py::handle text, py::handle filepath, py::handle modname) {
    try {
        newer_syntax::compile_module(text, filepath, 0);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_SyntaxError) && !e.matches(PyExc_ValueError)) throw;
        throw Skip{py::str("the fixed text does not compile: {}").format(e.value())};
    }
    py::object unbound = unbound_new_name(source, text, filepath, modname);
    if (unbound) throw Skip{py::str("the fixed text reads {}, which nothing in the module binds").format(unbound)};
}

// The settings module the settings fixes judge the module against: the module itself
// when the analysis reported a settings finding on it (it checked the module as one of
// the project's settings modules), else the project's.
py::object settings_module_for(py::handle self, py::handle modname, py::handle findings) {
    py::frozenset settings_codes = fixed_settings_codes();
    for (py::handle finding : findings)
        if (settings_codes.contains(finding[py::int_(0)])) return py::reinterpret_borrow<py::object>(modname);
    return self.attr("settings_modpath");
}

py::tuple outcome(py::handle filepath, const char* kind, py::object payload, py::object notes,
                  py::object digest = py::none(), py::object changed_fields = py::list(),
                  py::object now_applies = py::list()) {
    return py::make_tuple(filepath, py::str(kind), payload, notes, digest, changed_fields, now_applies);
}

py::tuple fix_module(py::object self, py::object filepath, py::object modname, py::object findings,
                     py::object lint, py::object unchecked) {
    if (!unchecked.is_none()) return outcome(filepath, kSkipped, unchecked, py::list());
    py::object source;
    py::object digest = py::none();
    py::object atok;
    py::list asked;
    try {
        source = read_module(filepath, digest);
        py::object text = fixed_text(source, filepath, modname,
                                     settings_module_for(self, modname, findings), findings,
                                     self.attr("code_style"), atok, asked);
        py::list answers;
        py::set done = answered(atok, asked, answers);
        py::list notes = unanswered(filepath, findings, done, atok, asked);
        if (equals(text, source)) return outcome(filepath, kUnchanged, py::none(), notes);
        check_runs(source, text, filepath, modname);
        py::list now_applies;
        py::object refused = refusal(findings, done, lint(text), now_applies);
        if (!refused.is_none()) throw Skip{refused};
        return outcome(filepath, kFixed, text, notes, digest,
                       migrated_fields(answers, filepath, self.attr("modules")), now_applies);
    } catch (Skip& skip) {
        return outcome(filepath, kSkipped, skip.reason, py::list());
    } catch (py::error_already_set& e) {
        // Recursion in the tree library, memory for one odd module, a fix that fails:
        // this module is skipped, the others are still fixed.
        if (!is_ordinary(e) && !e.matches(PyExc_MemoryError)) throw;
        return outcome(filepath, kSkipped,
                       py::str("fixing it failed: {}: {}").format(type_name(e.value()), e.value()),
                       py::list());
    }
}

void fixer_init(py::object self, py::object settings_modpath, py::object code_style, py::object modules) {
    self.attr("settings_modpath") = settings_modpath;
    self.attr("code_style") = code_style;
    self.attr("modules") = modules;
    self.attr("codes") = fixed_codes();
    self.attr("outcomes") = py::list();
}

}  // namespace

void register_project_fixer(py::module_& m) {
    (void)KORVANE_IMPORTED("astroid", "AstroidSyntaxError");
    py::dict ns;
    ns["__doc__"] = py::str(
        "Fixes one module of an analysis where the analysis checked it: called with its "
        "path, module name, findings (code, line, column), a lint of a text, and why it cannot "
        "have the module (the analysis could not check it), or None; answers (path, kind, text or reason, notes, sha256 "
        "of the bytes read or None, (module path, model name, field name) of each field of a concrete "
        "model that the fixed text changes in a way a migration records, the codes a lint of the fixed text "
        "reports where the module did not because its fixes brought their checks into force), kind being "
        "fixed, unchanged or skipped, each note 'path:line: CODE: reason' of a finding no fix answered.  `modules`, the "
        "project's module paths, are where the models that inherit an abstract model's fields are looked "
        "for.  `codes` are the codes it answers; the analysis appends each answer to `outcomes`.");
    py::object cls = make_class(m, "ProjectFixer", py::make_tuple(), ns);
    def_init(cls, &fixer_init, py::arg("settings_modpath"), py::arg("code_style"),
             py::arg("modules") = py::none());
    def_method(cls, "__call__", &fix_module, py::arg("filepath"), py::arg("modname"),
               py::arg("findings"), py::arg("lint"), py::arg("unchecked") = py::none());
}

}  // namespace korvane::transformer
