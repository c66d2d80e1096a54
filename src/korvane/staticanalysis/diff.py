"""Stand-in for the host's own `diff` module: the fixed texts of a project's files.

`get_diff_plaintext` runs the analysis once over the selected modules, as the host's
analysis does (same road, same job count), and hands it the transformer's fixer: each
module with a fixable finding is fixed where the analysis checked it, limited to the
nodes of its findings.  It returns ``(new text, path relative to the project root)``
for each module whose fixed text was offered, in path order, and the digest of the
bytes each was made from.  A module that cannot be
analysed, read, parsed or fixed, or whose fixed text does not hold up, is skipped with
one warning naming it and the reason; a fixable finding that no fix changed is named
in a warning too, and so are the checks that now apply to a fixed module because its
fixes brought them into force (the settings checks of a middleware a fix added).
Nothing here writes.

The result also says which apps need a migration: `log_needed_migrations` logs, after
those warnings, one line per app whose models' fields the texts it is given change
(the host's diff gives it every text, the writer the texts it wrote), counting a field
once for each concrete model that holds it, as ``manage.py makemigrations`` does: a
field of an abstract model counts in the app of each concrete model that inherits it.
"""
import logging
import os

logger = logging.getLogger(__name__)


class _OneLine(logging.Filter):
    """Makes each warning one line: a reason may quote a parse error or a source line,
    whose line breaks become blanks."""

    def filter(self, record):
        record.msg = " ".join(record.getMessage().splitlines())
        record.args = ()
        return True


logger.addFilter(_OneLine())


class Produced(list):
    """The (new text, path) pairs, and in `read_digests` the sha256 of the bytes each
    fixed text was made from, for the writer to check each file against.  In
    `changed_fields`, for each text that changes models' fields in a way a migration
    records, how many fields of each app it changes."""

    def __init__(self, pairs=(), read_digests=None):
        super().__init__(pairs)
        self.read_digests = dict(read_digests or {})
        self.changed_fields = {}

    def log_needed_migrations(self, paths=None):
        """One warning per app whose fields the texts of `paths` (all of them when None)
        change, sorted by app: ``Needs a migration: APP: N fields changed (run manage.py
        makemigrations)``."""
        counts = {}
        for path in self.changed_fields if paths is None else paths:
            for app, fields in self.changed_fields.get(path, {}).items():
                counts[app] = counts.get(app, 0) + fields
        for app in sorted(counts):
            logger.warning("Needs a migration: %s: %d %s changed (run manage.py makemigrations)",
                           app, counts[app], "field" if counts[app] == 1 else "fields")


def _app_of(root, path):
    """The Django app a models module belongs to, as ``manage.py makemigrations`` names
    it in the usual layout: the package holding the module, or the package above a
    `models` package (``shop/models/product.py`` is in ``shop``).  A module at the
    project root belongs to the root's own package."""
    folders = [part for part in os.path.normpath(path).split(os.sep)[:-1] if part]
    if "models" in folders:
        del folders[len(folders) - 1 - folders[::-1].index("models"):]
    return folders[-1] if folders else os.path.basename(root)


def _fields_by_app(root, fields):
    """How many of the (module path, model, field) entries lie in each app."""
    counts = {}
    for path, _, _ in fields:
        app = _app_of(root, path)
        counts[app] = counts.get(app, 0) + 1
    return counts


def _selected_paths(project_root, whitelist):
    """The modules to fix, and the (path, reason) of each the selection left out."""
    from korvane.staticanalysis import meta

    if whitelist is None:
        # The analysis's own file selection, modules only.
        root = os.path.realpath(project_root)
        selected = meta.get_files_to_check_in_project([root], project_root=root)
        left_out = list(getattr(selected, "left_out", ()))
        return sorted(path for path in selected if path.endswith(".py")), left_out
    return [path for path in whitelist if path.endswith(".py")], []


def _unreached(records, outcomes, codes):
    """``path:line: CODE`` of each fixable finding of the analysis that no outcome
    accounts for: its module came back from the fix pass with no answer, or unchanged
    without naming it."""
    answers = {outcome[0]: outcome for outcome in outcomes}
    unreached = []
    for record in records:
        if record.get("message-id") not in codes:
            continue
        note = "{}:{}: {}".format(record["path"], record["line"], record["message-id"])
        answer = answers.get(record["path"])
        if answer is None or (answer[1] == "unchanged"
                              and not any(str(n).startswith(note) for n in answer[3])):
            unreached.append(note)
    return unreached


def get_diff_plaintext(project_root, whitelist, settings_modpath, code_style):
    from korvane.staticanalysis import checker, transformer

    root = os.path.realpath(project_root)
    paths, left_out = _selected_paths(root, whitelist)
    files = {path: None for path in paths}
    fixer = transformer.ProjectFixer(settings_modpath, code_style, modules=sorted(files))
    records = checker.get_messages(root, files, fixer=fixer)
    produced = Produced()
    # the modules the selection left out are skipped too, in path order with the others
    skipped = [(path, "skipped", reason, [], None, None, []) for path, reason in left_out]
    outcomes = sorted(list(fixer.outcomes) + skipped, key=lambda outcome: outcome[0])
    for path, kind, payload, notes, digest, fields, now_applies in outcomes:
        for note in notes:
            logger.warning("Not fixed: %s", note)
        if kind == "fixed" and now_applies:
            logger.warning("Now applies after the fixes of %s: %s", path, ", ".join(now_applies))
        if kind == "skipped":
            logger.warning("Skipped %s: %s", path, payload)
        elif kind == "fixed":
            produced.append((payload, path))
            produced.read_digests[path] = digest
            if fields:
                produced.changed_fields[path] = _fields_by_app(root, fields)
    for note in _unreached(records, fixer.outcomes, fixer.codes):
        logger.warning("Not fixed: %s: the fix pass did not reach it", note)
    return produced
