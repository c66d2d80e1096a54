"""The host's fix road end to end over a project with odd but valid code: only the
statements that hold a fixable finding change, every comment and every other byte
stays, and the modules it cannot fix are named."""
import re
import shutil
from pathlib import Path

import pytest
import support

FIXTURE = Path(__file__).parent / "fixtures" / "fixroad"
ALIGNED = Path(__file__).parent / "fixtures" / "alignedfix"
FIXED_CODES = {"C2000", "C2002", "C2003", "C2006", "C2008", "C6002", "C8001",
               "C9000", "C9001", "C9002", "C9003", "C4011", "C4017"}
FINDING = re.compile(r"^(?P<path>\S+):(?P<line>\d+):\d+: (?P<code>C\d{4}) ", re.M)


def host(*args):
    return support.run_fresh("-m", "korvane.host", *args, timeout=600)


def findings(root):
    return [(m["path"], int(m["line"]), m["code"]) for m in FINDING.finditer(host(str(root)).stdout)]


def project(tmp_path):
    root = tmp_path / "library"
    shutil.copytree(str(FIXTURE), str(root))
    views = root / "shelf" / "views.py"
    views.write_bytes(views.read_bytes().replace(b"\n", b"\r\n"))
    # A module that a newer parser takes, and one whose tree exhausts the recursion limit.
    (root / "shelf" / "matching.py").write_text(
        "def side_of(side):\n    try:\n        return side()\n    except* ValueError:\n        return 'Left'\n")
    (root / "shelf" / "weights.py").write_text(
        "# Generated; do not edit.\n" + support.too_deep_sum())
    return root


def test_fix_changes_only_what_its_findings_name(tmp_path):
    root = project(tmp_path)
    before = {p: p.read_bytes() for p in root.rglob("*.py")}
    found = findings(root)
    assert {code for _, _, code in found} >= {"C2000", "C2003", "C2006", "C2008", "C9000", "C9003",
                                              "C6002", "C8001", "C4011"}

    result = host("--fix", str(root))
    assert result.returncode == 0, result.stderr
    written = set(re.findall(r"^fixed (\S+)$", result.stdout, re.M))
    assert written == {"library/settings.py", "shelf/models.py", "shelf/views.py",
                       "shelf/summary.py", "shelf/migrations/0001_initial.py"}
    skipped = re.findall(r"^Skipped (\S+): (.*)$", result.stderr, re.M)
    assert sorted(path for path, _ in skipped) == ["shelf/matching.py", "shelf/weights.py"]
    assert "RecursionError" in dict(skipped)["shelf/weights.py"]
    # where the parser stopped, and why
    assert dict(skipped)["shelf/matching.py"] == "it could not be analysed: invalid syntax at line 4"
    # a count() call that its f-string cannot hold (it needs the string's quote)
    not_fixed = set(re.findall(r"^Not fixed: (\S+):(\d+): (C\d{4})", result.stderr, re.M))
    assert not_fixed == {("shelf/summary.py", "12", "C9000")}
    assert re.search(r"^Not fixed: shelf/summary.py:12: C9000: .*cannot be written in its f-string",
                     result.stderr, re.M), result.stderr
    # after the other warnings: the five model fields fixed, not the migration's reverse code
    assert result.stderr.splitlines()[-1] == (
        "Needs a migration: shelf: 5 fields changed (run manage.py makemigrations)")

    for path in written:
        old = before[root / path].decode().replace("\r\n", "\n")
        new_bytes = (root / path).read_bytes()
        new = new_bytes.decode().replace("\r\n", "\n")
        compile(new, path, "exec")
        assert support.comments_of(new) == support.comments_of(old), path
        lines = [line for p, line, code in found if p == path and code in FIXED_CODES]
        # the import block takes the names that fixed code uses
        allowed = support.statement_lines(old, lines) | support.import_lines(old)
        changed, inserted_before = support.changed_old_lines(old, new)
        assert changed <= allowed, (path, sorted(changed - allowed))
        last = old.count("\n") + 1
        # created code goes into a statement's lines or at the end of the file
        assert all(line in allowed or line + 1 in allowed or line >= last - 1
                   for line in inserted_before), path
        if path == "shelf/views.py":
            assert b"\r\n" in new_bytes and b"\n" not in new_bytes.replace(b"\r\n", b"")

    summary = (root / "shelf" / "summary.py").read_text()
    assert ('        raise ValueError(f"no shelf has a negative number "\n'
            '                         f"(got {type(pk).__name__} {pk})")\n') in summary
    assert "    heading = f'{books.count()} books on \"{pk}\"'\n" in summary
    assert "    dune = f'{len(books.filter(title=\"Dune\"))} copies of Dune'\n" in summary
    assert "'heading': heading,  # the page's title\n" in summary and "'untitled': books.filter(title='').count()," in summary
    settings = (root / "library" / "settings.py").read_text()
    assert "CSRF_COOKIE_SECURE = True; SECURE_HSTS_SECONDS = 3600\nSECURE_HSTS_INCLUDE_SUBDOMAINS = True\n" in settings

    models = (root / "shelf" / "models.py").read_text()
    assert "\f\n" in models and "0x_FF, 1e-3j, 0o17" in models
    assert "        ('l',   'Left'),\n" in models and "default='l',)" in models
    assert "        max_length=40,  # printed on the spine\n        default='',\n" in models
    assert "ordering = ['position',]" in models
    assert "    title = models.TextField(max_length=2000, blank=True)\n" in models
    # a fixed statement keeps its layout unless the fix needs a new one, and never
    # gets one under `# fmt: off`
    assert "    code = models.CharField( max_length = 20 , default = '', blank=True )\n" in models
    views = (root / "shelf" / "views.py").read_text()
    assert "    return redirect('shelf:books',\n                    pk=book.shelf_id)\n" in views

    after = findings(root)
    fixed_paths = {p for p, _, _ in found}
    assert not {(p, code) for p, line, code in after
                if code in FIXED_CODES and p in written and (p, str(line), code) not in not_fixed}
    assert {(p, code) for p, _, code in after} <= {(p, code) for p, _, code in found}
    assert fixed_paths >= {p for p, _, _ in after}
    # the files the fix road did not write are as they were, byte for byte
    for path, data in before.items():
        if str(path.relative_to(root)) not in written:
            assert path.read_bytes() == data, path


