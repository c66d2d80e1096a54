import functools
import textwrap

import pytest

import support
from korvane.staticanalysis.checkers import migrations

MIGRATION = """\
from django.db import migrations

def forwards(apps, schema_editor):
    pass

class Migration(migrations.Migration):
    operations = [
        {operation},
    ]
"""


parse = functools.partial(support.token_tree, modname="app.migrations.0002_data")


def operation_of(tree):
    return tree.body[-1].body[0].value.elts[0]


def fix(operation, codes=("C8001",), migration=True):
    source = MIGRATION.format(operation=operation)
    if not migration:
        source = source.replace("(migrations.Migration)", "")
    tree = parse(source)
    migrations.build_transformer_visitor(list(codes)).visit(tree.body[-1])
    return operation_of(tree).as_string()


NOOP = "migrations.RunPython.noop"


@pytest.mark.parametrize(
    "before, after",
    [
        ("migrations.RunPython(forwards)", f"migrations.RunPython(forwards, {NOOP})"),
        ("migrations.RunPython(code=forwards)", f"migrations.RunPython(code=forwards, reverse_code={NOOP})"),
        (
            "migrations.RunPython(forwards, atomic=False)",
            f"migrations.RunPython(forwards, atomic=False, reverse_code={NOOP})",
        ),
        ("migrations.RunPython(**options)", f"migrations.RunPython(**options, reverse_code={NOOP})"),
        # without any argument a positional would be the forwards code
        ("migrations.RunPython()", f"migrations.RunPython(reverse_code={NOOP})"),
        ("migrations.RunPython(*ops)", f"migrations.RunPython(*ops, {NOOP})"),
        ("migrations.RunPython(forwards, backwards)", "migrations.RunPython(forwards, backwards)"),
        (
            "migrations.RunPython(forwards, reverse_code=backwards)",
            "migrations.RunPython(forwards, reverse_code=backwards)",
        ),
    ],
)
def test_reverse_code_added(before, after):
    assert fix(before) == after


@pytest.mark.parametrize(
    "codes, changed",
    [
        (["C8001", "C9000", "C2000"], True),
        (["C8001", "C8001"], True),
        (["C8000"], False),
        ([], False),
    ],
)
def test_factory_rows(codes, changed):
    operation = "migrations.RunPython(forwards)"
    assert fix(operation, codes) == (f"migrations.RunPython(forwards, {NOOP})" if changed else operation)


def test_outside_migrations_unchanged():
    assert fix("migrations.RunPython(forwards)", migration=False) == "migrations.RunPython(forwards)"


def test_new_nodes_take_the_call_position():
    tree = parse(MIGRATION.format(operation="migrations.RunPython(\n            code=forwards,\n        )"))
    call = operation_of(tree)
    assert migrations.add_reverse_code(node=call) is call
    keyword = call.keywords[-1]
    assert (keyword.arg, keyword.value.name) == ("reverse_code", NOOP)
    for new in (keyword, keyword.value):
        assert (new.lineno, new.col_offset, new.first_token, new.parent) == (
            call.lineno,
            call.col_offset,
            call.first_token,
            call.parent,
        )


DATA_MIGRATION = """\
import uuid

from django.db import migrations

from accounts.provisioning import provision_mailbox


def forwards(apps, schema_editor):
{forwards}


def retitle(Story):
    Story.objects.filter(headline="").update(headline="Untitled")


def add_wire_desk(Desk):
    Desk.objects.create(name="Wire")


class Migration(migrations.Migration):
    dependencies = [("accounts", "0001_initial")]
    operations = [
        {operation},
    ]
"""
MIGRATION_PATH = "accounts/migrations/0002_wire_user.py"


@pytest.fixture
def project_road(tmp_path, monkeypatch):
    """The reverse-code fix as the roads that fix a project run it, in a project root."""
    monkeypatch.chdir(tmp_path)
    migrations._use_reverse_code_proof(True)
    yield
    migrations._use_reverse_code_proof(False)


def fix_data_migration(forwards, operation="migrations.RunPython(forwards)"):
    """The operation after the fix, and the reasons the fix gave where it declined."""
    from korvane.staticanalysis import helpers

    source = DATA_MIGRATION.format(forwards=textwrap.indent(textwrap.dedent(forwards), "    "),
                                   operation=operation)
    tree = helpers.build_atok(source, modname="accounts.migrations.0002_wire_user",
                              absolute_path=MIGRATION_PATH).tree
    tree.declined_fixes = []
    migrations.build_transformer_visitor(["C8001"]).visit(tree.body[-1])
    operations = tree.body[-1].body[-1].value
    return operations.elts[0].as_string(), [reason for _, _, reason in tree.declined_fixes]


