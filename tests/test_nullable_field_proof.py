"""A nullable string field gets its empty default only where nothing in the project may
store or expect its None: on the fix road and on the suggestion road, each field that
stays nullable is named with the first place that stops its fix."""
import ast
import re
import shutil
from pathlib import Path

import pytest

from korvane.staticanalysis import checker, suggest, transformer

NULLPROOF = Path(__file__).parent / "fixtures" / "nullproof"
MODELS = ["audit/models.py", "basket/models.py", "catalogue/models.py", "communication/models.py",
          "payments/models.py", "sales/models.py", "tracker/models.py"]

# (models module, line of the declaration) -> what stops its fix; None: the field is fixed
STOPS = {
    ("audit/models.py", 6): "may store None: audit/services.py:6",  # ip=get_client_ip(request)
    ("audit/models.py", 7): "expects None: audit/tests.py:12",  # assertIsNone(entry.referrer)
    ("basket/models.py", 14): "may store None: basket/prices.py:14",  # self.tax_code = tax_code
    ("basket/models.py", 15): "may store None: basket/services.py:14",  # label=payload.get(...)
    ("basket/models.py", 16): None,  # gift_note: only its form and the admin write it
    ("catalogue/models.py", 9): "a module the analysis could not read names it: legacy/importer.py:8",
    ("catalogue/models.py", 10): None,  # choices without "", but blank=True
    # upc (line 8) and payments' idempotency_key, blank in their model's unique set, need
    # NULL and are not reported; code is not blank, and the unique set stops its fix
    ("catalogue/models.py", 18): "in a unique set: catalogue/models.py:21",
    ("catalogue/models.py", 26): "a fixture stores null: catalogue/fixtures/attributes.json:12",
    # getattr(self, attr_name, None) is not None: None means "use the file template"
    ("communication/models.py", 11): "expects None: communication/models.py:24",
    ("communication/models.py", 12): "expects None: communication/models.py:24",
    ("sales/models.py", 10): "may store None: sales/services.py:12",  # a helper returns None
    ("sales/models.py", 11): "may store None: sales/services.py:14",  # x if discount else None
    ("sales/models.py", 16): "may store None: sales/services.py:20",  # defaults=data
    ("tracker/models.py", 6): "may store None: tracker/services.py:13",  # setattr(project, name, None)
    ("tracker/models.py", 7): "may store None: tracker/services.py:13",
    ("tracker/models.py", 8): None,  # written an f-string only
}
# the keywords of the fields the fix changes, in their fixed modules
FIXED = {
    ("basket/models.py", "gift_note"): {"default": "", "blank": True},
    ("catalogue/models.py", "status"): {"max_length": 10, "choices": "STATUS_CHOICES", "default": "",
                                        "blank": True},
    ("tracker/models.py", "summary"): {"max_length": 300, "default": "", "blank": True},
}


def declared_keywords(text, field):
    """The keywords of the declaration `field = ...(...)` in a module's text."""
    for node in ast.walk(ast.parse(text)):
        if isinstance(node, ast.Assign) and getattr(node.targets[0], "id", None) == field:
            return {k.arg: getattr(k.value, "value", getattr(k.value, "id", None)) for k in node.value.keywords}
    raise LookupError(field)


@pytest.fixture
def project(tmp_path, enter_project):
    root = tmp_path / "nullproof"
    shutil.copytree(str(NULLPROOF), str(root))
    return enter_project(root)


def fix_outcomes(root, paths, jobs):
    fixer = transformer.ProjectFixer(None, {"line_length": 88})
    records = checker.get_messages(str(root), dict.fromkeys(paths), jobs=jobs, fixer=fixer)
    return records, {outcome[0]: outcome for outcome in fixer.outcomes}


def c2000_stops(outcomes):
    stops = {}
    for _, kind, payload, notes, *_ in outcomes.values():
        for note in notes:
            path, line, code, reason = re.match(r"(\S+):(\d+): (C\d+): (.*)", note).groups()
            if code == "C2000":
                stops[(path, int(line))] = reason
    return stops


@pytest.mark.parametrize("jobs, change_set", [(1, "project"), (0, "project"), (1, "models")])
def test_nullable_string_field_is_fixed_only_where_the_project_shows_it_safe(project, jobs, change_set):
    paths = MODELS if change_set == "models" else sorted(
        str(p.relative_to(project)) for p in project.rglob("*.py"))
    records, outcomes = fix_outcomes(project, paths, jobs)
    # every finding stays; the fix is made where nothing stops it
    assert {(r["path"], r["line"]) for r in records if r["message-id"] == "C2000"} == set(STOPS)
    assert c2000_stops(outcomes) == {place: stop for place, stop in STOPS.items() if stop}
    for (path, field), keywords in FIXED.items():
        assert outcomes[path][1] == "fixed"
        assert declared_keywords(outcomes[path][2], field) == keywords


def test_suggestions_stop_where_the_fix_road_stops(project):
    records = checker.get_messages(str(project), {str(p.relative_to(project)): None
                                                 for p in project.rglob("*.py")}, jobs=1)
    comments = [{"path": r["path"], "line": r["line"], "message-id": r["message-id"], "body": "C2000"}
                for r in records if r["message-id"] == "C2000"]
    suggested = {(c["path"], c.get("start_line", c["line"])) for c in suggest.suggest_fixes(comments, str(project))
                 if "```suggestion" in c["body"]}
    assert suggested == {place for place, stop in STOPS.items() if stop is None}