# Each fix of the agency, a project whose modules black would change: the lines it
# replaces and their new text.  Its models module aligns the arguments of its fields
# with their opening bracket; its views module ends the arguments of each call split
# over lines with a comma, as a linter of trailing commas asks.
ALIGNED_FIXES = {
    "staff/models.py": [
        # C2003 where two arguments share a line: after the last one on its line
        ("                             null=True)\n",
         "                             null=True, blank=True)\n"),
        # ... where they stand one to a line: a line of its own, aligned like them
        ("                                null=True)  # none for the partners\n",
         "                                null=True,\n"
         "                                blank=True)  # none for the partners\n"),
        # C2000: null=True becomes the default, blank=True follows the last argument
        ("                                null=True,\n"
         "                                help_text=_('Shown on the rota.'))\n",
         "                                default='',\n"
         "                                help_text=_('Shown on the rota.'),\n"
         "                                blank=True)\n"),
        # C2002 of the first arguments: the next one, aligned with the bracket, comes up
        # to it, and the lines after it stay aligned (no over-indented hanging line)
        ("    created_date = models.DateTimeField(null=False, blank=False,\n"
         "                                        verbose_name=_(\"created date\"),\n",
         "    created_date = models.DateTimeField(verbose_name=_(\"created date\"),\n"),
        ("    is_active = models.BooleanField(default=True, null=False,\n",
         "    is_active = models.BooleanField(default=True,\n"),
        # C2008: the arguments aligned with the bracket move with it, the added one too
        ("    works_remotely = models.NullBooleanField(default=None,\n"
         "                                             help_text=_('Unknown until asked.'))\n",
         "    works_remotely = models.BooleanField(default=None,\n"
         "                                         help_text=_('Unknown until asked.'),\n"
         "                                         null=True)\n"),
        # ... of the last one: with the comma before it
        ("                                db_index=True,\n"
         "                                unique=False)\n",
         "                                db_index=True)\n"),
    ],
    "staff/views.py": [
        # C9002 makes a line too long: the formatter splits the call, and its arguments
        # end with a comma like those of the module's other split calls
        ("    if (\n"
         "        Employee.objects.exclude(manager__isnull=True, team__name=\"Partners\").count()\n"
         "        == 0\n"
         "    ):\n",
         "    if not Employee.objects.exclude(\n"
         "        manager__isnull=True,\n"
         "        team__name=\"Partners\",\n"
         "    ).exists():\n"),
        # C6002: the arguments aligned with the bracket move with it
        ("from django.urls import reverse_lazy\n", "from django.urls import reverse\n"),
        ("    return redirect(reverse_lazy('staff:team',\n"
         "                                 kwargs={'pk': team.pk}))\n",
         "    return redirect(reverse('staff:team',\n"
         "                            kwargs={'pk': team.pk}))\n"),
    ],
}