# The forward code, and what stops its no-op reverse code (a reason and the line of
# its place), or None where running it again after such a rollback changes nothing.
FORWARD_CODE = [
    pytest.param('''\
        Story = apps.get_model("stories", "Story")
        Story.objects.filter(byline=None).update(byline="")''', None, id="update"),
    pytest.param('''\
        Story = apps.get_model("stories", "Story")
        for story in Story.objects.filter(headline__endswith=" "):
            story.headline = story.headline.strip()
            story.save(update_fields=["headline"])''', None, id="save-of-rows-read"),
    pytest.param('''\
        Story = apps.get_model("stories", "Story")
        changed = []
        for story in Story.objects.using(schema_editor.connection.alias).iterator():
            story.slug = story.headline.lower().replace(" ", "-")
            changed.append(story)
        Story.objects.bulk_update(changed, ["slug"], batch_size=500)''', None, id="bulk-update"),
    pytest.param('''\
        Desk = apps.get_model("stories", "Desk")
        for name in ("Wire", "Sport"):
            desk, _ = Desk.objects.get_or_create(name=name)
            desk.save()''', None, id="get-or-create"),
    pytest.param('''\
        Desk = apps.get_model("stories", "Desk")
        Desk.objects.update_or_create(name="Wire", defaults={"email": "wire@example.com"})''',
                 None, id="update-or-create"),
    pytest.param('''\
        retitle(apps.get_model("stories", "Story"))''', None, id="module-helper-updates"),
    pytest.param('''\
        User = apps.get_model("accounts", "User")
        hash = uuid.uuid4().hex[:8]
        User.objects.create(username="github-" + hash, is_system=True)''',
                 ("the forward code creates rows", 11), id="create"),
    pytest.param('''\
        Desk = apps.get_model("stories", "Desk")
        Desk.objects.bulk_create([Desk(name="Wire"), Desk(name="Sport")])''',
                 ("the forward code creates rows", 10), id="bulk-create"),
    pytest.param('''\
        Desk = apps.get_model("stories", "Desk")
        desk = Desk(name="Wire")
        desk.save()''', ("the forward code creates rows", 11), id="save-of-an-instance-built"),
    pytest.param('''\
        add_wire_desk(apps.get_model("stories", "Desk"))''',
                 ("the forward code creates rows", 17), id="module-helper-creates"),
    pytest.param('''\
        Story = apps.get_model("stories", "Story")
        Story.objects.filter(headline="").delete()''',
                 ("the forward code deletes rows", 10), id="delete"),
    pytest.param('''\
        schema_editor.execute("UPDATE stories_story SET byline = '' WHERE byline IS NULL")''',
                 ("the forward code runs SQL", 9), id="sql"),
    pytest.param('''\
        User = apps.get_model("accounts", "User")
        for user in User.objects.filter(is_system=False):
            provision_mailbox(user)''',
                 ("the forward code calls code whose effect cannot be read", 11), id="project-function"),
    pytest.param('''\
        from django.db.models import F
        Story = apps.get_model("stories", "Story")
        Story.objects.filter(byline="").update(byline=F("desk__name"))''', None, id="update-from-other-fields"),
    pytest.param('''\
        from django.db.models import F
        Story = apps.get_model("stories", "Story")
        Story.objects.filter(is_live=True).update(views=F("views") + 1)''',
                 ("the forward code changes rows by their own values", 11), id="update-by-own-value"),
    pytest.param('''\
        Story = apps.get_model("stories", "Story")
        for story in Story.objects.all():
            story.views += 1
            story.save()''', ("the forward code changes rows by their own values", 11), id="increment-of-rows-read"),
    pytest.param('''\
        Story = apps.get_model("stories", "Story")
        for story in Story.objects.all():
            story.headline = "[wire] " + story.headline
            story.save()''', ("the forward code changes rows by their own values", 11), id="prefix-of-rows-read"),
    # the first place in line order, whatever the order the code is read in
    pytest.param('''\
        add_wire_desk(apps.get_model("stories", "Desk"))
        schema_editor.execute("DELETE FROM stories_story")''',
                 ("the forward code runs SQL", 10), id="first-place"),
]


@pytest.mark.parametrize("forwards, stop", FORWARD_CODE)
def test_reverse_code_only_where_the_forward_code_can_run_again(project_road, forwards, stop):
    operation, declined = fix_data_migration(forwards)
    if stop is None:
        assert (operation, declined) == (f"migrations.RunPython(forwards, {NOOP})", [])
    else:
        assert operation == "migrations.RunPython(forwards)"
        assert declined == ["{}: {}:{}".format(stop[0], MIGRATION_PATH, stop[1])]


@pytest.mark.parametrize("operation", [
    "migrations.RunPython(provision_mailbox)",  # a function of another module
    "migrations.RunPython(*[forwards])",
    "migrations.RunPython(**{'code': forwards})",
])
def test_forward_code_that_cannot_be_read_keeps_the_finding(project_road, operation):
    # named at the operation's line
    assert fix_data_migration("pass", operation) == (
        operation, [f"the forward code cannot be read: {MIGRATION_PATH}:23"])


def test_the_fix_factory_and_the_single_text_road_add_the_reverse_code_as_before(tmp_path, monkeypatch):
    from korvane.staticanalysis import transformer

    monkeypatch.chdir(tmp_path)
    creates = 'apps.get_model("accounts", "User").objects.create(username="wire", is_system=True)'
    assert fix_data_migration(creates) == (f"migrations.RunPython(forwards, {NOOP})", [])
    source = DATA_MIGRATION.format(forwards="    " + creates, operation="migrations.RunPython(forwards)")
    text, reasons = transformer.transform_code(source, MIGRATION_PATH, "wirefeed.settings")
    assert "C8001" in reasons and f"migrations.RunPython(forwards, {NOOP})" in text
