// The first place that stops a fix: what the proofs of the model field fixes share.
// Each proof reads the entries (path, line, reason, module name, site) gathered for
// the field's name, and those of the modules it reads now; a settled entry stops the
// fix where it stands, a site only where inference shows it does.  The entries are
// taken in path and line order, and inferred only until the first that stops it for
// certain, so the place named is the same whatever the order the analysis gathered
// them in; a place the analysis cannot follow is named only where no such place is.
#pragma once

#include <korvane/proofs/field_writes.hpp>
#include <korvane/proofs/project_reading.hpp>
#include <korvane/proofs/sites.hpp>

namespace korvane::proofs {

// What one proof reads and infers.
struct Proof {
    // Whether it reads an entry of this reason and site (None for a settled one).
    bool (*reads)(py::handle reason, py::handle site);
    // Why the site of `tree` stops the fix of the field `name` of the model `model`
    // (its qualified name, or None), or null when it does not.
    const char* (*stops_at)(Reading& reading, py::handle tree, py::handle site, py::handle name, py::handle model);
    // Why a site stops the fix where its module cannot be read again.
    const char* (*unknown)(py::handle site);
    // Replaces entries that stand for others before they are ordered, or null.
    void (*expand)(Reading& reading, py::list& entries, py::handle name, py::handle model);
};

namespace stops_detail {

// Notes the base a site of a class of several bases names; false for any other site.
inline bool note_mixed_in(Reading& reading, py::handle site) {
    if (site.is_none() || !kind_is(site, "bases")) return false;
    reading.mixed_in.add(site_item(site, kSiteKey));
    return true;
}

// The facts of a module read now, None for a migration (whose code runs against the
// models of its own time); kept in the reading's memo where it has one, so that the
// proofs of the fields of many models read each module once.
inline py::object module_facts(Reading& reading, py::handle tree, py::handle modname, py::handle path) {
    py::tuple key = py::make_tuple(modname, path);  // modules may share a name
    if (reading.facts_memo) {
        PyObject* found = PyDict_GetItemWithError(reading.facts_memo.ptr(), key.ptr());
        if (found) return py::reinterpret_borrow<py::object>(found);
        if (PyErr_Occurred()) throw py::error_already_set();
    }
    py::object facts = truthy(helper(KORVANE_NAME("is_migration_file"))(tree)) ? py::object(py::none())
                                                                               : py::object(module_field_facts(tree));
    if (reading.facts_memo) reading.facts_memo[key] = facts;
    return facts;
}

// The entries for `name` of a module read now: its facts, or, when it cannot be read
// or parsed, the place it names the field.
inline void add_module_entries(const Proof& proof, Reading& reading, py::handle module, py::handle name,
                               py::list& entries) {
    py::object path = module[py::int_(0)], modname = module[py::int_(1)];
    py::object tree;
    try {
        tree = reading.tree_for(path, modname);
    } catch (py::error_already_set& e) {
        if (!is_ordinary(e)) throw;
        py::object data = file_bytes(path);
        py::object line = data ? first_mention(data, name) : py::int_(1);
        if (truthy(line) && proof.reads(py::str(kUnreadable), py::none()))
            entries.append(settled_entry(path, line, kUnreadable, modname));
        return;
    }
    py::object facts = module_facts(reading, tree, modname, path);
    if (facts.is_none()) return;
    for (py::handle key : {name, static_cast<py::handle>(KORVANE_NAME(kAnyName))}) {
        py::object found = facts.attr(KORVANE_NAME("get"))(key);
        if (found.is_none()) continue;
        for (py::handle fact : found) {
            if (note_mixed_in(reading, fact[py::int_(2)])) continue;
            if (proof.reads(fact[py::int_(1)], fact[py::int_(2)]))
                entries.append(py::make_tuple(path, fact[py::int_(0)], fact[py::int_(1)], modname, fact[py::int_(2)]));
        }
    }
}

// The order entries are taken in: path, line, then reason and column, so that the
// place and the reason named do not depend on the order they were gathered in.
inline py::object place_order() {
    static py::object& key = korvane::keep(py::cpp_function([](py::object entry) {
        py::object site = entry[py::int_(4)];
        py::object column = site.is_none() ? py::object(py::int_(-1)) : site_item(site, kSiteColumn);
        if (!PyLong_Check(column.ptr())) column = py::int_(-1);
        // a node without a line of its own sorts first in its module
        py::object line = entry[py::int_(1)];
        if (!PyLong_Check(line.ptr())) line = py::int_(0);
        return py::make_tuple(py::str(entry[py::int_(0)]), line, entry[py::int_(2)], column);
    }));
    return key;
}

// Why an entry stops the fix, or null.
inline const char* entry_stop(const Proof& proof, Reading& reading, py::handle entry, py::handle name,
                              py::handle model, py::object& settled) {
    py::object site = entry[py::int_(4)];
    if (site.is_none()) {
        settled = entry[py::int_(2)];
        return "";
    }
    py::object tree;
    try {
        tree = reading.tree_for(entry[py::int_(0)], entry[py::int_(3)]);
    } catch (py::error_already_set& e) {
        if (!is_ordinary(e)) throw;  // a module gone since: nothing is shown
        return proof.unknown(site);
    }
    return proof.stops_at(reading, tree, site, name, model);
}

}  // namespace stops_detail

// The first place that stops the fix of the field `name` of `model`, with why
// (`reason: path:line`); None when nothing does.  `inputs` is (entries, modules to
// read[, checks, the project's modules]); `facts_memo` keeps the facts of the modules
// read, and `memo` what following values found, across the proofs of one road (null
// objects: none kept).
inline py::object first_stop(const Proof& proof, py::handle name, py::handle model, py::handle inputs,
                             py::object facts_memo = py::object(), py::object memo = py::object()) {
    Reading reading;
    reading.facts_memo = std::move(facts_memo);
    if (memo) reading.memo = std::move(memo);
    if (py::len(inputs) > 3) reading.modules = inputs[py::int_(3)];
    py::list entries;
    for (py::handle entry : inputs[py::int_(0)])
        if (!stops_detail::note_mixed_in(reading, entry[py::int_(4)]) && proof.reads(entry[py::int_(2)], entry[py::int_(4)]))
            entries.append(entry);
    for (py::handle module : inputs[py::int_(1)]) stops_detail::add_module_entries(proof, reading, module, name, entries);
    if (proof.expand) proof.expand(reading, entries, name, model);
    entries.attr("sort")(py::arg("key") = stops_detail::place_order());
    py::object open;  // the first place the analysis cannot follow
    for (py::handle entry : entries) {
        py::object settled;
        const char* reason = stops_detail::entry_stop(proof, reading, entry, name, model, settled);
        if (settled && !is_text(settled, kCannotFollow)) return reason_at(settled, entry[py::int_(0)], entry[py::int_(1)]);
        if (!settled && reason && reason != kCannotFollow)
            return reason_at(py::str(reason), entry[py::int_(0)], entry[py::int_(1)]);
        if ((settled || reason) && !open) open = reason_at(py::str(kCannotFollow), entry[py::int_(0)], entry[py::int_(1)]);
    }
    return open ? open : py::none();
}

}  // namespace korvane::proofs