def with_fixes(root, fixes):
    """path -> the text of each module of `root` that `fixes` names, with its fixes
    (old text, new text; each old text standing once) made."""
    texts = {}
    for path, edits in fixes.items():
        text = (root / path).read_text()
        for old, new in edits:
            assert text.count(old) == 1, old
            text = text.replace(old, new)
        texts[path] = text
    return texts


def test_fix_of_modules_black_would_change_keeps_their_continuation_style_and_commas(tmp_path):
    root = tmp_path / "agency"
    shutil.copytree(str(ALIGNED), str(root))
    expected = with_fixes(root, ALIGNED_FIXES)

    # the suggestions, applied together, give the same modules, but for the import
    # that a suggestion only adds names to
    suggested = host("--suggest", str(root))
    blocks = support.suggestion_blocks(support.printed_comments(suggested.stdout.split("\n")))
    for path, text in expected.items():
        lines = (root / path).read_text().splitlines(keepends=True)
        text = text.replace("import reverse\n", "import reverse, reverse_lazy\n")
        assert support.apply_suggestions(lines, blocks[path]) == text, path

    result = host("--fix", str(root))
    assert result.returncode == 0, result.stderr
    assert sorted(re.findall(r"^fixed (\S+)$", result.stdout, re.M)) == sorted(expected)
    assert "Not fixed" not in result.stderr
    # every line the fixes do not need stays byte for byte: quotes, alignment, comments
    for path, text in expected.items():
        assert (root / path).read_text() == text, path
    assert not [code for _, _, code in findings(root) if code in FIXED_CODES]


BLACK_CLEAN = Path(__file__).parent / "fixtures" / "blackclean"

# Each fix of the bookstore: the lines it replaces and their new text.  Its models and
# views modules are ones black leaves unchanged at a line length of 100: their fixed
# statements are laid out as black lays them out.  Its reports module is one black
# would change: its lines stay as they stood but for what the fixes name.
BLACK_CLEAN_FIXES = {
    "shelf/models.py": [
        # a removed keyword leaves a call that black joins
        ("    position = models.PositiveIntegerField(\n"
         "        null=False, blank=False, help_text=\"Counted from the door, from left to right\"\n"
         "    )\n",
         "    position = models.PositiveIntegerField(help_text=\"Counted from the door, from left to right\")\n"),
        # an added one makes a line longer than 100 columns, in a module with a longer
        # string: black wraps it
        ("    shelf = models.ForeignKey(Shelf, models.SET_NULL, related_name=\"shelved_books\", null=True)\n",
         "    shelf = models.ForeignKey(\n"
         "        Shelf, models.SET_NULL, related_name=\"shelved_books\", null=True, blank=True\n"
         "    )\n"),
        ("    added = models.DateTimeField(auto_now_add=True, null=False)\n",
         "    added = models.DateTimeField(auto_now_add=True)\n"),
    ],
    "shelf/views.py": [
        ("    if Book.objects.filter(shelf=shelf).count() == 0:\n",
         "    if not Book.objects.filter(shelf=shelf).exists():\n"),
        ("    shown = len(\n"
         "        Book.objects.filter(shelf=shelf, summary__isnull=False, title__icontains=request.GET[\"q\"])\n"
         "    )\n",
         "    shown = Book.objects.filter(\n"
         "        shelf=shelf, summary__isnull=False, title__icontains=request.GET[\"q\"]\n"
         "    ).count()\n"),
    ],
    "shelf/reports.py": [
        ("            if Book.objects.filter(shelf=shelf).count() == 0]\n",
         "            if not Book.objects.filter(shelf=shelf).exists()]\n"),
        ("    return len(Book.objects\n"
         "               .filter(shelf=shelf)\n"
         "               .exclude(title=''))\n",
         "    return (Book.objects\n"
         "            .filter(shelf=shelf)\n"
         "            .exclude(title='')).count()\n"),
    ],
}


