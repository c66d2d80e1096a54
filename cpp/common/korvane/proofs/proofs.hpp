// What stops a fix, and why: the proofs that a fix asks for on the roads that fix a
// whole project (the fix pass of an analysis, the suggestions), before it edits.
//
// - reasons.hpp: the reasons and the `reason: path:line` text of a refused fix;
// - nodes.hpp: reading syntax nodes as written;
// - call_targets.hpp: what a call's target may store into;
// - field_writes.hpp: the write index, the facts of field writes and of None expected,
//   gathered on the analysis's walk or read from a module's tree;
// - null_reliance.hpp: the names of fields whose NULL code relies on;
// - project_reading.hpp: module trees, fixtures and unreadable modules;
// - empty_default.hpp: the proof that a nullable string field may default to the
//   empty text, and the proof in use;
// - plan.hpp: what each module's fix task carries of the analysis's facts.
#pragma once

#include <korvane/proofs/call_targets.hpp>
#include <korvane/proofs/empty_default.hpp>
#include <korvane/proofs/field_writes.hpp>
#include <korvane/proofs/nodes.hpp>
#include <korvane/proofs/null_reliance.hpp>
#include <korvane/proofs/plan.hpp>
#include <korvane/proofs/project_reading.hpp>
#include <korvane/proofs/reasons.hpp>