@pytest.mark.parametrize("config, black_options", [
    # black does not read ruff's table: it is told the length
    ("[tool.ruff]\nline-length = 100\n\n[tool.ruff.lint]\nselect = ['E', 'F']\n", ["--line-length", "100"]),
    ("[tool.black]\nline-length = 100\n", []),
])
def test_fix_of_modules_black_leaves_unchanged_keeps_black_check_passing(tmp_path, config, black_options):
    root = tmp_path / "bookstore"
    shutil.copytree(str(BLACK_CLEAN), str(root))
    (root / "pyproject.toml").write_text(config)
    expected = with_fixes(root, BLACK_CLEAN_FIXES)
    black_check = ["-m", "black", "--check", *black_options]
    clean = ["shelf/models.py", "shelf/views.py"]
    assert support.run_fresh(*black_check, *clean, cwd=str(root)).returncode == 0
    assert support.run_fresh(*black_check, "shelf/reports.py", cwd=str(root)).returncode == 1

    # the suggestions, applied together, give the same black-clean modules
    suggested = host("--suggest", str(root))
    blocks = support.suggestion_blocks(support.printed_comments(suggested.stdout.split("\n")))
    applied = tmp_path / "applied"
    shutil.copytree(str(root), str(applied))
    for path in clean:
        lines = (root / path).read_text().splitlines(keepends=True)
        (applied / path).write_text(support.apply_suggestions(lines, blocks[path]))
        assert (applied / path).read_text() == expected[path], path
    assert support.run_fresh(*black_check, *clean, cwd=str(applied)).returncode == 0

    result = host("--fix", str(root))
    assert result.returncode == 0, result.stderr
    assert sorted(re.findall(r"^fixed (\S+)$", result.stdout, re.M)) == sorted(expected)
    assert not re.search(r"^(Not fixed|Skipped)", result.stderr, re.M), result.stderr
    for path, text in expected.items():
        assert (root / path).read_text() == text, path
    check = support.run_fresh(*black_check, *clean, cwd=str(root))
    assert check.returncode == 0, check.stderr


def test_diff_prints_nothing_when_producing_fails(tmp_path, monkeypatch, capsys):
    from korvane import host as host_module
    from korvane.staticanalysis import transformer

    def failing(project_root, whitelist):
        yield "x = 1\n", "shelf/models.py"
        raise OSError("the disk went away")

    monkeypatch.setattr(transformer, "transform_files", failing)
    monkeypatch.setattr("sys.path", list(__import__("sys").path))
    monkeypatch.chdir(tmp_path)
    assert host_module.main(["--diff", str(shutil.copytree(str(FIXTURE), str(tmp_path / "p")))]) == 2
    out, err = capsys.readouterr()
    assert out == ""
    assert err.splitlines() == ["korvane.host: fixing failed: OSError: the disk went away"]


INVENTORY = Path(__file__).parent / "fixtures" / "inventory"
HUNK = re.compile(r"^@@ -(\d+)(?:,\d+)? \+\d+(?:,\d+)? @@")


def old_lines_changed(diff_text):
    """(path, line) of each line of the old files that a unified diff replaces."""
    changed, path, line = set(), None, 0
    for text in diff_text.splitlines():
        if text.startswith("--- a/"):
            path = text[len("--- a/"):]
        elif text.startswith("+++ "):
            continue
        elif HUNK.match(text):
            line = int(HUNK.match(text)[1])
        elif text.startswith("-"):
            changed.add((path, line))
            line += 1
        elif text.startswith(" "):
            line += 1
    return changed


def test_fixes_land_on_the_lines_the_analysis_reported_and_the_fixed_project_runs(tmp_path):
    root = tmp_path / "inventory"
    shutil.copytree(str(INVENTORY), str(root))
    found = findings(root)

    diff = host("--diff", str(root))
    assert diff.returncode == 1, diff.stderr
    assert not re.search(r"^(Not fixed|Skipped)", diff.stderr, re.M), diff.stderr
    # the test module's foreign keys, a comparison's statement, a unary operation
    assert old_lines_changed(diff.stdout) == {(p, line) for p, line, code in found if code in FIXED_CODES}

    fixed = host("--fix", str(root))
    assert fixed.returncode == 0, fixed.stderr
    assert sorted(re.findall(r"^fixed (\S+)$", fixed.stdout, re.M)) == ["dcim/tests/test_api.py", "dcim/views.py"]
    assert not {code for _, _, code in findings(root)} & FIXED_CODES
    # the fixed project imports, and its own tests pass on it
    tests = support.run_fresh("manage.py", "test", "--noinput", cwd=str(root), timeout=300)
    assert tests.returncode == 0, tests.stderr
    assert "Ran 3 tests" in tests.stderr


WIREFEED = Path(__file__).parent / "fixtures" / "wirefeed"
NOTE = re.compile(r"^(?:Not fixed|No suggestion): (\S+:\d+: C\d{4}: .*)$", re.M)
# What the wire feed's fix roads refuse, with the place that stops each fix: the feed
# stores None as a story's abstract; a data migration creates the feed's system user.
WIREFEED_REFUSED = [
    "accounts/migrations/0002_wire_user.py:20: C8001: the forward code creates rows: "
    "accounts/migrations/0002_wire_user.py:10",
    "stories/models.py:7: C2000: may store None: stories/feed.py:8",
]


def suggested_texts(stdout):
    """path -> {(first line, last line, text)} of the suggestions the host printed."""
    found = {}
    for path, first, last, text in re.findall(r"^(\S+):(\d+)(?:-(\d+))?\n```suggestion\n(.*?)\n```",
                                              stdout, re.M | re.S):
        found.setdefault(path, set()).add((int(first), int(last or first), text))
    return found


def added_lines(diff_text):
    """path -> the lines a unified diff adds to it."""
    added, path = {}, None
    for line in diff_text.splitlines():
        if line.startswith("+++ b/"):
            path = line[len("+++ b/"):]
        elif line.startswith("+"):
            added.setdefault(path, []).append(line[1:])
    return added


def test_a_refused_fix_costs_its_module_and_statement_nothing_else(tmp_path):
    # `abstract` keeps its null but still becomes a TextField without its redundant
    # db_index, beside `byline`, which gets its empty default; the migration that
    # updates rows gets its no-op reverse code, the one that creates a user does not
    root = tmp_path / "wirefeed"
    shutil.copytree(str(WIREFEED), str(root))
    before = {p: p.read_text() for p in root.rglob("*.py")}

    diff = host("--diff", str(root))
    assert diff.returncode == 1, diff.stderr
    assert not re.search(r"^Skipped", diff.stderr, re.M), diff.stderr
    assert NOTE.findall(diff.stderr) == WIREFEED_REFUSED
    suggested = host("--suggest", str(root))
    assert NOTE.findall(suggested.stderr) == WIREFEED_REFUSED
    blocks = suggested_texts(suggested.stdout)
    assert blocks["stories/models.py"] == {
        (7, 7, "    abstract = models.TextField(max_length=4000, null=True, blank=True)"),
        (8, 8, '    byline = models.CharField(max_length=120, default="", blank=True)'),
        (9, 9, "    embargo_until = models.DateTimeField(null=True, blank=True)"),
    }
    assert set(blocks) == {"stories/models.py", "stories/migrations/0002_tidy_headlines.py"}
    assert added_lines(diff.stdout) == {
        "stories/migrations/0002_tidy_headlines.py":
            ["        migrations.RunPython(strip_headlines, migrations.RunPython.noop),"],
        "stories/models.py": [text for _, _, text in sorted(blocks["stories/models.py"])],
    }

    fixed = host("--fix", str(root))
    assert fixed.returncode == 0, fixed.stderr
    assert NOTE.findall(fixed.stderr) == WIREFEED_REFUSED
    assert sorted(re.findall(r"^fixed (\S+)$", fixed.stdout, re.M)) == sorted(blocks)
    # the files written are the suggestions applied
    for path, items in blocks.items():
        assert (root / path).read_text() == support.apply_suggestions(before[root / path].splitlines(True), items)
    # the refused findings are the ones left; the project migrates and its tests pass
    assert [(p, line, code) for p, line, code in findings(root) if code in FIXED_CODES] == [
        ("accounts/migrations/0002_wire_user.py", 20, "C8001"), ("stories/models.py", 7, "C2000")]
    for command in (["makemigrations", "stories"], ["test", "--noinput"]):
        ran = support.run_fresh("manage.py", *command, cwd=str(root), timeout=300)
        assert ran.returncode == 0, ran.stderr
    assert "Ran 2 tests" in ran.stderr
